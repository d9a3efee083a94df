// The notifier thread: draining every notification queue round robin onto the delivery window,
// delivering on the window's thread, and starting and stopping the thread.
//
// The queues, their records and the round-robin list belong to the process and are guarded by
// one lock (g_NotifyLock), not by one notifier thread: a queue outlives a StopNotifier and is
// served by the next notifier thread. Proxies are never released under that lock, since their
// destruction takes it and may run user code (the values they hold).
#include "Threads/QxThreadsInternal.h"

#include <cstdio>
#include <utility>

using namespace qx::win;

namespace qx {

namespace internal {
constinit std::mutex g_NotifyLock;
constinit std::recursive_mutex g_NotifierLock;
constinit std::atomic<DWORD> g_DeliveryThreadID{0};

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
    g_NotifierThread.store(nullptr, std::memory_order_release);
    DeallocateHWnd(t->FWnd);
    t->Free();
    throw;
  }
  {
    std::scoped_lock lock(g_NotifyLock);
    auto& qs = Queues();
    std::erase(qs, t->FExceptionQueue);
    qs.insert(qs.begin(), t->FExceptionQueue);
  }
  g_DeliveryThreadID.store(GetCurrentThreadId(), std::memory_order_release);
  t->Start();
  return t;
}
}  // namespace internal

using qx::internal::g_NotifyLock;
using qx::internal::Queues;
using qx::internal::TExceptionReport;

TNotifierThread::TNotifierThread() : TThread(true) {
  FWnd = AllocateHWnd([this](TMessage& Message) { WndProc(Message); });
}

TNotifierThread::~TNotifierThread() {
  if (FWnd) DeallocateHWnd(FWnd);
}

void TNotifierThread::AddQueue(TNotificationItemQueue* Queue) {
  std::scoped_lock lock(g_NotifyLock);
  Queues().push_back(Queue);
}

void TNotifierThread::RemoveQueue(TNotificationItemQueue* Queue) {
  std::vector<TNotificationItem> dropped;
  {
    std::scoped_lock lock(g_NotifyLock);
    std::erase(Queues(), Queue);
    while (!Queue->IsEmpty()) Queue->Remove(dropped.emplace_back());
    Queue->FLink->Queue = nullptr;
    qx::internal::ReleaseLink(std::exchange(Queue->FLink, nullptr));
  }
}

void TNotifierThread::Enqueue(TNotificationItemQueue* Queue, TNotificationItem& Item) {
  std::scoped_lock lock(g_NotifyLock);
  *static_cast<TNotificationItem*>(Queue->Add()) = std::move(Item);
}

bool TNotifierThread::TryDisposeOldest(TNotificationItemQueue* Queue, TNotificationItem& Item) {
  std::scoped_lock lock(g_NotifyLock);
  if (Queue->IsEmpty() || !static_cast<TNotificationItem*>(Queue->Peek())->Disposable) return false;
  Queue->Remove(Item);
  return true;
}

bool TNotifierThread::GetNextItem(TNotificationItem& Item) {
  std::scoped_lock lock(g_NotifyLock);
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
  *static_cast<TNotificationItem*>(FExceptionQueue->Add()) = std::move(item);
}

bool TNotifierThread::Post(TNotificationItem& Item) {
  // The report takes the item's own reference to the exception, so that only the delivery thread
  // ever holds it from here on (its last release must not race the delivery's reads).
  TExceptionReport* report = Item.Error ? New<TExceptionReport>(std::move(Item.Error)) : nullptr;
  IInterface* proxy = Item.Proxy.Get();
  const WPARAM w = report ? reinterpret_cast<WPARAM>(static_cast<TObject*>(report))
                          : reinterpret_cast<WPARAM>(Item.Sender);
  if (proxy) proxy->_AddRef();  // the message's own reference
  // Counted before the post, so the delivery's decrement never runs ahead of it.
  g_NotifyBacklog.fetch_add(1, std::memory_order_acq_rel);
  if (PostMessage(FWnd, QX_NOTIFY_MESSAGE, w, reinterpret_cast<LPARAM>(proxy))) {
    Item = TNotificationItem();
    return true;
  }
  g_NotifyBacklog.fetch_sub(1, std::memory_order_acq_rel);
  if (proxy) proxy->_Release();
  if (report) {
    Item.Error = std::move(report->Error);  // the item keeps it for the next try
    report->Free();
  }
  return false;
}

namespace {

// Gives back the pending count of a notification that will never be delivered.
void GiveBackPending(IInterface* Proxy) {
  auto* p = dynamic_cast<TQxNotifyProxy*>(Proxy);
  if (!p) return;
  if (TNotificationItemQueue* q = p->GetQueue()) q->FPending.fetch_sub(1, std::memory_order_acq_rel);
}

void ReportException(TObject* Sender, const std::exception_ptr& E) {
  if (Application) {
    Application->HandleException(Sender, E);
  } else {
    std::fprintf(stderr, "%s: %s\n", ExceptionClassName(E).c_str(), ExceptionMessage(E).c_str());
  }
}

}  // namespace

void TNotifierThread::Discard(TNotificationItem& Item) {
  GiveBackPending(Item.Proxy.Get());
  Item = TNotificationItem();
}

void TNotifierThread::Execute() {
  TNotificationItem item;
  while (!Terminated()) {
    bool first = true;
    while (!Terminated() && GetNextItem(item)) {
      if (!first) Sleep(0);
      first = false;
      // A full message queue refuses the post: keep the item and try again after a round, before
      // anything else, so that nothing is lost and the order holds. A window that is gone takes
      // nothing any more.
      while (!Post(item)) {
        if (!IsWindow(FWnd) || Terminated()) {
          Discard(item);
          break;
        }
        Sleep(FInterval);
      }
    }
    Sleep(FInterval);
  }
}

void TNotifierThread::WndProc(TMessage& Message) {
  if (Message.Msg != QX_NOTIFY_MESSAGE) {
    Message.Result = DefWindowProc(FWnd, Message.Msg, Message.WParam, Message.LParam);
    return;
  }
  g_NotifyBacklog.fetch_sub(1, std::memory_order_acq_rel);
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
    auto* p = dynamic_cast<TQxNotifyProxy*>(proxy.Get());
    if (!p) return;
    TQxThreadNotifyEvent callback;
    {
      std::scoped_lock lock(g_NotifyLock);
      // Its notifier has gone: discard it without calling into it.
      if (!p->FLink || !p->FLink->Queue) return;
      callback = p->FCallback;
    }
    struct TGiveBack {
      TQxNotifyProxy* P;
      ~TGiveBack() {
        std::scoped_lock lock(g_NotifyLock);
        if (P->FLink && P->FLink->Queue) P->FLink->Queue->FPending.fetch_sub(1, std::memory_order_acq_rel);
      }
    } giveBack{p};
    IQxNotifyParamsPtr params = Supports<IQxNotifyParams>(proxy.Get());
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
  t->Terminate();
  t->WaitFor();
  g_NotifierThread.store(nullptr, std::memory_order_release);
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
