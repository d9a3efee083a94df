// State shared by the sources of the threading core, not part of its face.
#pragma once

#include "Platform/Win/Futex.h"
#include "Threads/QxThreads.h"

#include <mutex>
#include <vector>

namespace qx {

namespace internal {
// The link between a notification queue and the proxies queued through it. A proxy still in
// flight when its queue goes finds Queue cleared and is discarded, without touching the freed
// queue or its notifier.
struct TQueueLink {
  // Cleared under g_NotifyLock when the queue goes; read under it, or inside Busy.
  std::atomic<TNotificationItemQueue*> Queue;
  std::atomic<int> Refs;
  // Deliveries inside their give-back of the pending count without the lock: the queue is not
  // freed until they are out.
  std::atomic<int> Busy{0};
};
// Drops one reference of the link. The count needs no lock, so a proxy can be released anywhere.
void ReleaseLink(TQueueLink* Link) noexcept;

// Guards every notification queue's records, the list of queues, the round-robin position and
// the queue links. Never held while user code runs. Taken for a few hundred nanoseconds once per
// notification by the notifying thread and once by the notifier thread, so a lock that spins
// before it sleeps (the OS layer's own) rather than one that sleeps at the first contention.
using TNotifyLock = qx::internal::FutexLock;
// The notification lock and what is written under it, on one cache line of their own: the
// notifying threads and the notifier thread pass that line between them once per record, and a
// neighbour read or written by other threads would make every pass cost more.
//   WaitingRecords: the records that wait in all queues. One the notifier thread has taken still
//     counts here until it counts in g_NotifyBacklog (the notifier moves it from one count to the
//     other, in that order, just after the lock hold that took it), so that it always counts in
//     one of them. Changed atomically, under the lock except for that move; read anywhere.
//   NotifierIdle: whether the live notifier thread sleeps without a round (any new record must
//     wake it). Under the lock.
//   NotifierPausing: whether the live notifier thread has ended a round and not yet begun the
//     next (it sleeps, or is about to): only then does a record or a delivery need to wake it.
//     Written under the lock; read without it by the delivery, which takes the lock only when it
//     may have to wake.
//   DirectPost: whether the live notifier thread takes posts from notifying threads (cleared once
//     it is stopping). Under the lock.
struct alignas(64) TNotifyShared {
  TNotifyLock Lock;
  std::atomic<std::int32_t> WaitingRecords{0};
  bool NotifierIdle = false;
  std::atomic<bool> NotifierPausing{false};
  bool DirectPost = false;
};
extern constinit TNotifyShared g_NotifyShared;
inline constexpr TNotifyLock& g_NotifyLock = g_NotifyShared.Lock;
inline constexpr std::atomic<std::int32_t>& g_WaitingRecords = g_NotifyShared.WaitingRecords;
inline constexpr bool& g_NotifierIdle = g_NotifyShared.NotifierIdle;
inline constexpr std::atomic<bool>& g_NotifierPausing = g_NotifyShared.NotifierPausing;
inline constexpr bool& g_DirectPost = g_NotifyShared.DirectPost;
// Every queue of the process, in registration order; the live notifier thread's exception queue
// is first.
std::vector<TNotificationItemQueue*>& Queues();

// Guards starting and stopping the notifier thread. Re-entrant: starting makes the exception
// queue, which asks for the notifier thread.
extern constinit std::recursive_mutex g_NotifierLock;
// The notifier thread, started on the calling thread when there is none (g_NotifierLock held).
TNotifierThread* EnsureNotifierLocked();

// The thread that owns the live notifier thread's window (0 without one). Read by a qsWait
// producer that finds its queue full.
extern constinit std::atomic<win::DWORD> g_DeliveryThreadID;

// An exception report in flight to the delivery thread: what the message's wParam points at.
class TExceptionReport : public TObject {
  QX_CLASS(TExceptionReport, TObject)
 public:
  explicit TExceptionReport(std::exception_ptr E) : Error(std::move(E)) {}
  std::exception_ptr Error;
};

// The result pack the calling thread waits for in WaitFor, or nullptr. An APC of a signal or a
// callee failure acts only while its thread waits for results.
extern thread_local TQxResultProxy* t_WaitingFor;
// Set by those APCs when they found nothing to do, so that the library wait they interrupted goes
// on instead of reporting an unexpected APC.
extern thread_local bool t_IgnoredAPC;
// The signal APC: Param is the result pack that was signalled.
void SignalAPC(win::ULONG_PTR Param);
}  // namespace internal

}  // namespace qx
