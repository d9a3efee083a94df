// The due queue of one scheduled action list: a list for the next pass beside a min-heap of due
// instants.
#include "Threads/QxSchedulerDueQueue.h"

#include <algorithm>

namespace qx::internal {

namespace {
// std::push_heap and friends build a max-heap: the latest instant sinks, the earliest rises.
bool Later(const TDueQueue::TEntry& A, const TDueQueue::TEntry& B) noexcept { return B.Due < A.Due; }
bool Before(const TDueQueue::TEntry& A, const TDueQueue::TEntry& B) noexcept { return A.Index < B.Index; }
}  // namespace

void TDueQueue::Clear() noexcept {
  FNextPass.clear();
  FTimed.clear();
  FSealed = false;
  FHeap = false;  // the refill appends in index order; Seal orders the heap once
}

void TDueQueue::Put(TQxScheduledAction* Action, int Index, TDateTime Due) {
  if (Due >= NoCheckDue) return;
  if (Due <= CheckNextPass) {
    FNextPass.push_back({Due, Index, Action});
    return;
  }
  FTimed.push_back({Due, Index, Action});
  if (FHeap) std::push_heap(FTimed.begin(), FTimed.end(), Later);
}

void TDueQueue::Seal(std::uint64_t Epoch, std::uint32_t Removals) {
  if (!FHeap) {
    std::make_heap(FTimed.begin(), FTimed.end(), Later);
    FHeap = true;
  }
  FEpoch = Epoch;
  FRemovals = Removals;
  FSealed = true;
}

const std::vector<TDueQueue::TEntry>& TDueQueue::TakeDue(TDateTime DateTime) {
  FSealed = false;
  FTaken.clear();
  FTaken.swap(FNextPass);  // both keep their buffers: a steady pass allocates nothing
  const std::size_t nextPass = FTaken.size();
  while (!FTimed.empty() && !(DateTime < FTimed.front().Due)) {
    std::pop_heap(FTimed.begin(), FTimed.end(), Later);
    FTaken.push_back(FTimed.back());
    FTimed.pop_back();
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
