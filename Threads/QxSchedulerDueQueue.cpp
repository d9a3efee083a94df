// The due queue of one scheduled action list: a list for the next pass beside a min-heap of due
// instants.
#include "Threads/QxSchedulerDueQueue.h"

#include <algorithm>
#include <atomic>

namespace qx::internal {

namespace {
// Serials are unique across every list's queue, so that an action that moved to another list
// (which files it afresh after a Clear) never carries a serial its new queue takes for live.
constinit std::atomic<std::uint64_t> g_Serial{0};
std::uint64_t NextSerial() noexcept { return g_Serial.fetch_add(1, std::memory_order_relaxed) + 1; }
std::uint64_t LastSerial() noexcept { return g_Serial.load(std::memory_order_relaxed); }

// std::push_heap and friends build a max-heap: the latest instant sinks, the earliest rises.
bool Later(const TDueQueue::TEntry& A, const TDueQueue::TEntry& B) noexcept { return B.Due < A.Due; }
bool Before(const TDueQueue::TEntry& A, const TDueQueue::TEntry& B) noexcept { return A.Index < B.Index; }
}  // namespace

void TDueQueue::Clear() noexcept {
  FNextPass.clear();
  FTimed.clear();
  FStale = 0;
  FCleared = LastSerial();  // filings from before name no entry
  FSealed = false;
  FHeap = false;  // the refill appends in index order; Seal orders the heap once
}

void TDueQueue::Put(TQxScheduledAction* Action, TDueFiling& Filing, int Index, TDateTime Due) {
  // A live entry left in the heap (an action taken out of turn and filed again) goes stale.
  if (Live(Filing) && Filing.Where == TDueFiling::Timed) ++FStale;
  Filing.Serial = NextSerial();
  if (Due >= NoCheckDue) {
    Filing.Where = TDueFiling::None;
    return;
  }
  const TEntry e{Due, Index, Action, &Filing, Filing.Serial};
  if (Due <= CheckNextPass) {
    Filing.Where = TDueFiling::NextPass;
    FNextPass.push_back(e);
    return;
  }
  Filing.Where = TDueFiling::Timed;
  FTimed.push_back(e);
  if (FHeap) std::push_heap(FTimed.begin(), FTimed.end(), Later);
}

void TDueQueue::Seal(std::uint64_t Epoch, std::uint32_t Removals) {
  // Filled by a pass that followed every entry's action, so the filings can be read.
  if (FStale > 64 && FStale * 2 > FTimed.size()) {
    std::erase_if(FTimed, [](const TEntry& e) { return e.Serial != e.Filing->Serial; });
    FStale = 0;
    FHeap = false;
  }
  if (!FHeap) {
    std::make_heap(FTimed.begin(), FTimed.end(), Later);
    FHeap = true;
  }
  FEpoch = Epoch;
  FRemovals = Removals;
  FSealed = true;
}

const std::vector<TDueQueue::TEntry>& TDueQueue::TakeDue(TDateTime DateTime, const std::vector<TEntry>& Extra) {
  FSealed = false;
  FTaken.clear();
  FTaken.swap(FNextPass);  // both keep their buffers: a steady pass allocates nothing
  for (TEntry& e : FTaken) e.Filing->Where = TDueFiling::Taken;
  const std::size_t nextPass = FTaken.size();
  while (!FTimed.empty() && !(DateTime < FTimed.front().Due)) {
    std::pop_heap(FTimed.begin(), FTimed.end(), Later);
    const TEntry e = FTimed.back();
    FTimed.pop_back();
    if (e.Serial != e.Filing->Serial) {
      --FStale;
      continue;
    }
    e.Filing->Where = TDueFiling::Taken;
    FTaken.push_back(e);
  }
  for (const TEntry& e : Extra) {
    if (Live(*e.Filing) && e.Filing->Where == TDueFiling::Taken) continue;
    // Its entry in the heap, if any, is stale from now on.
    if (Live(*e.Filing) && e.Filing->Where == TDueFiling::Timed) ++FStale;
    e.Filing->Serial = NextSerial();
    e.Filing->Where = TDueFiling::Taken;
    FTaken.push_back({e.Due, e.Index, e.Action, e.Filing, e.Filing->Serial});
  }
  // The entries for the next pass are in index order already; those that came due join them.
  if (FTaken.size() > nextPass) std::sort(FTaken.begin(), FTaken.end(), Before);
  return FTaken;
}

TDateTime TDueQueue::NextCheck() const noexcept {
  if (!FNextPass.empty()) return CheckNextPass;
  return FTimed.empty() ? NoCheckDue : FTimed.front().Due;
}

}  // namespace qx::internal
