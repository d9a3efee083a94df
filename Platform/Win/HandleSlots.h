// The layout of the handle table and its lock-free lookup, inline for the uncontended event paths.
// Internal to the OS layer; the table's other operations are in KernelObject.h.
//
// The first FirstSlots slots are a static array, the rest come in chunks allocated on demand; slots
// never move and are never freed, and their fields are atomics, so they can be read without the
// dispatcher lock while handles are inserted and removed under it.
#pragma once

#include "Platform/Win/KernelObject.h"

#include <atomic>
#include <cstdint>

namespace qx::internal {

struct HandleSlot {
  std::atomic<std::uint32_t> Generation{0};  // 0 until first used; never the generation of a handle
  std::uint32_t NextFree = 0;                // index + 1 of the next free slot, 0 = end; under the lock
  std::atomic<KernelObject*> Object{nullptr};
  std::atomic<FastCell*> Cell{nullptr};
};

inline constexpr std::uint32_t FirstSlots = 4096;
inline constexpr std::uint32_t ChunkBits = 12;
inline constexpr std::uint32_t ChunkSize = 1u << ChunkBits;
inline constexpr std::uint32_t MaxChunks = 4096;
inline constexpr std::uint32_t MaxSlots = FirstSlots + MaxChunks * ChunkSize;  // about 16M handles

extern HandleSlot g_FirstSlots[FirstSlots];
extern std::atomic<HandleSlot*> g_SlotChunks[MaxChunks];

inline bool DecodeHandle(win::HANDLE h, std::uint32_t& index, std::uint32_t& generation) noexcept {
  const auto v = reinterpret_cast<std::uintptr_t>(h);
  const auto low = static_cast<std::uint32_t>(v);
  generation = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32);
  if (generation == 0 || (low & 3) != 0 || low == 0) return false;
  index = (low >> 2) - 1;
  return true;
}

// The slot at `index`, or nullptr beyond the slots made so far.
inline HandleSlot* SlotAt(std::uint32_t index) noexcept {
  if (index < FirstSlots) return &g_FirstSlots[index];
  index -= FirstSlots;
  if ((index >> ChunkBits) >= MaxChunks) return nullptr;
  HandleSlot* chunk = g_SlotChunks[index >> ChunkBits].load(std::memory_order_acquire);
  return chunk != nullptr ? &chunk[index & (ChunkSize - 1)] : nullptr;
}

// Lock-free, any thread: the fast cell of the object behind `h` and the cell's word, read while the
// handle was open; nullptr for a bad handle or an object without a cell. The generation is read
// again after the word: unchanged means the handle, and so its object's hold on the cell, lasted
// past the read (RemoveHandle changes the generation before the object can go).
inline FastCell* PeekFastCell(win::HANDLE h, std::uint64_t& word) noexcept {
  std::uint32_t index, generation;
  if (!DecodeHandle(h, index, generation)) return nullptr;
  HandleSlot* s = SlotAt(index);
  if (s == nullptr || s->Generation.load(std::memory_order_acquire) != generation) return nullptr;
  FastCell* c = s->Cell.load(std::memory_order_acquire);
  if (c == nullptr) return nullptr;
  word = c->Word.load(std::memory_order_acquire);
  return s->Generation.load(std::memory_order_relaxed) == generation ? c : nullptr;
}

}  // namespace qx::internal
