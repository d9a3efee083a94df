// The framework's locks. The synchroniser keeps one mutex-guarded record of who reads and who
// writes; every change of it wakes all waiters, which re-check their own condition. Waiters are few
// (the lock guards lists that change rarely), so one condition variable serves readers and writers.
#include "Platform/SyncObjs.h"

#include <algorithm>


namespace qx {

TMultiReadExclusiveWriteSynchronizer::TReaderEntry* TMultiReadExclusiveWriteSynchronizer::FindReader(
    std::thread::id t) {
  auto it = std::find_if(FReaders.begin(), FReaders.end(),
                         [t](const TReaderEntry& e) { return e.Thread == t; });
  return it == FReaders.end() ? nullptr : &*it;
}

bool TMultiReadExclusiveWriteSynchronizer::OthersRead(std::thread::id t) const {
  return std::any_of(FReaders.begin(), FReaders.end(),
                     [t](const TReaderEntry& e) { return e.Thread != t && !e.Promoting; });
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(FLock);
  if (TReaderEntry* e = FindReader(self)) {
    ++e->Depth;  // a nested read never waits, or a waiting writer would deadlock with it
    return;
  }
  if (FWriter != self)
    FChanged.wait(lock, [&] { return FWriter == std::thread::id() && FWaitingWriters == 0; });
  FReaders.push_back({self, 1, false});
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard lock(FLock);
  TReaderEntry* e = FindReader(self);
  if (!e || --e->Depth > 0) return;
  FReaders.erase(FReaders.begin() + (e - FReaders.data()));
  if (FWaitingWriters > 0) FChanged.notify_all();
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(FLock);
  if (FWriter == self) {
    ++FWriteDepth;
    return true;
  }
  const std::uint32_t revision = FRevisionLevel;
  ++FWaitingWriters;
  if (TReaderEntry* e = FindReader(self)) e->Promoting = true;
  // A promoting reader lets its reads go while it waits (another promoter may then get in first,
  // which the revision check reports), so two promoters never wait for each other.
  FChanged.wait(lock, [&] { return FWriter == std::thread::id() && !OthersRead(self); });
  --FWaitingWriters;
  if (TReaderEntry* e = FindReader(self)) e->Promoting = false;
  FWriter = self;
  FWriteDepth = 1;
  const bool undisturbed = FRevisionLevel == revision;
  ++FRevisionLevel;
  return undisturbed;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  std::lock_guard lock(FLock);
  if (FWriter != std::this_thread::get_id()) return;
  if (--FWriteDepth > 0) return;
  FWriter = std::thread::id();
  FChanged.notify_all();
}

std::uint32_t TMultiReadExclusiveWriteSynchronizer::RevisionLevel() const {
  std::lock_guard lock(FLock);
  return FRevisionLevel;
}

}  // namespace qx
