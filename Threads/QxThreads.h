// The threading core: host threads, the current-thread registry, the APC channel and Wait, thread
// pools, notifiers with the notifier thread, and result packs.
//
// Three kinds of thread meet here. A caller (often the main thread) reserves an idle host thread
// of a pool and hands one piece of work over; the host thread runs it for its guest (the pool) and
// goes back to polling; and any thread may wait for the results of work and be woken by an APC.
// Work never touches the user interface: it notifies the main thread through a notifier, whose
// handler runs on the thread that owns the notifier thread's hidden window (the main thread) while
// that thread dispatches messages.
//
// Lock order: a pool's lock, then a host thread's reservation lock. The registry lock, the result
// lock and the notification locks stand outside that order; no user code runs under the latter.
#pragma once

#include "Platform/Classes.h"
#include "Platform/Durations.h"
#include "Platform/Events.h"
#include "Platform/Forms.h"
#include "Platform/Sets.h"
#include "Platform/SyncObjs.h"
#include "Platform/SysUtils.h"
#include "Platform/ThreadClass.h"
#include "Platform/TypInfo.h"
#include "Platform/WinApi.h"
#include "Utils/QxQueue.h"
#include "Utils/QxUtils.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace qx {

class TQxHostThread;
class TQxCustomThreadPool;
class TNotificationItemQueue;
class TNotifierThread;
class THostThreadList;

// ---------------------------------------------------------------------------------------------
// Event method types. Each On… handler documents the thread it runs on.

QX_EVENT_TYPE(TQxThreadEvent, (TObject*, Sender));
QX_EVENT_TYPE(TQxThreadExecuteEvent, (TObject*, Sender), (const IQxParamsPtr&, Params));
QX_EVENT_TYPE(TQxThreadExceptionEvent, (TObject*, Sender), (Exception&, E), (bool&, Handled));
QX_EVENT_TYPE(TQxThreadNotifyEvent, (TObject*, Sender), (const IQxNotifyParamsPtr&, Params));

// Declared for applications; nothing in the library takes or calls them.
using TQxSignalProc = std::function<bool()>;
using TQxIdleProc = std::function<void()>;

// The state of a worker host thread: tsPrimed (work handed over, not started), tsExecute (work
// running), tsError (the prolog failed, or the body ended without being told to terminate),
// tsTerminated (the body has finished).
QX_ENUM(TQxThreadStateFlag, tsPrimed, tsExecute, tsError, tsTerminated)
using TQxThreadState = TSet<TQxThreadStateFlag>;

// ---------------------------------------------------------------------------------------------
// Exceptions

// "Unexpected WaitResult" (Wait), "Unexpected APC" (RunAPCHandler without a handler); the base of
// the unit's exceptions.
QX_EXCEPTION(EQxThread, Exception)
// "Execute: Thread busy": the thread could not be reserved.
class EQxThreadBusy : public EQxThread {
  QX_CLASS(EQxThreadBusy, EQxThread)
 public:
  using EQxThread::EQxThread;
  EQxThreadBusy();
};
// "Thread terminated in APC" (the termination APC), "Thread terminated in Notify".
QX_EXCEPTION(EQxThreadTerminated, EQxThread)
QX_EXCEPTION(EQxThreadTimeout, EQxThread)
// "Previous APC not handled": SetAPCHandler while a handler is pending.
class EQxThreadUnhandledAPC : public EQxThread {
  QX_CLASS(EQxThreadUnhandledAPC, EQxThread)
 public:
  using EQxThread::EQxThread;
  EQxThreadUnhandledAPC();
};
// "Execution of ThreadedAction Failed": raised in a thread waiting for the results of work that
// failed.
class EQxThreadCalleeError : public EQxThread {
  QX_CLASS(EQxThreadCalleeError, EQxThread)
 public:
  using EQxThread::EQxThread;
  EQxThreadCalleeError();
};
// Declared for applications; the library raises none of them.
QX_EXCEPTION(EQxThreadPoolEmpty, EQxThread)
QX_EXCEPTION(EQxThreadNotHosted, EQxThread)
QX_EXCEPTION(EQxThreadInvalidReference, EQxThread)

// ---------------------------------------------------------------------------------------------
// Interfaces

class IQxResultParams;
using IQxResultParamsPtr = TInterfacePtr<IQxResultParams>;

// What a host thread runs for: in practice a thread pool. All three run on the host thread.
class IQxThreadGuest : public virtual IInterface {
 public:
  // Once, before the first work; false marks the thread as failed (it never runs work).
  virtual bool Prolog() = 0;
  // Once, when the body ends, if the prolog answered true.
  virtual void Epilog() = 0;
  // One piece of work; Params is the execute proxy (IQxExecuteProxy).
  virtual void Execute(const IQxParamsPtr& Params) = 0;

 protected:
  ~IQxThreadGuest() = default;
};
using IQxThreadGuestPtr = TInterfacePtr<IQxThreadGuest>;

// Registered with a host thread by an APC routine; the thread's next library wait runs it.
class IQxAPCHandler : public virtual IInterface {
 public:
  // Runs on the waiting thread; true lets the wait go on, false ends it.
  virtual bool HandleAPC() = 0;

 protected:
  ~IQxAPCHandler() = default;
};
using IQxAPCHandlerPtr = TInterfacePtr<IQxAPCHandler>;

// ---------------------------------------------------------------------------------------------
// The reservation lock of a host thread: re-entrant, owned by a thread.

class TQxThreadLock : public TObject {
  QX_CLASS(TQxThreadLock, TObject)
 public:
  // Blocks until the calling thread owns the lock.
  virtual void Enter() = 0;
  // Gives up one level of ownership.
  virtual void Leave() = 0;
  // Owns the lock if nobody else does, without blocking.
  virtual bool TryEnter() = 0;
};

// On a critical section (systems with TryEnterCriticalSection: every system here).
class TQxThreadLock2000 : public TQxThreadLock {
  QX_CLASS(TQxThreadLock2000, TQxThreadLock)
 public:
  TQxThreadLock2000();
  ~TQxThreadLock2000() override;
  void Enter() override;
  void Leave() override;
  bool TryEnter() override;

 private:
  win::CRITICAL_SECTION FSection;
};

// On an unnamed mutex. TryEnter raises the last OS error when the wait fails; an abandoned mutex
// counts as not entered.
class TQxThreadLock98 : public TQxThreadLock {
  QX_CLASS(TQxThreadLock98, TQxThreadLock)
 public:
  TQxThreadLock98();
  ~TQxThreadLock98() override;
  void Enter() override;
  void Leave() override;
  bool TryEnter() override;

 private:
  win::HANDLE FMutex;
};

// ---------------------------------------------------------------------------------------------
// Host threads

// The OS thread of a worker host thread: its Execute is the host thread's body.
class TQxThread : public TThread {
  QX_CLASS(TQxThread, TThread)
 public:
  explicit TQxThread(TQxHostThread* HostThread);
  // Clears the calling thread's last error, then ends the thread (waiting for it).
  ~TQxThread() override;

 protected:
  void Execute() override;
  // Ends the idle sleep of the body, which looks at Terminated only between sleeps.
  void TerminatedSet() override;

 private:
  TQxHostThread* FHostThread;
};

// A worker thread hosting one guest and running one piece of work at a time for it, or, when
// adopted, the host-thread face of any other thread of the process (HostThread).
//
// Hand-over: a caller reserves an idle worker (Get), hands work over (Execute), and gives the
// reservation back (Release); the worker starts the work once every level of the reservation is
// given back. While the work runs, the worker holds its own lock, so Get fails everywhere else.
//
// Other threads reach a host thread through APCs (QueueAPC): termination (ShutDown), callee
// failure, and the handler slot (SetAPCHandler), which the thread's next library wait runs.
class TQxHostThread : public TObject {
  QX_CLASS(TQxHostThread, TObject)
 public:
  // A worker for Guest: starts its thread and returns once the body waits for work, so the new
  // worker is reservable at once. Guest must outlive the worker.
  explicit TQxHostThread(const IQxThreadGuestPtr& Guest);
  // Adopts the calling thread (use HostThread rather than this). Raises the last OS error when
  // the thread's handle cannot be duplicated.
  TQxHostThread();
  // A worker: sends the termination APC and waits until its thread has ended (work running now
  // ends at its next alertable wait or when it returns). An adopted one closes its handle.
  ~TQxHostThread() override;

  // The thread body, run by TQxThread on the worker's own thread.
  void Execute();
  // Hands one piece of work over: the arguments are copied into an execute proxy with the three
  // callbacks, and the worker is primed. Raises EQxThreadBusy when the thread cannot be reserved
  // (reserved by another thread, running, primed, failed or ended); a caller holding the
  // reservation succeeds. Sender is not used. Callbacks run on the worker.
  void Execute(TObject* Sender, const TQxThreadEvent& AfterExecute,
               const TQxThreadExecuteEvent& OnExecute, const TQxThreadExceptionEvent& OnException,
               TQxConstArray Args);
  void Execute(TObject* Sender, const TQxThreadEvent& AfterExecute,
               const TQxThreadExecuteEvent& OnExecute, const TQxThreadExceptionEvent& OnException,
               std::initializer_list<TVarRec> Args = {}) {
    Execute(Sender, AfterExecute, OnExecute, OnException, TQxConstArray(Args.begin(), Args.size()));
  }

  // Reserves the thread without blocking: true when the caller now owns its lock (and must
  // Release) and the thread is idle; false when it is busy, primed, failed or ended.
  bool Get();
  void Release();
  // The body's own hold of the lock; the body's thread only.
  void Lock();
  void Unlock();

  // Queues Proc(Param) as an APC to the thread; the result of the OS call is not checked.
  void QueueAPC(win::PAPCFUNC Proc, win::ULONG_PTR Param);
  void QueueAPC(win::PAPCFUNC Proc, TObject* Param) { QueueAPC(Proc, reinterpret_cast<win::ULONG_PTR>(Param)); }
  // Stores the handler the next library wait runs. Raises EQxThreadUnhandledAPC when one is
  // pending. Called by APC routines, so on the thread itself.
  void SetAPCHandler(const IQxAPCHandlerPtr& Handler);
  // Runs and clears the pending handler (cleared also when it raises) and answers its verdict.
  // Raises EQxThread "Unexpected APC" when none is pending. On the thread itself.
  bool RunAPCHandler();
  bool HasAPCHandler() const noexcept { return static_cast<bool>(FAPCHandler); }
  // Queues the termination APC.
  void ShutDown();
  // Raises EQxThreadTerminated "Thread terminated in APC" (inside the termination APC).
  [[noreturn]] void TerminateAPC();

  win::HANDLE GetHandle() const;
  win::DWORD GetThreadID() const;
  // The worker's Terminated flag; always false for an adopted thread.
  bool GetTerminated() const;
  win::HANDLE Handle() const { return GetHandle(); }
  win::DWORD ThreadID() const { return GetThreadID(); }
  bool Terminated() const { return GetTerminated(); }
  TQxThreadState State() const noexcept { return TQxThreadState::FromBits(FState.load(std::memory_order_acquire)); }
  bool IsAdopted() const noexcept { return FThread == nullptr; }

  // Set by a termination APC that ran before the body started (internal).
  std::atomic<bool> FTerminateRequested{false};

  // The result pack of the current work, made on first use (with its creation logged).
  IQxResultParamsPtr GetResultParams();
  IQxResultParamsPtr ResultParams() { return GetResultParams(); }
  bool HasResultParams();
  // Replaces the values of the result pack (making it when needed).
  void SetResultParams(TQxConstArray Args);
  void SetResultParams(std::initializer_list<TVarRec> Args) {
    SetResultParams(TQxConstArray(Args.begin(), Args.size()));
  }

 private:
  friend class TQxResultProxy;
  void Include(TQxThreadStateFlag F) noexcept { FState.fetch_or(std::uint8_t(1u << F), std::memory_order_acq_rel); }
  void Exclude(TQxThreadStateFlag F) noexcept { FState.fetch_and(std::uint8_t(~(1u << F)), std::memory_order_acq_rel); }
  bool Has(TQxThreadStateFlag F) const noexcept { return (FState.load(std::memory_order_acquire) >> F) & 1u; }
  static TQxThreadLock* MakeLock();

  IQxAPCHandlerPtr FAPCHandler;
  IQxThreadGuestPtr FGuest;
  win::HANDLE FHandle = nullptr;
  TQxThreadLock* FLock = nullptr;
  bool FLocked = false;
  IQxParamsPtr FExecuteParams;
  IQxResultParamsPtr FResultParams;
  TQxThread* FThread = nullptr;
  win::DWORD FThreadID = 0;
  std::atomic<std::uint8_t> FState{0};
  bool FPrologDone = false;
  // Set by the body once it has given up its start-up hold of FLock (or has ended).
  std::atomic<bool> FStarted{false};
};

// The internal face of an execute proxy.
class IQxExecuteProxy : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4760C4D9-858E-4F55-8EBB-AA0797F69E43}");
  virtual TQxHostThread* GetHostThread() = 0;
  virtual TQxHostThread* GetCallerThread() = 0;
  virtual TQxThreadEvent GetAfterExecute() = 0;
  virtual TQxThreadExecuteEvent GetOnExecute() = 0;
  virtual TQxThreadExceptionEvent GetOnException() = 0;

 protected:
  ~IQxExecuteProxy() = default;
};
using IQxExecuteProxyPtr = TInterfacePtr<IQxExecuteProxy>;

// The handed-over work: the caller's arguments (as the pack's values), the three callbacks, the
// host thread that runs it and the host thread of the caller.
class TQxExecuteProxy : public TQxParams, public virtual IQxExecuteProxy {
  QX_CLASS(TQxExecuteProxy, TQxParams)
  QX_INTERFACES(TQxParams, IQxExecuteProxy)
 public:
  TQxExecuteProxy(TQxHostThread* HostThread, TQxConstArray Args, const TQxThreadEvent& AfterExecute,
                  const TQxThreadExecuteEvent& OnExecute, const TQxThreadExceptionEvent& OnException,
                  TQxHostThread* CallerThread);

  TQxHostThread* GetHostThread() override { return FHostThread; }
  TQxHostThread* GetCallerThread() override { return FCallerThread; }
  TQxThreadEvent GetAfterExecute() override { return FAfterExecute; }
  TQxThreadExecuteEvent GetOnExecute() override { return FOnExecute; }
  TQxThreadExceptionEvent GetOnException() override { return FOnException; }

 private:
  TQxHostThread* FHostThread;
  TQxHostThread* FCallerThread;
  TQxThreadEvent FAfterExecute;
  TQxThreadExecuteEvent FOnExecute;
  TQxThreadExceptionEvent FOnException;
};

// The registry of adopted host threads; owns them.
class THostThreadList : public TObject {
  QX_CLASS(THostThreadList, TObject)
 public:
  explicit THostThreadList(int PruneThreshold);
  // Frees every adopted host thread.
  ~THostThreadList() override;
  // Adopts the calling thread; first frees the entries whose threads have ended, when at least
  // the threshold of entries exist.
  TQxHostThread* AdoptCurrentThread();
  int Count();

 private:
  std::int32_t FPruneThreshold;
  TObjectList* FList;
  TCriticalSection* FLock;
};

// The shared APC handler of result signals: ends the wait.
class TQxSignalAPC : public TInterfacedObject, public virtual IQxAPCHandler {
  QX_CLASS(TQxSignalAPC, TInterfacedObject)
  QX_INTERFACES(TInterfacedObject, IQxAPCHandler)
 public:
  bool HandleAPC() override { return false; }
};

// The calling thread's host thread: its own for a worker, otherwise adopted on first use (kept
// until the thread has ended and the registry is pruned). Never nullptr. Not after shut-down.
TQxHostThread* HostThread();
// Whether the calling thread is the main thread.
bool OnMainThread();
// Waits up to Timeout ms while dispatching the calling thread's messages and running its APCs. A
// WM_QUIT ends the wait and is posted again; an APC handler answering false ends it; exceptions
// of message handlers, APC routines and handlers leave it unchanged. Timeout is never infinite.
void Wait(win::DWORD Timeout);
template <class Rep, class Period>
void Wait(std::chrono::duration<Rep, Period> Timeout) {
  Wait(TimeoutMs(Timeout));
}

// ---------------------------------------------------------------------------------------------
// Thread pools

// 1 .. 20.
using TQxFanout = std::uint8_t;
QX_SUBRANGE_INFO(TQxFanout, 1, 20)

// A set of host threads lent out so that one kind of work runs on up to Fanout threads at once.
// The pool is the guest of its host threads. Typical use, on the handing thread:
//   TQxHostThread* t;
//   if (pool->Acquire(t)) { t->Execute(sender, after, work, onError, {args...}); t->Release(); }
// Work, completion and exception handlers run on the host threads, never under the pool's lock.
// Exceptions that no handler marks handled are shown on the main thread (NotifyException).
//
// Destroying the pool (or its owner) ends every host thread first: running work ends at its next
// alertable wait or when it returns, the epilog runs, and only then does the destruction go on.
class TQxCustomThreadPool : public TComponent, public virtual IQxThreadGuest {
  QX_CLASS(TQxCustomThreadPool, TComponent)
  QX_INTERFACES(TComponent, IQxThreadGuest)
 public:
  explicit TQxCustomThreadPool(TComponent* Owner);
  ~TQxCustomThreadPool() override;
  void BeforeDestruction() override;

  // Reserves an idle host thread, discarding failed ones, trimming idle surplus above Fanout and
  // growing up to Fanout. True: HostThread is reserved and the caller must Release it. False (no
  // exception): none is free, the residual is used up, or the pool was shut down. A new thread is
  // waited for while it starts (briefly).
  bool Acquire(TQxHostThread*& HostThread);
  bool CouldExecute() { return GetResidual() > 0; }
  // Fanout less the executions in progress; may be 0 or negative.
  int GetResidual() { return int(GetFanout()) - FExecuting.load(std::memory_order_acquire); }
  TQxFanout GetFanout() const noexcept { return FFanout.load(std::memory_order_acquire); }
  // Takes effect at the next Acquire; running work goes on.
  void SetFanout(TQxFanout Value);
  // Ends every host thread and refuses later Acquires, for good. Waits for running work.
  void Shutdown();
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Routes E (the exception being handled: call it inside the catch) to Handler, else to
  // OnException (Sender: the owner); still unhandled, to NotifyException. Exceptions of the
  // handlers are ignored.
  void HandleException(Exception& E, const TQxThreadExceptionEvent& Handler);

  // IQxThreadGuest, on the host threads.
  bool Prolog() override;
  void Epilog() override;
  void Execute(const IQxParamsPtr& Params) override;

  int Executing() const noexcept { return FExecuting.load(std::memory_order_acquire); }
  // The number of host threads (0 after Shutdown).
  int ThreadCount();

  // Runs on the host threads with the owner as Sender: before the first work of each thread, and
  // when each ends. An exception from OnProlog fails that thread (its work never runs). Set them
  // before the first Acquire: host threads read them unsynchronised.
  const TQxThreadEvent& OnEpilog() const noexcept { return FOnEpilog; }
  void SetOnEpilog(const TQxThreadEvent& Value) { FOnEpilog = Value; }
  const TQxThreadEvent& OnProlog() const noexcept { return FOnProlog; }
  void SetOnProlog(const TQxThreadEvent& Value) { FOnProlog = Value; }
  // On the host threads, for exceptions of work that its own request did not handle.
  const TQxThreadExceptionEvent& OnException() const noexcept { return FOnException; }
  void SetOnException(const TQxThreadExceptionEvent& Value) { FOnException = Value; }
  TQxFanout Fanout() const noexcept { return GetFanout(); }

  // The published face of a pool (Fanout default 1 stored when not 1; OnEpilog and OnProlog
  // stored when assigned), for the class that publishes it: QX_PUBLISHED(C) { PublishPool(P); }.
  template <class C>
  static void PublishPool(TPropertyBuilder<C>& P) {
    P.Int("Fanout", &TQxCustomThreadPool::GetFanout, &TQxCustomThreadPool::SetFanout,
          QX_TYPE_INFO(TQxFanout))
        .Default(1)
        .Stored([](TObject* o) { return static_cast<C*>(o)->GetFanout() != 1; });
    P.Event("OnEpilog", &TQxCustomThreadPool::OnEpilog, &TQxCustomThreadPool::SetOnEpilog)
        .Stored([](TObject* o) { return Assigned(static_cast<C*>(o)->OnEpilog()); });
    P.Event("OnProlog", &TQxCustomThreadPool::OnProlog, &TQxCustomThreadPool::SetOnProlog)
        .Stored([](TObject* o) { return Assigned(static_cast<C*>(o)->OnProlog()); });
  }

 protected:
  TQxThreadEvent FOnEpilog;
  TQxThreadExceptionEvent FOnException;
  TQxThreadEvent FOnProlog;

 private:
  std::atomic<std::int32_t> FExecuting{0};
  std::atomic<TQxFanout> FFanout{1};
  TObjectList* FThreads = nullptr;
  TCriticalSection* FLock = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Notifiers

// 1 .. 500.
using TQxNotifyQueueDepth = std::uint16_t;
QX_SUBRANGE_INFO(TQxNotifyQueueDepth, 1, 500)
// What a full queue does: qsDispose drops the oldest waiting notification that was itself queued
// with qsDispose; qsWait waits for room; qsDefault uses the notifier's QueueStrategy.
QX_ENUM(TQxNotifyQueueStrategy, qsDispose, qsWait, qsDefault)

// One record of a notification queue. Exception reports carry the captured exception and no
// proxy.
struct TNotificationItem {
  TObject* Sender = nullptr;
  IInterfacePtr Proxy;
  bool Disposable = false;
  std::exception_ptr Error;
};

namespace internal {
struct TQueueLink;
}  // namespace internal

// The internal face of a notification proxy: the handler delivery calls and the queue whose
// pending count delivery gives back.
class IQxNotifyProxy : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D94E3F53-E655-4FA3-99BC-9A9F6EBF359A}");
  virtual TQxThreadNotifyEvent GetCallback() = 0;
  // nullptr once the queue is gone.
  virtual TNotificationItemQueue* GetQueue() = 0;
  virtual void SetCallback(const TQxThreadNotifyEvent& Callback) = 0;
  virtual void SetQueue(TNotificationItemQueue* Queue) = 0;

 protected:
  ~IQxNotifyProxy() = default;
};
using IQxNotifyProxyPtr = TInterfacePtr<IQxNotifyProxy>;

// A result pack: values the work hands to the main thread, and a completion a thread may wait for.
class IQxResultParams : public virtual IQxNotifyParams {
 public:
  static constexpr TGUID IID = TGUID::Parse("{17842C08-7E20-4357-992C-2B5D8BE4776C}");
  // Waits (Wait) up to Timeout ms for Signal; at once when signalled already. It does not tell
  // why it ended: inspect the pack. A failing callee raises EQxThreadCalleeError here.
  virtual void WaitFor(win::DWORD Timeout) = 0;
  template <class Rep, class Period>
  void WaitFor(std::chrono::duration<Rep, Period> Timeout) {
    WaitFor(TimeoutMs(Timeout));
  }
  // Marks the results complete and wakes Waiter if it waits in WaitFor.
  virtual void Signal(TQxHostThread* Waiter) = 0;

 protected:
  ~IQxResultParams() = default;
};

// The pack that travels with a notification.
class TQxNotifyProxy : public TQxNotifyParams, public virtual IQxNotifyProxy {
  QX_CLASS(TQxNotifyProxy, TQxNotifyParams)
  QX_INTERFACES(TQxNotifyParams, IQxNotifyProxy)
 public:
  TQxNotifyProxy(TNotificationItemQueue* Queue, const TQxThreadNotifyEvent& Callback,
                 std::string FormatStr, TQxConstArray Args, bool Log);
  ~TQxNotifyProxy() override;

  TQxThreadNotifyEvent GetCallback() override;
  TNotificationItemQueue* GetQueue() override;
  void SetCallback(const TQxThreadNotifyEvent& Callback) override;
  void SetQueue(TNotificationItemQueue* Queue) override;

  // Proxies are made on one thread and usually end on another: their storage goes back to the
  // threads that make them, not to the heap (see QxNotifierProxyBlocks.cpp). Any thread.
  static void* operator new(std::size_t Size);
  static void operator delete(void* Block, std::size_t Size) noexcept;

 private:
  friend class TNotifierThread;
  TQxThreadNotifyEvent FCallback;
  // The queue's link, shared with it: it outlives the queue, so a notification still in flight
  // when its notifier goes learns that and is discarded.
  qx::internal::TQueueLink* FLink = nullptr;
};

class TQxResultProxy : public TQxNotifyProxy, public virtual IQxResultParams {
  QX_CLASS(TQxResultProxy, TQxNotifyProxy)
  QX_INTERFACES(TQxNotifyProxy, IQxResultParams)
 public:
  explicit TQxResultProxy(bool Log);
  using IQxResultParams::WaitFor;
  void WaitFor(win::DWORD Timeout) override;
  void Signal(TQxHostThread* Waiter) override;
  bool Signaled();

 private:
  std::atomic<std::int32_t> FWaiters{0};
  bool FSignaled = false;
};

// A queue of notifications of one thread through one notifier. Registered with the notifier
// thread while it lives; its records are guarded by the notification lock.
class TNotificationItemQueue : public TQxCustomQueue {
  QX_CLASS(TNotificationItemQueue, TQxCustomQueue)
 public:
  explicit TNotificationItemQueue(int Capacity);
  ~TNotificationItemQueue() override;
  // Notifications accepted and not yet delivered (waiting or posted).
  std::int32_t Pending() const noexcept { return FPending.load(std::memory_order_acquire); }

  std::atomic<std::int32_t> FPending{0};
  // A qsWait producer sleeping for room in this queue (its thread handle), woken by the delivery
  // once the pending count has fallen to FWakeAt; FWaking while that wake is under way.
  std::atomic<win::HANDLE> FWaiter{nullptr};
  std::atomic<std::int32_t> FWakeAt{0};
  std::atomic<bool> FWaking{false};

 private:
  friend class TQxNotifyProxy;
  friend class TNotifierThread;
  qx::internal::TQueueLink* FLink;
};

// A component that carries notifications of any thread to its handler on the delivery thread.
// Each notifying thread gets its own queue of at most QueueDepth undelivered notifications; a
// full queue drops (qsDispose) or waits (qsWait). Handlers run one at a time, per queue in the
// order sent and round-robin across queues.
//
// Destroying the notifier waits for Notify calls already inside it and discards its
// notifications not yet delivered; later calls must not happen (the work must end first).
class TQxCustomNotifier : public TComponent {
  QX_CLASS(TQxCustomNotifier, TComponent)
  QX_PUBLISHES(TQxCustomNotifier)  // QueueDepth (default 10), QueueStrategy (always stored)
 public:
  explicit TQxCustomNotifier(TComponent* Owner);
  ~TQxCustomNotifier() override;
  void BeforeDestruction() override;

  // Queues a notification from any thread. Raises EQxThreadTerminated "Thread terminated in
  // Notify" on a host thread being terminated; a termination APC ends a qsWait wait the same
  // way. On the delivery thread itself a full qsWait queue takes the notification beyond depth.
  void Notify(TObject* Sender, const std::string& FormatStr, TQxConstArray Args,
              TQxNotifyQueueStrategy Strategy = qsDefault);
  void Notify(TObject* Sender, const std::string& FormatStr, std::initializer_list<TVarRec> Args,
              TQxNotifyQueueStrategy Strategy = qsDefault) {
    Notify(Sender, FormatStr, TQxConstArray(Args.begin(), Args.size()), Strategy);
  }
  void Notify(const std::string& FormatStr, std::initializer_list<TVarRec> Args,
              TQxNotifyQueueStrategy Strategy = qsDefault) {
    Notify(this, FormatStr, TQxConstArray(Args.begin(), Args.size()), Strategy);
  }
  void Notify(const std::string& FormatStr, TQxNotifyQueueStrategy Strategy = qsDefault) {
    Notify(this, FormatStr, TQxConstArray(), Strategy);
  }
  void Notify(std::initializer_list<TVarRec> Args, TQxNotifyQueueStrategy Strategy = qsDefault) {
    Notify(this, std::string(), TQxConstArray(Args.begin(), Args.size()), Strategy);
  }
  // Raises EQxThreadTerminated "Thread terminated in Notify" when the calling thread is a host
  // thread being terminated. Every Notify path of the system calls it first, whether or not a
  // handler is assigned, so that work which only notifies still meets its termination.
  static void CheckTerminated();
  // Notify, delivered to Handler instead of OnNotify (the library's filtered deliveries).
  void NotifyTo(TObject* Sender, const TQxThreadNotifyEvent& Handler, const std::string& FormatStr,
                TQxConstArray Args, TQxNotifyQueueStrategy Strategy = qsDefault);
  // Queues an existing notification proxy (a host thread's result pack) with Handler as its
  // callback, without depth check. A pack that is no notification proxy raises EIntfCastError.
  void NotifyResultParams(TObject* Sender, const TQxThreadNotifyEvent& Handler, const IQxParamsPtr& Params);
  // The callback of notifications queued by Notify: OnNotify. On the delivery thread.
  void DoNotify(TObject* Sender, const IQxNotifyParamsPtr& Params);
  // The calling thread's queue, made on first use.
  TNotificationItemQueue* GetQueue(TQxHostThread* HostThread);

  TQxNotifyQueueDepth QueueDepth() const noexcept { return FQueueDepth.load(std::memory_order_relaxed); }
  void SetQueueDepth(TQxNotifyQueueDepth Value) noexcept { FQueueDepth.store(Value, std::memory_order_relaxed); }
  TQxNotifyQueueStrategy QueueStrategy() const noexcept { return FQueueStrategy.load(std::memory_order_relaxed); }
  // qsDefault stores qsDispose.
  void SetQueueStrategy(TQxNotifyQueueStrategy Value);

  // On the delivery thread, for each notification queued by Notify. Set it before the first Notify.
  const TQxThreadNotifyEvent& OnNotify() const noexcept { return FOnNotify; }
  void SetOnNotify(const TQxThreadNotifyEvent& Value) { FOnNotify = Value; }

 protected:
  TQxThreadNotifyEvent FOnNotify;

 private:
  std::atomic<bool> FDestroying{false};
  std::atomic<std::int32_t> FActive{0};  // Notify calls inside the notifier
  TQxIndexedObjectList* FQueues = nullptr;
  std::shared_mutex FQueuesLock;  // guards FQueues: first notifications of many threads at once
  std::atomic<TQxNotifyQueueDepth> FQueueDepth{10};
  std::atomic<TQxNotifyQueueStrategy> FQueueStrategy{qsDispose};
};

class TQxNotifier : public TQxCustomNotifier {
  QX_CLASS(TQxNotifier, TQxCustomNotifier)
  QX_PUBLISHES(TQxNotifier)  // OnNotify
 public:
  using TQxCustomNotifier::TQxCustomNotifier;
};

// The notification message to the notifier thread's window.
constexpr win::UINT QX_NOTIFY_MESSAGE = win::WM_USER + 0x1000;

namespace internal {
TNotifierThread* EnsureNotifierLocked();
}  // namespace internal

// The one notifier thread of the process: every 10 ms it posts every waiting notification, round
// robin across queues, to its hidden window, whose procedure delivers them on the window's thread.
class TNotifierThread : public TThread {
  QX_CLASS(TNotifierThread, TThread)
 public:
  // Made suspended; its window belongs to the calling thread.
  TNotifierThread();
  ~TNotifierThread() override;

  // The queues and their records are the process's, guarded by one notification lock, and
  // outlive any one notifier thread: a queue made under an earlier notifier thread is served by
  // the next. No user code runs under the lock.
  static void AddQueue(TNotificationItemQueue* Queue);
  // Drops the queue's records (releasing their proxies) and the queue.
  static void RemoveQueue(TNotificationItemQueue* Queue);
  // Moves Item into a new record at the queue's tail.
  static void Enqueue(TNotificationItemQueue* Queue, TNotificationItem& Item);
  // The acceptance of one notification. Without MayDispose (it has room) it is counted pending
  // first; then, in one hold of the notification lock: with MayDispose, room is made (the oldest
  // waiting disposable record moves into Dropped when there is one, else the new one counts
  // pending beyond the depth); Proxy is linked to Queue and given Callback when Callback is given;
  // Item is queued, or posted at once when nothing waits and nothing is in flight. Dropped is to
  // be released by the caller, outside the lock.
  static void Accept(TNotificationItemQueue* Queue, TNotificationItem& Item, TQxNotifyProxy* Proxy,
                     const TQxThreadNotifyEvent* Callback, bool MayDispose, TNotificationItem& Dropped);
  // When the oldest waiting record is disposable, moves it into Item and answers true.
  static bool TryDisposeOldest(TNotificationItemQueue* Queue, TNotificationItem& Item);
  // The oldest record of the next non-empty queue, round robin.
  bool GetNextItem(TNotificationItem& Item);
  bool GetNextItemLocked(TNotificationItem& Item);
  // Takes over the captured exception and reports it on the delivery thread.
  void EnqueueException(std::exception_ptr E);
  win::HWND Wnd() const noexcept { return FWnd; }

 protected:
  void Execute() override;

 private:
  friend void StopNotifier();
  friend TNotifierThread* qx::internal::EnsureNotifierLocked();
  void WndProc(TMessage& Message);
  // Posts the item's message; false (the item unchanged) when the post failed. Counted: the
  // caller has counted the message in g_NotifyBacklog already (and takes it back on failure).
  // Signal false leaves the delivery thread asleep: the caller signals it later.
  bool Post(TNotificationItem& Item, bool Counted = false, bool Signal = true);
  // Drops the item, giving back its pending count.
  static void Discard(TNotificationItem& Item);
  // Gives back the pending count of a notification that will never be delivered.
  static void GiveBackPending(IInterface* Proxy);
  // Removes the notification messages still queued for the window, giving back what they hold.
  void Purge();
  // Queues or posts Item (the notification lock held).
  static void EnqueueLocked(TNotificationItemQueue* Queue, TNotificationItem& Item);
  // Ends the current sleep of the thread (the notification lock held).
  void WakeLocked();
  void TerminatedSet() override;

  win::HWND FWnd = nullptr;
  // FWnd as a post target, looked up once: posts take the delivery queue's lock only.
  std::unique_ptr<qx::internal::WindowPostTarget> FTarget;
  win::DWORD FInterval = 10;
  std::int32_t FNext = 0;
  TNotificationItemQueue* FExceptionQueue = nullptr;
};

// Starts the notifier thread when there is none; its window belongs to the calling thread, which
// then delivers every notification. Call it on the main thread.
void StartNotifier();
// Ends the notifier thread (waiting for it) on the thread that started it; posted notifications
// not yet delivered are dropped. Queues keep their waiting notifications for a later start.
void StopNotifier();
// Reports the captured exception on the delivery thread (Application->HandleException). Null is
// ignored.
void NotifyException(std::exception_ptr E);
// The same for an exception object, copied with its class intact: NotifyException(EFoo("x")).
template <class E, class = std::enable_if_t<std::is_base_of_v<Exception, E>>>
void NotifyException(const E& Error) {
  NotifyException(std::make_exception_ptr(Error));
}

// ---------------------------------------------------------------------------------------------
// Unit state

// Guards result packs: their creation, waiting and signalling.
extern TCriticalSection* g_ResultLock;
extern THostThreadList* g_HostThreadList;
extern TQxTimer* g_Timer;
// One counted reference, taken at start-up and given back at shut-down.
extern IQxAPCHandler* g_SignalAPC;
// TQxHostThread objects alive.
extern constinit std::atomic<std::int32_t> g_HostThreadCount;
extern constinit std::atomic<TNotifierThread*> g_NotifierThread;
// Notification messages posted and not yet handled by the window procedure.
extern constinit std::atomic<std::int32_t> g_NotifyBacklog;
// TNotificationItemQueue objects alive.
extern constinit std::atomic<std::int32_t> g_NotificationItemQueueCount;

namespace internal {
// Start-up and shut-down of the unit, run once by the library's load constructor and unload
// destructor (after and before those of QxUtilsRT).
void InitializeQxThreads();
void FinalizeQxThreads();
}  // namespace internal

}  // namespace qx
