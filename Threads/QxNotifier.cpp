// Notifiers: notification proxies, result packs, the per-thread queues and the notifier component.
#include "Threads/QxThreadsInternal.h"
#include "Utils/QxDebugLog.h"

#include <utility>

using namespace qx::win;

namespace qx {

namespace internal {
thread_local TQxResultProxy* t_WaitingFor = nullptr;
thread_local bool t_IgnoredAPC = false;

void ReleaseLink(TQueueLink* Link) noexcept {
  if (Link && Link->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete Link;
}

void SignalAPC(ULONG_PTR Param) {
  if (t_WaitingFor && t_WaitingFor == reinterpret_cast<TQxResultProxy*>(Param))
    HostThread()->SetAPCHandler(IQxAPCHandlerPtr(g_SignalAPC));
  else
    t_IgnoredAPC = true;
}
}  // namespace internal

using qx::internal::g_NotifyLock;

// ---------------------------------------------------------------------------------------------
// Notification proxies

TQxNotifyProxy::TQxNotifyProxy(TNotificationItemQueue* Queue, const TQxThreadNotifyEvent& Callback,
                               std::string FormatStr, TQxConstArray Args, bool Log)
    : TQxNotifyParams(std::move(FormatStr), Args, Log), FCallback(Callback) {
  // Nobody else sees the new proxy yet, and the queue's link stays as long as the queue: the link
  // is taken without the notification lock.
  if (Queue && Queue->FLink) {
    FLink = Queue->FLink;
    FLink->Refs.fetch_add(1, std::memory_order_relaxed);
  }
}

TQxNotifyProxy::~TQxNotifyProxy() { qx::internal::ReleaseLink(FLink); }

TQxThreadNotifyEvent TQxNotifyProxy::GetCallback() {
  std::scoped_lock lock(g_NotifyLock);
  return FCallback;
}

TNotificationItemQueue* TQxNotifyProxy::GetQueue() {
  std::scoped_lock lock(g_NotifyLock);
  return FLink ? FLink->Queue.load(std::memory_order_relaxed) : nullptr;
}

void TQxNotifyProxy::SetCallback(const TQxThreadNotifyEvent& Callback) {
  std::scoped_lock lock(g_NotifyLock);
  FCallback = Callback;
}

void TQxNotifyProxy::SetQueue(TNotificationItemQueue* Queue) {
  std::scoped_lock lock(g_NotifyLock);
  qx::internal::TQueueLink* link = Queue ? Queue->FLink : nullptr;
  if (link == FLink) return;
  if (link) ++link->Refs;
  qx::internal::ReleaseLink(std::exchange(FLink, link));
}

// ---------------------------------------------------------------------------------------------
// Result packs

TQxResultProxy::TQxResultProxy(bool Log)
    : TQxNotifyProxy(nullptr, TQxThreadNotifyEvent(), std::string(), TQxConstArray(), Log) {}

bool TQxResultProxy::Signaled() {
  std::scoped_lock lock(*g_ResultLock);
  return FSignaled;
}

void TQxResultProxy::WaitFor(DWORD Timeout) {
  {
    std::scoped_lock lock(*g_ResultLock);
    if (FSignaled) return;
    FWaiters.fetch_add(1, std::memory_order_acq_rel);
  }
  TQxResultProxy* outer = std::exchange(qx::internal::t_WaitingFor, this);
  auto leave = [&](bool drain) {
    bool signaled;
    {
      std::scoped_lock lock(*g_ResultLock);
      FWaiters.fetch_sub(1, std::memory_order_acq_rel);
      signaled = FSignaled;
    }
    try {
      // A signal given just as the wait ended by its time-out left its APC queued: take it now,
      // while this thread still counts as waiting, so that it cannot end a later, unrelated wait.
      if (drain && signaled) {
        SleepEx(0, TRUE);
        TQxHostThread* self = HostThread();
        if (self->FAPCHandler.Get() == g_SignalAPC) self->FAPCHandler = nullptr;
      }
    } catch (...) {
      qx::internal::t_WaitingFor = outer;
      throw;
    }
    qx::internal::t_WaitingFor = outer;
  };
  try {
    Wait(Timeout);
  } catch (...) {
    leave(false);
    throw;
  }
  leave(true);
}

void TQxResultProxy::Signal(TQxHostThread* Waiter) {
  std::scoped_lock lock(*g_ResultLock);
  FSignaled = true;
  if (Waiter && FWaiters.load(std::memory_order_acquire) > 0)
    Waiter->QueueAPC(&qx::internal::SignalAPC, reinterpret_cast<ULONG_PTR>(this));
}

// ---------------------------------------------------------------------------------------------
// Notification queues

TNotificationItemQueue::TNotificationItemQueue(int Capacity)
    : TQxCustomQueue(sizeof(TNotificationItem), QxRecordTypeInfo<TNotificationItem>(), Capacity),
      FLink(new qx::internal::TQueueLink{this, 1}) {
  try {
    std::scoped_lock lock(qx::internal::g_NotifierLock);
    qx::internal::EnsureNotifierLocked();
    TNotifierThread::AddQueue(this);
  } catch (...) {
    delete FLink;
    throw;
  }
  g_NotificationItemQueueCount.fetch_add(1, std::memory_order_acq_rel);
}

TNotificationItemQueue::~TNotificationItemQueue() {
  g_NotificationItemQueueCount.fetch_sub(1, std::memory_order_acq_rel);
  TNotifierThread::RemoveQueue(this);
}

// ---------------------------------------------------------------------------------------------
// The notifier component

QX_PUBLISHED(TQxCustomNotifier) {
  P.Int("QueueDepth", &TQxCustomNotifier::QueueDepth, &TQxCustomNotifier::SetQueueDepth,
        QX_TYPE_INFO(TQxNotifyQueueDepth))
      .Default(10)
      .Stored([](TObject* o) { return static_cast<TQxCustomNotifier*>(o)->QueueDepth() != 10; });
  P.Enum("QueueStrategy", &TQxCustomNotifier::QueueStrategy, &TQxCustomNotifier::SetQueueStrategy)
      .NoDefault()
      .Stored(true);
}

QX_PUBLISHED(TQxNotifier) { P.Event("OnNotify", &TQxNotifier::OnNotify, &TQxNotifier::SetOnNotify); }

TQxCustomNotifier::TQxCustomNotifier(TComponent* Owner) : TComponent(Owner) {
  FQueues = New<TQxIndexedObjectList>();
}

void TQxCustomNotifier::BeforeDestruction() {
  FDestroying.store(true, std::memory_order_seq_cst);
  // Notify calls already inside finish (a qsWait wait gives up at its next round) before the
  // queues go.
  while (FActive.load(std::memory_order_seq_cst) > 0) SleepEx(1, FALSE);
  if (FQueues) {
    std::scoped_lock lock(FQueuesLock);
    FQueues->FreeObjects();
  }
  TComponent::BeforeDestruction();
}

TQxCustomNotifier::~TQxCustomNotifier() {
  FDestroying.store(true, std::memory_order_seq_cst);
  if (FQueues) FQueues->FreeObjects();
  FreeAndNil(FQueues);
}

void TQxCustomNotifier::SetQueueStrategy(TQxNotifyQueueStrategy Value) {
  FQueueStrategy.store(Value == qsDefault ? qsDispose : Value, std::memory_order_relaxed);
}

TNotificationItemQueue* TQxCustomNotifier::GetQueue(TQxHostThread* HostThread) {
  {
    // Every Notify looks its queue up: readers do not exclude each other.
    std::shared_lock lock(FQueuesLock);
    if (auto* q = static_cast<TNotificationItemQueue*>(FQueues->GetItem(HostThread))) return q;
  }
  std::scoped_lock lock(FQueuesLock);
  if (auto* q = static_cast<TNotificationItemQueue*>(FQueues->GetItem(HostThread))) return q;
  auto* q = New<TNotificationItemQueue>(10);
  try {
    FQueues->SetItem(HostThread, q);
  } catch (...) {
    q->Free();
    throw;
  }
  return q;
}

void TQxCustomNotifier::DoNotify(TObject* Sender, const IQxNotifyParamsPtr& Params) {
  if (Assigned(FOnNotify)) FOnNotify(Sender, Params);
}

namespace {

struct TActiveCall {
  std::atomic<std::int32_t>& N;
  explicit TActiveCall(std::atomic<std::int32_t>& n) : N(n) { N.fetch_add(1, std::memory_order_seq_cst); }
  ~TActiveCall() { N.fetch_sub(1, std::memory_order_seq_cst); }
};

// Registers the calling thread as the queue's waiting producer while it waits for room, so that
// the delivery wakes it once the pending count has fallen to WakeAt. The producer and the delivery
// (the only thread that wakes producers) each take the registration with one exchange, so exactly
// one of them has it; the delivery issues its wake outside the notification lock and flags it as
// under way meanwhile, so that a producer that lost the exchange waits for the wake to land before
// it goes on: a wake must not reach a later sleep of the thread.
struct TWaitingProducer {
  TNotificationItemQueue* Queue;
  bool Left = false;
  TWaitingProducer(TNotificationItemQueue* queue, TQxHostThread* self, std::int32_t wakeAt) : Queue(queue) {
    Queue->FWakeAt.store(wakeAt, std::memory_order_relaxed);
    Queue->FWaiter.store(self->GetHandle(), std::memory_order_seq_cst);
  }
  // Takes the registration back; false when the delivery took it first (its wake has landed).
  bool Withdraw() {
    if (Queue->FWaiter.exchange(nullptr, std::memory_order_seq_cst) != nullptr) return true;
    while (Queue->FWaking.load(std::memory_order_seq_cst)) SwitchToThread();
    return false;
  }
  // The end of a wait that found room. A wake the delivery sent as the wait was ending is taken
  // here, with one more alertable look (APCs run, as in the wait), so that it cannot end a later
  // sleep of this thread early.
  void Leave() {
    Left = true;
    if (!Withdraw())
      while (SleepEx(0, TRUE) == WAIT_IO_COMPLETION) {
      }
  }
  ~TWaitingProducer() {
    if (!Left) Withdraw();
  }
};

bool OnDeliveryThread() {
  return qx::internal::g_DeliveryThreadID.load(std::memory_order_acquire) == GetCurrentThreadId();
}

}  // namespace

void TQxCustomNotifier::CheckTerminated() {
  if (HostThread()->GetTerminated()) throw EQxThreadTerminated("Thread terminated in Notify");
}

void TQxCustomNotifier::Notify(TObject* Sender, const std::string& FormatStr, TQxConstArray Args,
                               TQxNotifyQueueStrategy Strategy) {
  NotifyTo(Sender, TQxThreadNotifyEvent(this, &TQxCustomNotifier::DoNotify), FormatStr, Args, Strategy);
}

void TQxCustomNotifier::NotifyTo(TObject* Sender, const TQxThreadNotifyEvent& Handler,
                                 const std::string& FormatStr, TQxConstArray Args,
                                 TQxNotifyQueueStrategy Strategy) {
  if (!Sender && QxLog) QxLog->Add("Sender is nil");
  // Before anything that may return early: a notifier being destroyed must not hide the
  // termination from work that does nothing but notify.
  CheckTerminated();
  TActiveCall active(FActive);
  if (FDestroying.load(std::memory_order_seq_cst)) return;
  TQxHostThread* self = HostThread();
  if (Strategy == qsDefault) Strategy = QueueStrategy();
  TNotificationItemQueue* queue = GetQueue(self);
  bool room = QueueDepth() > queue->Pending();
  if (!room && Strategy == qsWait) {
    // The delivery thread cannot wait for itself: there the notification goes beyond the depth.
    if (!OnDeliveryThread()) {
      TWaitingProducer waiting(queue, self, QueueDepth() / 2);
      while (QueueDepth() <= queue->Pending()) {
        SleepEx(1, TRUE);
        if (FDestroying.load(std::memory_order_seq_cst)) return;
      }
      waiting.Leave();
    }
    room = true;
  }
  // Linked to its queue as it is made, outside the notification lock (the queue stays while this
  // call counts as active).
  auto* proxy = New<TQxNotifyProxy>(queue, Handler, FormatStr, Args, false);
  TNotificationItem item;
  item.Sender = Sender;
  item.Proxy = IInterfacePtr(static_cast<IQxNotifyProxy*>(proxy));
  item.Disposable = Strategy == qsDispose;
  // A dropped record hands its place (and its pending count) to this one; its proxy is released
  // here, outside the notification lock.
  TNotificationItem dropped;
  TNotifierThread::Accept(queue, item, nullptr, nullptr, !room, dropped);
}

void TQxCustomNotifier::NotifyResultParams(TObject* Sender, const TQxThreadNotifyEvent& Handler,
                                           const IQxParamsPtr& Params) {
  CheckTerminated();
  TActiveCall active(FActive);
  if (FDestroying.load(std::memory_order_seq_cst)) return;
  TQxHostThread* self = HostThread();
  TNotificationItemQueue* queue = GetQueue(self);
  IQxNotifyProxyPtr proxy = InterfaceCast<IQxNotifyProxy>(Params);
  // Our own proxies are linked and given their callback inside Accept; any other implementation
  // of the interface through its methods.
  auto* own = dynamic_cast<TQxNotifyProxy*>(proxy.Get());
  if (!own) {
    proxy->SetQueue(queue);
    proxy->SetCallback(Handler);
  }
  TNotificationItem item;
  item.Sender = Sender;
  item.Proxy = IInterfacePtr(static_cast<IQxNotifyProxy*>(proxy.Get()));
  item.Disposable = false;
  TNotificationItem dropped;
  TNotifierThread::Accept(queue, item, own, &Handler, false, dropped);
}

}  // namespace qx
