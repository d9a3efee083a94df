// The counters of the parameter packs, as the packs change them: a new pack takes the next serial
// number, an ending pack counts itself on its thread's own cell. See QxParamCounters.cpp.
#pragma once

#include "Utils/QxUtils.h"

#include <atomic>
#include <cstdint>

namespace qx::internal {

// The packs one thread has ended. Written only by the thread that holds the cell; read by
// whoever counts the packs alive.
struct TParamEndCell {
  std::atomic<std::uint32_t> Ended{0};
  TParamEndCell* Next = nullptr;  // the list of every cell; set once, when the cell is linked
  bool Held = false;              // whether a thread holds the cell; under the cells' lock
};

// The calling thread's cell; null until its first pack ends, and again once it has exited.
extern constinit thread_local TParamEndCell* t_ParamEndCell __attribute__((tls_model("initial-exec")));

// Takes a cell for the calling thread and counts one ended pack, or counts it on the shared
// word once the thread has handed its cell back.
void CountParamEndedSlow() noexcept;

// The serial number of a new pack, which also counts it as made.
inline std::int32_t TakeParamSerial() noexcept {
  const auto before = static_cast<std::uint32_t>(g_ParamSerial.fetch_add(1, std::memory_order_relaxed));
  return static_cast<std::int32_t>(before + 1u);
}

// Counts one ended pack. The common case is a thread that holds its cell: a load and a store
// that no other thread makes, no locked instruction.
inline void CountParamEnded() noexcept {
  if (TParamEndCell* cell = t_ParamEndCell) [[likely]] {
    cell->Ended.store(cell->Ended.load(std::memory_order_relaxed) + 1u, std::memory_order_release);
    return;
  }
  CountParamEndedSlow();
}

}  // namespace qx::internal
