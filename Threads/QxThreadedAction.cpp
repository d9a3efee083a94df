// Threaded actions: starting executions, the work and completion callbacks on the host thread,
// notifications, pool choice and shutdown; the published pool and the unit's exceptions.
#include "Platform/Format.h"
#include "Platform/StrUtils.h"
#include "Threads/QxExecutionsInternal.h"
#include "Threads/QxThreadedActions.h"

using namespace qx::win;
using qx::internal::t_Execution;
using qx::internal::TExecutionState;

namespace qx {

namespace {

// The action whose execution the calling host thread is running, from the start of its work until
// its completion or exception handling has run: each execution is finished exactly once.
thread_local TQxCustomThreadedAction* t_Running = nullptr;

// SetCategory relies on this to return early for a name that already matches, so the stored
// spelling stays as it was.
bool SameCategory(const std::string& a, const std::string& b) { return a == b || SameText(a, b); }

// The calling thread's execution when it belongs to the action with that core.
TExecutionState* ExecutionOf(const std::shared_ptr<qx::internal::TActionCore>& Core) noexcept {
  TExecutionState* s = t_Execution;
  // Work of one action that calls Notify on another gets null here, so the other action sends
  // unguarded instead of under an execution that is not its own.
  return s && s->Core == Core ? s : nullptr;
}

}  // namespace

QX_PUBLISHED(TQxThreadPool) { TQxCustomThreadPool::PublishPool(P); }

EQxThreadedActionCategoryDoesNotExist EQxThreadedActionCategoryDoesNotExist::ForName(
    const std::string& Name) {
  return EQxThreadedActionCategoryDoesNotExist(Format("Category [%s] does not exist", {Name}));
}

EQxThreadedActionCategoryAlreadyExists EQxThreadedActionCategoryAlreadyExists::ForName(
    const std::string& Name) {
  // For the default category the name is empty, and the message reads "Category [] already
  // exists".
  return EQxThreadedActionCategoryAlreadyExists(Format("Category [%s] already exists", {Name}));
}

// ---------------------------------------------------------------------------------------------

TQxCustomThreadedAction::TQxCustomThreadedAction(TComponent* AOwner)
    : TQxCustomChild(AOwner), FCore(std::make_shared<qx::internal::TActionCore>(this)) {
  // Created without an owner, so the destructor frees it. The event is bound to DoNotify and not
  // to the user's handler: DoNotify looks the handler up on delivery, so a cleared OnNotify also
  // stops what is still queued.
  FNotifier = New<TQxNotifierEx>(nullptr);
  FNotifier->SetOnNotify(Bind(this, &TQxCustomThreadedAction::DoNotify));
  FNotifier->SetQueueStrategy(qsWait);
}

TQxCustomThreadedAction::~TQxCustomThreadedAction() {
  {
    std::scoped_lock lock(FCore->Lock);  // held reports no longer find the action
    FCore->Action = nullptr;
  }
  FreeAndNil(FNotifier);
}

void TQxCustomThreadedAction::BeforeDestruction() {
  Destroying();
  Shutdown();
  // Work that began on a shared category pool still calls back into this action; the own pool
  // has ended its threads already. Pumping keeps a worker that waits on the main thread (a full
  // qsWait queue) moving.
  while (FInFlight.load(std::memory_order_acquire) > 0) Wait(1);
  // Only now: running work reads the parent (its Notify falls back to the list's).
  SetParent(nullptr);
  inherited::BeforeDestruction();
}

TQxHostThread* TQxCustomThreadedAction::Execute(TQxConstArray Args) {
  return Launch(Args, FCore->NewState(), true);
}

// Skips the list's Enabled and the CouldExecute limit, so it can start work beyond Fanout if the
// pool still gives a thread. The action's own Enabled and OnExecute are required all the same.
TQxHostThread* TQxCustomThreadedAction::DoExecute(TQxConstArray Args) {
  return Launch(Args, FCore->NewState(), false);
}

// A disabled or busy action, a missing handler, a pool without a thread and a refusing DoTrigger
// are all answered with null rather than an exception.
TQxHostThread* TQxCustomThreadedAction::Launch(TQxConstArray Args,
                                               const std::shared_ptr<TExecutionState>& State,
                                               bool Checked) {
  if (Checked) {
    if (TQxCustomThreadedActionList* list = GetActionList(); list && !list->GetEnabled()) return nullptr;
    if (!GetEnabled() || !CouldExecute()) return nullptr;
  }
  if (!GetEnabled() || !Assigned(FOnExecute)) return nullptr;
  TQxThreadPool* pool = GetThreadPool();
  TQxHostThread* thread = nullptr;
  if (!pool || !pool->Acquire(thread)) return nullptr;
  // Gives the acquired thread back on each way out: after a start, when DoTrigger refuses and when
  // something throws.
  struct TRelease {
    TQxHostThread* T;
    ~TRelease() { T->Release(); }
  } release{thread};
  if (!DoTrigger(thread)) return nullptr;
  FLastActivity.store(Now(), std::memory_order_release);
  // The work carries its execution's state to the host thread.
  const TQxThreadExecuteEvent work([this, State](TObject* Sender, const IQxParamsPtr& Params) {
    // BeginWork has to come first, on the host thread: ThreadedExecute asks ExecutionOf for this
    // thread's execution to see whether it was cancelled. The captured shared pointer keeps the
    // state alive as long as the work event exists.
    FCore->BeginWork(*State);
    ThreadedExecute(Sender, Params);
  });
  // Work that returns is followed by AfterExecute, an Exception by HandleException, and both end
  // in FinishWork. ThreadedExecute calls FinishWork itself just for exceptions that reach neither.
  thread->Execute(this, Bind(this, &TQxCustomThreadedAction::AfterExecute), work,
                  Bind(this, &TQxCustomThreadedAction::HandleException), Args);
  return thread;
}

bool TQxCustomThreadedAction::DoTrigger(TQxHostThread*) { return true; }

// With a Fanout of 2 and two executions inside ThreadedExecute, 2 >= 2 refuses a third. The count
// falls as soon as the work ends, so completion handling does not hold a slot.
bool TQxCustomThreadedAction::CouldExecute() {
  if (FActiveCount.load(std::memory_order_acquire) >= int(GetFanout())) return false;
  // A shared pool can be full with the work of other actions, so it is asked as well. The own pool
  // carries the action's Fanout, which was checked above.
  if (GetCategoryThreadPool()) {
    TQxThreadPool* pool = GetThreadPool();
    return pool && pool->CouldExecute();
  }
  return true;
}

void TQxCustomThreadedAction::FinishWork() noexcept {
  // t_Running is cleared right after this test, so a second call on the same thread returns here
  // and FInFlight falls once for each rise.
  if (t_Running != this) return;
  t_Running = nullptr;
  if (TExecutionState* s = ExecutionOf(FCore)) FCore->EndWork(*s);
  // Must remain the last access to a member. At zero, BeforeDestruction may go on in another
  // thread and the action may be freed, so EndWork runs earlier and the call below is a free
  // function.
  FInFlight.fetch_sub(1, std::memory_order_acq_rel);
  qx::internal::AfterWorkFinished();
}

void TQxCustomThreadedAction::ThreadedExecute(TObject*, const IQxParamsPtr& Params) {
  // Raised before anything else, so that destruction waits from here on. FActiveCount covers the
  // work alone and serves the Fanout limit; FInFlight also spans the completion or exception
  // handling.
  FInFlight.fetch_add(1, std::memory_order_acq_rel);
  t_Running = this;
  FLastActivity.store(Now(), std::memory_order_release);
  FActiveCount.fetch_add(1, std::memory_order_acq_rel);
  // Declared inside the try block, so its destructor runs before a catch clause calls FinishWork.
  // In the other order it could write to an action that has already been freed.
  struct TEnd {
    TQxCustomThreadedAction* A;
    ~TEnd() {
      A->FLastActivity.store(Now(), std::memory_order_release);
      A->FActiveCount.fetch_sub(1, std::memory_order_acq_rel);
    }
  };
  try {
    TEnd end{this};
    // Cancelled before it began: the work is skipped.
    const TExecutionState* s = ExecutionOf(FCore);
    if (Assigned(FOnExecute) && !(s && s->Cancelled())) FOnExecute(this, Params);
  } catch (const EQxThreadTerminated&) {
    FinishWork();  // the pool passes termination through: no handler runs after it
    throw;
  } catch (const Exception&) {
    throw;  // HandleException finishes it
  } catch (...) {
    FinishWork();  // not an Exception: the pool reports it without a handler
    throw;
  }
}

void TQxCustomThreadedAction::AfterExecute(TObject* Sender) {
  // Locals are destroyed in reverse order: TSignal first, then TFinish. The caller is thus
  // signalled while the action still counts as in flight, on the early return too.
  struct TFinish {
    TQxCustomThreadedAction* A;
    ~TFinish() { A->FinishWork(); }
  } finish{this};
  TQxHostThread* caller = As<TQxHostThread>(Sender);
  TQxHostThread* self = HostThread();
  struct TSignal {
    TQxHostThread* Self;
    TQxHostThread* Caller;
    ~TSignal() {
      // Reached also without an OnAfterExecute handler and for a cancelled execution, so the
      // caller still learns that the work has ended.
      if (Self->HasResultParams()) Self->GetResultParams()->Signal(Caller);
    }
  } signal{self, caller};
  if (!Assigned(FOnAfterExecute)) return;
  if (TExecutionState* s = ExecutionOf(FCore)) {
    if (!s->Cancelled())
      FNotifier->NotifyResultParams(this, FCore->Guard(*s, FOnAfterExecute), IQxParamsPtr(self->GetResultParams()));
  } else {
    FNotifier->NotifyResultParams(this, FOnAfterExecute, IQxParamsPtr(self->GetResultParams()));
  }
}

void TQxCustomThreadedAction::HandleException(TObject* Sender, Exception& E, bool& Handled) {
  struct TFinish {
    TQxCustomThreadedAction* A;
    ~TFinish() { A->FinishWork(); }
  } finish{this};
  TExecutionState* s = ExecutionOf(FCore);
  if (s && s->Cancelled()) {
    Handled = true;  // a cancelled execution's exceptions are dropped
    return;
  }
  if (Assigned(FOnException)) FOnException(Sender, E, Handled);
  // The list is asked when the action's handler is missing or has left Handled false, and its
  // answer replaces that value.
  if (!Handled)
    if (TQxCustomThreadedActionList* list = GetActionList()) Handled = list->HandleException(Sender, E);
  // Still unhandled: shown on the main thread as the pool would show it, unless the execution is
  // cancelled by then. It travels with the action's notifications and results, posted once the
  // host thread has left the pool's handler.
  if (!Handled && s)
    if (std::exception_ptr e = std::current_exception()) {
      // Marking the held exception as handled keeps the pool from reporting it too. With no
      // execution on this thread, or no current exception, Handled stays false and the pool deals
      // with it.
      qx::internal::HoldReport(*s, std::move(e));
      Handled = true;
    }
}

void TQxCustomThreadedAction::Notify(const std::string& FormatStr, TQxConstArray Args,
                                     TQxNotifyQueueStrategy Strategy) {
  // Shutdown clears OnNotify before it ends the pool: the check must not depend on a handler.
  TQxCustomNotifier::CheckTerminated();
  if (TExecutionState* s = ExecutionOf(FCore)) {
    NotifyGuarded(*s, FormatStr, Args, Strategy);
    return;
  }
  if (Assigned(GetOnNotify())) {
    FNotifier->Notify(this, FormatStr, Args, Strategy);
  } else if (TQxCustomThreadedActionList* list = GetActionList()) {
    // The sender remains this action, so a handler shared by the whole list can tell who sent the
    // notification.
    list->Notify(this, FormatStr, Args, Strategy);
  }
}

void TQxCustomThreadedAction::NotifyGuarded(TExecutionState& State, const std::string& FormatStr,
                                            TQxConstArray Args, TQxNotifyQueueStrategy Strategy) {
  if (State.Cancelled()) return;
  if (Assigned(GetOnNotify())) {
    FNotifier->NotifyTo(this, FCore->Guard(State, Bind(this, &TQxCustomThreadedAction::DoNotify)),
                        FormatStr, Args, Strategy);
  } else if (TQxCustomThreadedActionList* list = GetActionList()) {
    // Uses the list's notifier directly and not list->Notify, because the list's handler has to be
    // wrapped in this execution's guard first.
    if (Assigned(list->GetOnNotify()))
      list->FNotifier->NotifyTo(this, FCore->Guard(State, Bind(list, &TQxCustomThreadedActionList::DoNotify)),
                                FormatStr, Args, Strategy);
  }
}

void TQxCustomThreadedAction::DoNotify(TObject* Sender, const IQxNotifyParamsPtr& Params) {
  // Calls a copy taken under FEventLock after the lock is released, so a handler may itself set
  // OnNotify.
  const TQxThreadNotifyEvent handler = GetOnNotify();
  if (Assigned(handler)) handler(Sender, Params);
}

TQxThreadNotifyEvent TQxCustomThreadedAction::GetOnNotify() const {
  std::scoped_lock lock(FEventLock);
  return FOnNotify;
}

void TQxCustomThreadedAction::SetOnNotify(const TQxThreadNotifyEvent& Value) {
  std::scoped_lock lock(FEventLock);
  FOnNotify = Value;
}

void TQxCustomThreadedAction::SetOnException(const TQxThreadExceptionEvent& Value) {
  FOnException = Value;
  // Reads the field and not GetThreadPool, which would create a pool just to set its handler. A
  // pool made later copies FOnException on creation.
  if (TQxThreadPool* pool = FThreadPool.load(std::memory_order_acquire)) pool->SetOnException(Value);
}

// Can run twice, when the owner is removed and again from BeforeDestruction; the second run finds
// no pool. It ends the own pool alone, since a category pool also serves other actions.
void TQxCustomThreadedAction::Shutdown() {
  FCore->Close();
  SetEnabled(false);
  SetOnNotify(nullptr);
  DestroyOwnPool();
}

void TQxCustomThreadedAction::DestroyOwnPool() {
  // The exchange hands the pointer to one caller, so the pool is freed once, and the field is
  // already null when the pool's removal is notified.
  TQxThreadPool* pool = FThreadPool.exchange(nullptr, std::memory_order_acq_rel);
  if (pool) pool->Free();
}

TQxCustomThreadedActionList* TQxCustomThreadedAction::GetActionList() const {
  return As<TQxCustomThreadedActionList>(static_cast<TComponent*>(Parent()));
}

void TQxCustomThreadedAction::SetActionList(TQxCustomThreadedActionList* Value) {
  if (Value != GetActionList()) {
    // Done while the old list is still the parent, so that the old category can release its
    // threads if this was its last action.
    SetCategory(std::string());
    // SetCategory returns early when the category is already empty and leaves the cached object in
    // place, so the old list's default category is dropped here.
    if (Parent()) FCategoryObj = nullptr;
    if (Value && FCategoryThreadPool) DestroyOwnPool();
  }
  SetParent(Value);
}

TQxThreadPool* TQxCustomThreadedAction::GetThreadPool() {
  if (GetCategoryThreadPool()) {
    if (ComponentState().Contains(csDesigning)) return nullptr;
    TQxCategory* category = GetCategoryObj();
    return category ? category->GetThreadPool() : nullptr;
  }
  if (TQxThreadPool* pool = FThreadPool.load(std::memory_order_acquire)) return pool;
  // The pool is stored in FThreadPool after its setup has succeeded; if a setter throws, it is
  // freed and the field stays null.
  auto* pool = New<TQxThreadPool>(this);
  try {
    pool->SetSubComponent(true);
    pool->FreeNotification(this);
    pool->SetName(Format("%sThreadPool", {pool->Name()}));
    pool->SetFanout(FFanout.load(std::memory_order_acquire));
    pool->SetOnException(FOnException);
  } catch (...) {
    pool->Free();
    throw;
  }
  FThreadPool.store(pool, std::memory_order_release);
  return pool;
}

TQxCategory* TQxCustomThreadedAction::GetCategoryObj() {
  if (!FCategoryObj)
    if (TQxCustomThreadedActionList* list = GetActionList()) FCategoryObj = list->GetCategory(FCategory);
  return FCategoryObj;
}

void TQxCustomThreadedAction::SetCategory(const std::string& Value) {
  if (SameCategory(Value, FCategory)) return;
  FCategoryObj = nullptr;
  if (TQxCustomThreadedActionList* list = GetActionList()) {
    // Called for its exception alone: an unknown name throws before FCategory changes or threads
    // are released.
    list->GetCategory(Value);
    // Has to run before FCategory is overwritten, because the sweep finds the category being left
    // by that name.
    list->SweepCategories(this);
    FCategory = Value;
    list->Change();
  } else {
    FCategory = Value;
  }
}

bool TQxCustomThreadedAction::GetCategoryThreadPool() const {
  // The setting alone is not enough: outside a list the action keeps using its own pool.
  return FCategoryThreadPool && Parent() && dynamic_cast<TQxCustomThreadedActionList*>(Parent());
}

void TQxCustomThreadedAction::SetCategoryThreadPool(bool Value) {
  if (Value == FCategoryThreadPool) return;
  FCategoryThreadPool = Value;
  if (Value && GetActionList()) DestroyOwnPool();
}

void TQxCustomThreadedAction::SetEnabled(bool Value) { FEnabled.store(Value, std::memory_order_release); }

TQxFanout TQxCustomThreadedAction::GetFanout() {
  if (GetCategoryThreadPool()) return FFanout.load(std::memory_order_acquire);
  TQxThreadPool* pool = GetThreadPool();
  return pool ? pool->GetFanout() : FFanout.load(std::memory_order_acquire);
}

void TQxCustomThreadedAction::SetFanout(TQxFanout Value) {
  // Kept even with a category pool, where it is the action's own limit within the shared pool and
  // not the size of that pool.
  FFanout.store(Value, std::memory_order_release);
  if (!GetCategoryThreadPool())
    if (TQxThreadPool* pool = GetThreadPool()) pool->SetFanout(Value);
}

void TQxCustomThreadedAction::Notification(TComponent* AComponent, TOperation Operation) {
  inherited::Notification(AComponent, Operation);
  if (Operation != opRemove || !AComponent) return;
  if (AComponent == FThreadPool.load(std::memory_order_acquire))
    FThreadPool.store(nullptr, std::memory_order_release);
  if (AComponent == Owner()) {
    if (TQxCustomThreadedActionList* list = GetActionList()) {
      // Holds the list's write side during the shutdown, so threads that read the list under its
      // lock do not meet a half-closed action.
      list->Lock()->BeginWrite();
      struct TEnd {
        TMultiReadExclusiveWriteSynchronizer* L;
        ~TEnd() { L->EndWrite(); }
      } end{list->Lock()};
      Shutdown();
    } else {
      Shutdown();
    }
  }
}

void TQxCustomThreadedAction::ReadState(TReader* Reader) {
  inherited::ReadState(Reader);
  // A pool made while the settings were read, before the action knew its list, is not used.
  if (GetCategoryThreadPool()) DestroyOwnPool();
}

// ---------------------------------------------------------------------------------------------

TQxThreadedActionList* TQxThreadedAction::GetActionList() const {
  return As<TQxThreadedActionList>(static_cast<TComponent*>(Parent()));
}

void TQxThreadedAction::SetActionList(TQxThreadedActionList* Value) {
  TQxCustomThreadedAction::SetActionList(Value);
}

QX_PUBLISHED(TQxThreadedAction) {
  P.Str("Category", &TQxThreadedAction::GetCategory, &TQxThreadedAction::SetCategory)
      .Stored(&TQxThreadedAction::IsCategoryStored);
  P.Bool("CategoryThreadPool", &TQxThreadedAction::GetCategoryThreadPool,
         &TQxThreadedAction::SetCategoryThreadPool)
      .Default(false);
  P.Bool("Enabled", &TQxThreadedAction::GetEnabled, &TQxThreadedAction::SetEnabled).Default(true);
  P.Int("Fanout", &TQxThreadedAction::GetFanout, &TQxThreadedAction::SetFanout, QX_TYPE_INFO(TQxFanout))
      .Default(1);
  P.Int("Index", &TQxThreadedAction::GetIndex, &TQxThreadedAction::SetIndex).Stored(false);
  P.Event("OnAfterExecute", &TQxThreadedAction::OnAfterExecute, &TQxThreadedAction::SetOnAfterExecute);
  P.Event("OnException", &TQxThreadedAction::OnException, &TQxThreadedAction::SetOnException);
  P.Event("OnExecute", &TQxThreadedAction::OnExecute, &TQxThreadedAction::SetOnExecute);
  P.Event("OnNotify", &TQxThreadedAction::GetOnNotify, &TQxThreadedAction::SetOnNotify);
  P.Int("QueueDepth", &TQxThreadedAction::GetQueueDepth, &TQxThreadedAction::SetQueueDepth,
        QX_TYPE_INFO(TQxNotifyQueueDepth))
      .Default(10);
  // The default repeats the qsWait set in the constructor. A value equal to its default is left
  // out of the stream, so the two must change together.
  P.Enum("QueueStrategy", &TQxThreadedAction::GetQueueStrategy, &TQxThreadedAction::SetQueueStrategy)
      .Default(qsWait);
  P.Object("ThreadPool", &TQxThreadedAction::GetThreadPool);
}

}  // namespace qx
