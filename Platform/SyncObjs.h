// Locks of the component framework: the re-entrant critical section and the multi-reader,
// exclusive-writer synchroniser.
//
// Both are process-local and hand their state over through standard-library primitives or atomics
// with acquire and release, so race detectors see every hand-over. Neither is a waitable handle;
// the kernel objects of WinApi.h are.
#pragma once

#include "Platform/System.h"
#include "Platform/Win/CriticalSections.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qx {

// A lock with Acquire/Release, the common face of the framework's locks.
class TSynchroObject : public TObject {
  QX_CLASS(TSynchroObject, TObject)
 public:
  virtual void Acquire() = 0;
  virtual void Release() = 0;
};

// A re-entrant mutual-exclusion lock: the owning thread may enter again without blocking, and must
// leave as many times as it entered (each successful TryEnter included). Leaving a section the
// calling thread does not own is undefined, as with the OS critical section it wraps. A thread that
// finds it taken spins briefly before it sleeps. Any thread may use it; the lowercase
// lock/unlock/try_lock let std::scoped_lock and std::unique_lock hold it.
class TCriticalSection : public TSynchroObject {
  QX_CLASS(TCriticalSection, TSynchroObject)
 public:
  TCriticalSection() { win::InitializeCriticalSection(&FSection); }
  ~TCriticalSection() override { win::DeleteCriticalSection(&FSection); }

  void Enter() { win::EnterCriticalSection(&FSection); }
  void Leave() { win::LeaveCriticalSection(&FSection); }
  // Enters without waiting: true when the section was free or the caller already owns it.
  bool TryEnter() { return win::TryEnterCriticalSection(&FSection) != 0; }

  void Acquire() override { Enter(); }
  void Release() override { Leave(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  win::CRITICAL_SECTION FSection;
};

// A lock for data read often and changed rarely: any number of threads read at once while no thread
// writes; a writer is alone.
//
// Re-entrancy, per thread: reads nest; writes nest; a thread holding the write lock may also take
// read locks; a thread holding read locks may call BeginWrite (promotion). Promotion is not atomic:
// while the promoting thread waits for the other readers to leave, its own read locks do not count,
// so another writer (another promoting reader, say) may get in first. BeginWrite answers whether the
// protected data can have changed since the call began: true when no other thread held the write
// lock in between, false when one did (re-read what was read under the read lock). Two readers that
// promote at once therefore both succeed, one after the other, instead of deadlocking.
//
// Writers are preferred: once a thread waits in BeginWrite, threads that hold no lock wait in
// BeginRead until the writers are through; threads that already read may nest further reads.
// Every BeginRead/BeginWrite must be matched by EndRead/EndWrite on the same thread; an End without
// a matching Begin on that thread is ignored.
class TMultiReadExclusiveWriteSynchronizer : public TObject {
  QX_CLASS(TMultiReadExclusiveWriteSynchronizer, TObject)
 public:
  TMultiReadExclusiveWriteSynchronizer() = default;

  void BeginRead();
  void EndRead();
  bool BeginWrite();
  void EndWrite();

  // Changes each time the write lock is granted to a thread that did not hold it already.
  std::uint32_t RevisionLevel() const;

 private:
  struct TReaderEntry {
    std::thread::id Thread;
    int Depth;       // > 0: entries leave the list when their last read ends
    bool Promoting;  // waiting in BeginWrite: its reads do not hold writers off
  };
  TReaderEntry* FindReader(std::thread::id t);
  bool OthersRead(std::thread::id t) const;

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TReaderEntry> FReaders;  // few threads read at once: a vector beats a map
  std::thread::id FWriter;             // default id: nobody writes
  int FWriteDepth = 0;
  int FWaitingWriters = 0;
  std::uint32_t FRevisionLevel = 0;
};

// The synchroniser's short name.
using TMREWSync = TMultiReadExclusiveWriteSynchronizer;

}  // namespace qx
