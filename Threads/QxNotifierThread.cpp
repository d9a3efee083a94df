// The notifier thread: draining every notification queue round robin onto the delivery window,
// delivering on the window's thread, and starting and stopping the thread.
//
// The queues, their records and the round-robin list belong to the process and are guarded by
// one lock (g_NotifyLock), not by one notifier thread: a queue outlives a StopNotifier and is
// served by the next notifier thread. Proxies are never released under that lock, since their
// destruction may run user code (the values they hold).
//
// Waking. The notifier thread runs its rounds every FInterval ms while records wait or messages
// are in flight (that pause is what lets qsDispose coalesce a burst while the delivery thread is
// busy), and otherwise sleeps until a record arrives. A record that finds the notifier asleep
// without a round, or that arrives in an empty queue while nothing is in flight, wakes it, and so
// does the delivery of the last message in flight while records wait; all of these only between a
// round's end and the next round's start (mid-round the notifier takes every record there is).
//
// Signalling the delivery thread. Within a round, the round's first post and every SignalEvery-th
// wake the delivery thread; the posts between are queued as new input without a wake, and the
// round's end signals whatever is left. The messages are the same, in the same order, in the same
// queue of the same thread, and a delivery thread that is awake takes them as they come; only a
// delivery thread that fell asleep mid-round waits for the next signal, at most a few posts later.
//
// The direct post. A notification accepted while no queue holds a record and no message is in
// flight is posted by the notifying thread itself, under the notification lock, instead of being
// queued for the notifier thread. That is exactly what the notifier would do if its round began
// at that moment: the record would be the only one of the round, so it goes first with no
// Sleep(0) before it, and nothing could have dropped it under qsDispose. Any later record sees the
// message in flight and is queued behind it, so the order per queue and the round robin across
// queues hold, the pending count is the same, and the message reaches the same window on the same
// delivery thread. A failed post leaves the record to the queue as before.
#include "Threads/QxThreadsInternal.h"

#include <cstdio>
#include <typeinfo>
#include <utility>

using namespace qx::win;

namespace qx {

namespace internal {
constinit TNotifyShared g_NotifyShared;
alignas(64) constinit std::atomic<DWORD> g_DeliveryThreadID{0};
constinit std::recursive_mutex g_NotifierLock;

std::vector<TNotificationItemQueue*>& Queues() {
  // Never destroyed: queues may still be freed by static destructors of the program.
  static auto* queues = new std::vector<TNotificationItemQueue*>();
  return *queues;
}

TNotifierThread* EnsureNotifierLocked() {
  if (TNotifierThread* t = g_NotifierThread.load(std::memory_order_acquire)) return t;
  auto* t = New<TNotifierThread>();
  g_NotifierThread.store(t, std::memory_order_release);
  try {
    t->FExceptionQueue = New<TNotificationItemQueue>(10);
  } catch (...) {
    {
      std::scoped_lock lock(g_NotifyLock);
      g_NotifierThread.store(nullptr, std::memory_order_release);
    }
    DeallocateHWnd(std::exchange(t->FWnd, nullptr));
    t->Free();
    throw;
  }
  {
    std::scoped_lock lock(g_NotifyLock);
    auto& qs = Queues();
    std::erase(qs, t->FExceptionQueue);
    qs.insert(qs.begin(), t->FExceptionQueue);
    g_NotifierIdle = false;
    g_NotifierPausing.store(false, std::memory_order_relaxed);
    g_DirectPost = true;
  }
  g_DeliveryThreadID.store(GetCurrentThreadId(), std::memory_order_release);
  t->Start();
  return t;
}
}  // namespace internal

using qx::internal::g_DirectPost;
using qx::internal::g_NotifierIdle;
using qx::internal::g_NotifierPausing;
using qx::internal::g_NotifyLock;
using qx::internal::g_WaitingRecords;
using qx::internal::Queues;
using qx::internal::TExceptionReport;

namespace {
// The safety net of an idle notifier's sleep; every record wakes it long before.
constexpr DWORD IdleSleepMs = 1000;
// Within a round the delivery thread is signalled by the round's first post and then by every
// SignalEvery-th, and once more when the round ends: a delivery thread that keeps up sleeps
// between posts, and a wake per post would cost the notifier a system call and the delivery thread
// a wake-up for each message. A post never waits longer for its signal than the few posts after
// it in the same round.
constexpr int SignalEvery = 8;
}  // namespace

TNotifierThread::TNotifierThread() : TThread(true) {
  FWnd = AllocateHWnd([this](TMessage& Message) { WndProc(Message); });
  try {
    FTarget = std::make_unique<qx::internal::WindowPostTarget>(FWnd);
  } catch (...) {
    DeallocateHWnd(std::exchange(FWnd, nullptr));
    throw;
  }
}

TNotifierThread::~TNotifierThread() {
  FTarget.reset();
  if (FWnd) DeallocateHWnd(FWnd);
}

void TNotifierThread::AddQueue(TNotificationItemQueue* Queue) {
  std::scoped_lock lock(g_NotifyLock);
  Queues().push_back(Queue);
}

void TNotifierThread::RemoveQueue(TNotificationItemQueue* Queue) {
  std::vector<TNotificationItem> dropped;
  qx::internal::TQueueLink* link;
  {
    std::scoped_lock lock(g_NotifyLock);
    std::erase(Queues(), Queue);
    while (!Queue->IsEmpty()) Queue->Remove(dropped.emplace_back());
    g_WaitingRecords.fetch_sub(std::int32_t(dropped.size()), std::memory_order_relaxed);
    link = std::exchange(Queue->FLink, nullptr);
    link->Queue.store(nullptr, std::memory_order_seq_cst);
  }
  // A delivery that saw the queue before it was cleared finishes with it first.
  while (link->Busy.load(std::memory_order_seq_cst) != 0) SwitchToThread();
  qx::internal::ReleaseLink(link);
}

void TNotifierThread::Enqueue(TNotificationItemQueue* Queue, TNotificationItem& Item) {
  std::scoped_lock lock(g_NotifyLock);
  EnqueueLocked(Queue, Item);
}

void TNotifierThread::EnqueueLocked(TNotificationItemQueue* Queue, TNotificationItem& Item) {
  // The backlog's line is passed between the notifier and the delivery thread with every message:
  // it is read only where the answer can matter (nothing waits, or the queue was empty), so that
  // a steady stream keeps it out of this lock hold.
  TNotifierThread* t = g_NotifierThread.load(std::memory_order_acquire);
  if (t && g_DirectPost && g_WaitingRecords.load(std::memory_order_seq_cst) == 0 &&
      g_NotifyBacklog.load(std::memory_order_seq_cst) == 0 && t->Post(Item))
    return;
  const bool wasEmpty = Queue->IsEmpty();
  Queue->Add<TNotificationItem>(std::move(Item));
  g_WaitingRecords.fetch_add(1, std::memory_order_seq_cst);
  // Read again after counting the record: either this sees the delivery's last decrement of the
  // backlog, or the delivery sees this record and wakes the notifier itself.
  if (t && (g_NotifierIdle || (wasEmpty && g_NotifyBacklog.load(std::memory_order_seq_cst) == 0))) t->WakeLocked();
}

void TNotifierThread::Accept(TNotificationItemQueue* Queue, TNotificationItem& Item, TQxNotifyProxy* Proxy,
                             const TQxThreadNotifyEvent* Callback, bool MayDispose, TNotificationItem& Dropped) {
  // A notification that has room is counted before the lock: the count is atomic, only this
  // thread tests it against the depth, and the delivery thread's decrements keep its line moving,
  // which must not lengthen the hold. The record follows, so no decrement runs ahead of it.
  if (!MayDispose) Queue->FPending.fetch_add(1, std::memory_order_acq_rel);
  std::scoped_lock lock(g_NotifyLock);
  if (MayDispose) {
    if (!Queue->IsEmpty() && static_cast<TNotificationItem*>(Queue->Peek())->Disposable) {
      // The dropped record hands its place, and its pending count, to the new one.
      Queue->Remove(Dropped);
      g_WaitingRecords.fetch_sub(1, std::memory_order_relaxed);
    } else {
      Queue->FPending.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  if (Proxy) {
    qx::internal::TQueueLink* link = Queue->FLink;
    if (link != Proxy->FLink) {
      ++link->Refs;
      qx::internal::ReleaseLink(std::exchange(Proxy->FLink, link));
    }
    if (Callback) Proxy->FCallback = *Callback;
  }
  EnqueueLocked(Queue, Item);
}

bool TNotifierThread::TryDisposeOldest(TNotificationItemQueue* Queue, TNotificationItem& Item) {
  std::scoped_lock lock(g_NotifyLock);
  if (Queue->IsEmpty() || !static_cast<TNotificationItem*>(Queue->Peek())->Disposable) return false;
  Queue->Remove(Item);
  g_WaitingRecords.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

bool TNotifierThread::GetNextItem(TNotificationItem& Item) {
  std::scoped_lock lock(g_NotifyLock);
  if (!GetNextItemLocked(Item)) return false;
  // The caller posts it or drops it: it no longer waits.
  g_WaitingRecords.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

bool TNotifierThread::GetNextItemLocked(TNotificationItem& Item) {
  auto& qs = Queues();
  const std::size_t n = qs.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (FNext >= std::int32_t(qs.size())) FNext = 0;
    TNotificationItemQueue* q = qs[std::size_t(FNext++)];
    if (!q->IsEmpty()) {
      q->Remove(Item);
      return true;
    }
  }
  return false;
}

void TNotifierThread::EnqueueException(std::exception_ptr E) {
  TNotificationItem item;
  item.Error = std::move(E);
  std::scoped_lock lock(g_NotifyLock);
  const bool wasEmpty = FExceptionQueue->IsEmpty();
  *static_cast<TNotificationItem*>(FExceptionQueue->Add()) = std::move(item);
  g_WaitingRecords.fetch_add(1, std::memory_order_seq_cst);
  if (g_NotifierIdle || (wasEmpty && g_NotifyBacklog.load(std::memory_order_seq_cst) == 0)) WakeLocked();
}

void TNotifierThread::WakeLocked() {
  // Mid-round the notifier takes every record there is before it pauses: nothing to wake. The
  // first wake of a pause claims it, so that the records and deliveries after it cost nothing.
  if (!g_NotifierPausing.load(std::memory_order_relaxed)) return;
  g_NotifierPausing.store(false, std::memory_order_relaxed);
  g_NotifierIdle = false;
  qx::internal::WakeSleepEx(Handle());
}

void TNotifierThread::TerminatedSet() { qx::internal::WakeSleepEx(Handle()); }

bool TNotifierThread::Post(TNotificationItem& Item, bool Counted, bool Signal) {
  // The report takes the item's own reference to the exception, so that only the delivery thread
  // ever holds it from here on (its last release must not race the delivery's reads).
  TExceptionReport* report = Item.Error ? New<TExceptionReport>(std::move(Item.Error)) : nullptr;
  // The message takes over the item's reference to the proxy.
  IInterface* proxy = Item.Proxy.Get();
  const WPARAM w = report ? reinterpret_cast<WPARAM>(static_cast<TObject*>(report))
                          : reinterpret_cast<WPARAM>(Item.Sender);
  // Counted before the post, so the delivery's decrement never runs ahead of it.
  if (!Counted) g_NotifyBacklog.fetch_add(1, std::memory_order_acq_rel);
  const LPARAM l = reinterpret_cast<LPARAM>(proxy);
  if (FTarget->Post(QX_NOTIFY_MESSAGE, w, l, Signal)) {
    Item.Proxy.Detach();
    Item.Sender = nullptr;
    return true;
  }
  if (!Counted) g_NotifyBacklog.fetch_sub(1, std::memory_order_acq_rel);
  if (report) {
    Item.Error = std::move(report->Error);  // the item keeps it for the next try
    report->Free();
  }
  return false;
}

namespace {


void ReportException(TObject* Sender, const std::exception_ptr& E) {
  if (Application) {
    Application->HandleException(Sender, E);
  } else {
    std::fprintf(stderr, "%s: %s\n", ExceptionClassName(E).c_str(), ExceptionMessage(E).c_str());
  }
}

}  // namespace

void TNotifierThread::GiveBackPending(IInterface* Proxy) {
  auto* p = dynamic_cast<TQxNotifyProxy*>(Proxy);
  if (!p) return;
  qx::internal::TQueueLink* link;
  {
    std::scoped_lock lock(g_NotifyLock);
    link = p->FLink;
    if (!link) return;
    // Inside Busy the queue cannot be freed under the decrement (RemoveQueue waits for it).
    link->Busy.fetch_add(1, std::memory_order_seq_cst);
  }
  if (TNotificationItemQueue* q = link->Queue.load(std::memory_order_seq_cst))
    q->FPending.fetch_sub(1, std::memory_order_acq_rel);
  link->Busy.fetch_sub(1, std::memory_order_seq_cst);
}

void TNotifierThread::Discard(TNotificationItem& Item) {
  GiveBackPending(Item.Proxy.Get());
  Item = TNotificationItem();
}

void TNotifierThread::Execute() {
  // A record whose post was refused (a full message queue) is held and tried again after a round,
  // before anything else, so that nothing is lost and the order holds; it still counts in flight.
  TNotificationItem held;
  bool holding = false;
  while (!Terminated()) {
    bool first = true;
    bool idle = false;
    int unsignalled = 0;  // posted this round since the delivery thread was last signalled
    for (;;) {
      if (Terminated()) break;
      if (!first) Sleep(0);
      TNotificationItem item;
      const bool taken = !holding;
      if (holding) {
        item = std::move(held);
        holding = false;
      } else {
        std::scoped_lock lock(g_NotifyLock);
        if (first) {
          g_NotifierIdle = false;
          g_NotifierPausing.store(false, std::memory_order_relaxed);
        }
        if (!GetNextItemLocked(item)) {
          // The round is over. Without records and without messages in flight there is nothing
          // to pace: sleep until a record arrives.
          idle = g_WaitingRecords.load(std::memory_order_relaxed) == 0 &&
                 g_NotifyBacklog.load(std::memory_order_acquire) == 0;
          g_NotifierIdle = idle;
          g_NotifierPausing.store(true, std::memory_order_seq_cst);
          break;
        }
      }
      if (taken) {
        // The taken record still counts as waiting until it counts in flight, and it is moved
        // from one count to the other after the lock is left (the backlog's line is passed back
        // and forth with the delivery thread and must not lengthen the hold): a notification
        // accepted meanwhile finds one of them taken and queues behind it instead of being posted
        // ahead of it.
        g_NotifyBacklog.fetch_add(1, std::memory_order_seq_cst);
        g_WaitingRecords.fetch_sub(1, std::memory_order_seq_cst);
      }
      const bool signal = first || unsignalled + 1 >= SignalEvery;
      first = false;
      if (Post(item, true, signal)) {
        unsignalled = signal ? 0 : unsignalled + 1;
        continue;
      }
      if (IsWindow(FWnd) && !Terminated()) {
        held = std::move(item);
        holding = true;
        break;
      }
      // A window that is gone takes nothing any more.
      g_NotifyBacklog.fetch_sub(1, std::memory_order_acq_rel);
      Discard(item);
    }
    if (unsignalled > 0) FTarget->Signal();
    SleepEx(idle ? IdleSleepMs : FInterval, FALSE);
  }
  if (holding) {
    g_NotifyBacklog.fetch_sub(1, std::memory_order_acq_rel);
    Discard(held);
  }
}

void TNotifierThread::WndProc(TMessage& Message) {
  if (Message.Msg != QX_NOTIFY_MESSAGE) {
    Message.Result = DefWindowProc(FWnd, Message.Msg, Message.WParam, Message.LParam);
    return;
  }
  // The last message in flight is being handled: the delivery thread is keeping up, so records
  // that wait for the next round need not wait for it.
  if (g_NotifyBacklog.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      g_WaitingRecords.load(std::memory_order_seq_cst) > 0 && g_NotifierPausing.load(std::memory_order_seq_cst)) {
    std::scoped_lock lock(g_NotifyLock);
    if (g_WaitingRecords.load(std::memory_order_relaxed) > 0) WakeLocked();
  }
  Message.Result = 0;
  auto* obj = reinterpret_cast<TObject*>(Message.WParam);
  IInterfacePtr proxy = IInterfacePtr::Adopt(reinterpret_cast<IInterface*>(Message.LParam));
  try {
    if (!proxy) {
      // Only exception reports travel without a proxy.
      auto* report = static_cast<TExceptionReport*>(obj);
      if (!report) return;
      std::exception_ptr e = std::move(report->Error);
      report->Free();
      if (e) std::rethrow_exception(e);
      return;
    }
    // A proxy made by Notify (the usual case) is known by its exact class, which costs two reads
    // of its virtual table instead of a search of the class graph.
    IInterface* raw = proxy.Get();
    const bool plain = typeid(*raw) == typeid(TQxNotifyProxy);
    auto* p = plain ? static_cast<TQxNotifyProxy*>(dynamic_cast<void*>(raw)) : dynamic_cast<TQxNotifyProxy*>(raw);
    if (!p) return;
    // A proxy made by Notify travels in this one message, its link and callback set before the
    // post and never changed: it is read without the lock. Any other (a result pack) may be
    // queued again meanwhile, so it is read under the lock.
    qx::internal::TQueueLink* link;
    TQxThreadNotifyEvent callback;
    if (plain) {
      link = p->FLink;
      callback = p->FCallback;
    } else {
      std::scoped_lock lock(g_NotifyLock);
      link = p->FLink;
      callback = p->FCallback;
      if (link) ++link->Refs;  // kept for the give-back below, whatever happens to the proxy
    }
    struct TLinkRef {
      qx::internal::TQueueLink* Link;
      ~TLinkRef() { qx::internal::ReleaseLink(Link); }
    } extraRef{plain ? nullptr : link};
    // Its notifier has gone: discard it without calling into it.
    if (!link || !link->Queue.load(std::memory_order_seq_cst)) return;
    struct TGiveBack {
      qx::internal::TQueueLink* Link;
      ~TGiveBack() {
        Link->Busy.fetch_add(1, std::memory_order_seq_cst);
        if (TNotificationItemQueue* q = Link->Queue.load(std::memory_order_seq_cst)) {
          const std::int32_t pending = q->FPending.fetch_sub(1, std::memory_order_seq_cst) - 1;
          // A qsWait producer waiting for room gets it in batches, not one 1 ms sleep per record.
          // Flagged as under way before the exchange: a producer that finds the registration gone
          // waits for the flag to drop (see TWaitingProducer).
          if (q->FWaiter.load(std::memory_order_seq_cst) && pending <= q->FWakeAt.load(std::memory_order_relaxed)) {
            q->FWaking.store(true, std::memory_order_seq_cst);
            if (HANDLE w = q->FWaiter.exchange(nullptr, std::memory_order_seq_cst)) qx::internal::WakeSleepEx(w);
            q->FWaking.store(false, std::memory_order_seq_cst);
          }
        }
        Link->Busy.fetch_sub(1, std::memory_order_seq_cst);
      }
    } giveBack{link};
    IQxNotifyParamsPtr params = plain ? IQxNotifyParamsPtr(static_cast<IQxNotifyParams*>(p)) : Supports<IQxNotifyParams>(raw);
    callback(obj, params);
  } catch (...) {
    ReportException(this, std::current_exception());
  }
}

void TNotifierThread::Purge() {
  MSG msg;
  while (PeekMessage(&msg, FWnd, QX_NOTIFY_MESSAGE, QX_NOTIFY_MESSAGE, PM_REMOVE)) {
    if (msg.message != QX_NOTIFY_MESSAGE) {
      // A WM_QUIT passes every filter: keep it for the thread's own loop.
      if (msg.message == WM_QUIT) {
        PostQuitMessage(int(msg.wParam));
        break;
      }
      continue;
    }
    g_NotifyBacklog.fetch_sub(1, std::memory_order_acq_rel);
    IInterfacePtr proxy = IInterfacePtr::Adopt(reinterpret_cast<IInterface*>(msg.lParam));
    if (proxy)
      GiveBackPending(proxy.Get());
    else if (auto* report = reinterpret_cast<TExceptionReport*>(msg.wParam))
      report->Free();
  }
}

// ---------------------------------------------------------------------------------------------

void StartNotifier() {
  std::scoped_lock lock(qx::internal::g_NotifierLock);
  qx::internal::EnsureNotifierLocked();
}

void StopNotifier() {
  std::scoped_lock lock(qx::internal::g_NotifierLock);
  TNotifierThread* t = g_NotifierThread.load(std::memory_order_acquire);
  if (!t) return;
  {
    // From here on notifications wait in their queues for the next notifier thread.
    std::scoped_lock notifyLock(g_NotifyLock);
    g_DirectPost = false;
  }
  t->Terminate();
  t->WaitFor();
  {
    std::scoped_lock notifyLock(g_NotifyLock);
    g_NotifierThread.store(nullptr, std::memory_order_release);
    g_NotifierIdle = false;
    g_NotifierPausing.store(false, std::memory_order_relaxed);
  }
  qx::internal::g_DeliveryThreadID.store(0, std::memory_order_release);
  FreeAndNil(t->FExceptionQueue);
  t->Purge();
  DeallocateHWnd(std::exchange(t->FWnd, nullptr));
  t->Free();
}

void NotifyException(std::exception_ptr E) {
  if (!E) return;
  std::scoped_lock lock(qx::internal::g_NotifierLock);
  qx::internal::EnsureNotifierLocked()->EnqueueException(std::move(E));
}

}  // namespace qx
