// The counters of the parameter packs: the serial numbers, and the number of packs alive.
//
// Every pack takes a serial number when it is made and ends on whichever thread drops its last
// reference. The serial numbers come from one shared word, g_ParamSerial, so making a pack costs
// one atomic addition; the same word counts the packs made. Counting the ends on a second shared
// word would cost a second locked instruction, about as much as the rest of ending a small
// pack. So each thread counts the packs it ends in a cell of its own, with stores no other thread
// makes, and the number alive is the packs made less the ends in all cells (all modulo 2^32,
// as the 32-bit counters wrap).
//
// Cells are never freed. A thread that exits hands its cell back, and the next thread that ends
// a pack takes it over with its count: the count stays in the sum, and the lock the cells are
// handed over under orders the old holder's last store before the new holder's first. Packs that
// a thread ends after its exit hook ran (in later thread_local destructors, or the main thread's
// static destruction) are counted on a shared word instead.
//
// Reading the count locks the cells: it is for the shut-down line, diagnostics and tests. The
// ends are read before the serial, so a pack made and ended during a reading is either in both
// or only in the packs made: the reading is never below the number alive when it started.
#include "Utils/QxParamCountersInternal.h"

#include <mutex>
#include <new>

namespace qx {

// On a cache line of its own: every thread that makes a pack writes it, and nothing that other
// threads read often (the debug log's pointer, say) should share the line with it.
alignas(64) constinit std::atomic<std::int32_t> g_ParamSerial{0};

namespace internal {

constinit thread_local TParamEndCell* t_ParamEndCell __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

constinit std::mutex g_CellLock;
constinit TParamEndCell* g_Cells = nullptr;  // under g_CellLock
// Ends counted without a cell: after the thread's exit hook, or when no cell could be made.
constinit std::atomic<std::uint32_t> g_EndedShared{0};

// Hands the thread's cell back when the thread exits.
struct TCellLease {
  TParamEndCell* Cell = nullptr;
  ~TCellLease() {
    if (!Cell) return;
    t_ParamEndCell = nullptr;
    t_CellReturned = true;
    std::lock_guard lock(g_CellLock);
    Cell->Held = false;
  }
  static constinit thread_local bool t_CellReturned;
};
constinit thread_local bool TCellLease::t_CellReturned = false;
thread_local TCellLease t_Lease;

void CountShared() noexcept { g_EndedShared.fetch_add(1, std::memory_order_release); }

}  // namespace

void CountParamEndedSlow() noexcept {
  if (TCellLease::t_CellReturned) return CountShared();
  TParamEndCell* cell = nullptr;
  {
    std::lock_guard lock(g_CellLock);
    for (TParamEndCell* c = g_Cells; c && !cell; c = c->Next)
      if (!c->Held) cell = c;
    if (!cell) {
      cell = new (std::nothrow) TParamEndCell;
      if (!cell) return CountShared();
      cell->Next = g_Cells;
      g_Cells = cell;
    }
    cell->Held = true;
  }
  t_Lease.Cell = cell;  // the first use of the lease registers its exit hook
  t_ParamEndCell = cell;
  cell->Ended.store(cell->Ended.load(std::memory_order_relaxed) + 1u, std::memory_order_release);
}

std::int32_t ParamsAlive() noexcept {
  std::uint32_t ended = g_EndedShared.load(std::memory_order_acquire);
  {
    std::lock_guard lock(g_CellLock);
    for (const TParamEndCell* c = g_Cells; c; c = c->Next) ended += c->Ended.load(std::memory_order_acquire);
  }
  const auto made = static_cast<std::uint32_t>(g_ParamSerial.load(std::memory_order_acquire));
  return static_cast<std::int32_t>(made - ended);
}

}  // namespace internal
}  // namespace qx
