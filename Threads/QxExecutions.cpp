// Execution handles, queued work and cancellation of threaded actions.
//
// Every execution has a state, made when it is submitted. Queued ones wait in their action's core
// and are started by a pump: on the submitting thread when there is room at once, and otherwise
// by a host thread that has just become idle. A host thread cannot start work while it still runs
// the work that is ending, so a finished execution queues an APC to its own thread, which runs in
// the idle loop's alertable sleep: by then the thread is reservable again. A queue that finds no
// room registers as stalled, and an idle thread pumps every stalled queue: so work queued on a
// category pool also starts when another action's execution on that pool ends.
//
// Cancellation marks the state (or, for CancelAll, raises the core's epoch past it) under the
// core's delivery lock, which every main-thread delivery of the action's executions holds while
// it checks the mark and runs its handler.
#include "Platform/Format.h"
#include "Threads/QxExecutionsInternal.h"
#include "Threads/QxThreadsInternal.h"

#include <algorithm>
#include <cstdio>

using namespace qx::win;

namespace qx {

namespace internal {

thread_local TExecutionState* t_Execution = nullptr;

namespace {

// Cores that ever queued work and are alive: while there are any, finished executions make their
// thread look for stalled queues when idle.
constinit std::atomic<std::int32_t> g_QueueUsers{0};

// Queues that found no room. Never freed: reachable for the
// life of the process, and empty whenever nothing is queued.
struct TStalled {
  std::mutex Lock;
  std::vector<std::weak_ptr<TActionCore>> Cores;
};
TStalled& Stalled() {
  static TStalled* s = new TStalled;
  return *s;
}

thread_local bool t_IdleCheckQueued = false;

struct TPendingReport {
  std::shared_ptr<TExecutionState> State;
  std::exception_ptr Error;
};
thread_local std::vector<TPendingReport> t_Reports;

// The idle check: runs in the host thread's alertable sleeps. Inside work (a library wait of the
// work) it leaves the check to the end of that work.
void IdleCheckAPC(ULONG_PTR) {
  t_IgnoredAPC = true;
  t_IdleCheckQueued = false;
  std::vector<TPendingReport> reports;
  reports.swap(t_Reports);
  for (TPendingReport& r : reports) {
    try {
      r.State->Core->PostReport(*r.State, std::move(r.Error));
    } catch (...) {
      // The notifier refused it (the thread is being terminated): nothing left to show it with.
    }
  }
  reports.clear();
  if (HostThread()->State().Contains(tsExecute)) return;
  std::vector<std::weak_ptr<TActionCore>> cores;
  {
    TStalled& s = Stalled();
    std::scoped_lock lock(s.Lock);
    cores.swap(s.Cores);
  }
  for (const std::weak_ptr<TActionCore>& w : cores)
    if (std::shared_ptr<TActionCore> core = w.lock()) core->Pump();
}

// Ends the library wait of the work running here when that work has been cancelled.
void CancelAPC(ULONG_PTR) {
  TExecutionState* s = t_Execution;
  TQxHostThread* self = HostThread();
  if (s && s->Cancelled() && !self->HasAPCHandler())
    self->SetAPCHandler(IQxAPCHandlerPtr(static_cast<IQxAPCHandler*>(New<TQxSignalAPC>())));
  else
    t_IgnoredAPC = true;
}

}  // namespace

void HoldReport(TExecutionState& State, std::exception_ptr E) {
  t_Reports.push_back({State.shared_from_this(), std::move(E)});
}

void AfterWorkFinished() noexcept {
  if ((g_QueueUsers.load(std::memory_order_acquire) == 0 && t_Reports.empty()) || t_IdleCheckQueued) return;
  t_IdleCheckQueued = true;
  HostThread()->QueueAPC(&IdleCheckAPC, ULONG_PTR(0));
}

bool TExecutionState::Cancelled() const noexcept {
  return CancelFlag.load(std::memory_order_acquire) ||
         Epoch < Core->CancelEpoch.load(std::memory_order_acquire);
}

TActionCore::~TActionCore() {
  if (Queued.load(std::memory_order_acquire)) g_QueueUsers.fetch_sub(1, std::memory_order_acq_rel);
}

std::shared_ptr<TExecutionState> TActionCore::NewState() {
  return std::make_shared<TExecutionState>(shared_from_this(), CancelEpoch.load(std::memory_order_acquire));
}

void TActionCore::Pump(bool Retry) noexcept {
  std::unique_lock lock(Lock);
  if (Pumping) {
    Again = true;
    return;
  }
  Pumping = true;
  bool stalled = false;
  do {
    Again = false;
    while (!Closed && !Queue.empty()) {
      std::shared_ptr<TExecutionState> next = Queue.front();
      TQxCustomThreadedAction* action = Action;
      lock.unlock();
      auto result = TQxCustomThreadedAction::TQueuedStart::Dropped;
      std::exception_ptr failure;
      try {
        result = action->StartQueued(next);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (result == TQxCustomThreadedAction::TQueuedStart::NoRoom && !failure) {
        stalled = true;
        break;
      }
      // Started, dropped or failed: it leaves the queue (a Cancel may have taken it out already).
      if (auto it = std::find(Queue.begin(), Queue.end(), next); it != Queue.end()) Queue.erase(it);
      if (result != TQxCustomThreadedAction::TQueuedStart::Started) next->EndFlag.store(true, std::memory_order_release);
      if (failure) {
        lock.unlock();
        NotifyException(failure);
        lock.lock();
      }
    }
  } while (Again);
  Pumping = false;
  lock.unlock();
  PumpDone.notify_all();
  if (!stalled) return;
  {
    TStalled& st = Stalled();
    std::scoped_lock slock(st.Lock);
    const bool known = std::any_of(st.Cores.begin(), st.Cores.end(), [this](const auto& w) {
      return !w.owner_before(weak_from_this()) && !weak_from_this().owner_before(w);
    });
    if (!known) st.Cores.push_back(weak_from_this());
  }
  // An execution that ended between the failed start and the registration looked for stalled
  // queues too early: look once more, now that this queue is registered.
  if (Retry) Pump(false);
}

void TActionCore::Close() {
  std::deque<std::shared_ptr<TExecutionState>> dropped;
  {
    std::unique_lock lock(Lock);
    Closed = true;
    PumpDone.wait(lock, [this] { return !Pumping; });
    dropped.swap(Queue);
  }
  for (const auto& s : dropped) s->EndFlag.store(true, std::memory_order_release);
}

void TActionCore::Cancel(TExecutionState& State) {
  {
    std::scoped_lock delivery(Delivery);
    State.CancelFlag.store(true, std::memory_order_release);
  }
  std::scoped_lock lock(Lock);
  if (auto it = std::find_if(Queue.begin(), Queue.end(), [&](const auto& s) { return s.get() == &State; });
      it != Queue.end()) {
    Queue.erase(it);
    State.EndFlag.store(true, std::memory_order_release);
  }
  if (State.Thread) State.Thread->QueueAPC(&CancelAPC, ULONG_PTR(0));
}

void TActionCore::CancelAll() {
  {
    std::scoped_lock delivery(Delivery);
    CancelEpoch.fetch_add(1, std::memory_order_acq_rel);
  }
  std::scoped_lock lock(Lock);
  for (const auto& s : Queue) s->EndFlag.store(true, std::memory_order_release);
  Queue.clear();
  for (TExecutionState* s : Running) s->Thread->QueueAPC(&CancelAPC, ULONG_PTR(0));
}

void TActionCore::BeginWork(TExecutionState& State) {
  std::scoped_lock lock(Lock);
  State.Thread = HostThread();
  Running.push_back(&State);
  t_Execution = &State;
}

void TActionCore::EndWork(TExecutionState& State) {
  {
    std::scoped_lock lock(Lock);
    State.Thread = nullptr;
    if (auto it = std::find(Running.begin(), Running.end(), &State); it != Running.end()) Running.erase(it);
  }
  State.EndFlag.store(true, std::memory_order_release);
  if (t_Execution == &State) t_Execution = nullptr;
}

void TActionCore::PostReport(TExecutionState& State, std::exception_ptr E) {
  if (State.Cancelled()) return;
  // Shown inside the guarded delivery (not rethrown to the delivery's own report, which would run
  // after the guard has let go), as the notifier thread shows exception reports.
  const TQxThreadNotifyEvent report([e = std::move(E)](TObject*, const IQxNotifyParamsPtr&) {
    if (Application)
      Application->HandleException(g_NotifierThread.load(std::memory_order_acquire), e);
    else
      std::fprintf(stderr, "%s: %s\n", ExceptionClassName(e).c_str(), ExceptionMessage(e).c_str());
  });
  IQxParamsPtr carrier(static_cast<IQxParams*>(
      New<TQxNotifyProxy>(nullptr, TQxThreadNotifyEvent(), std::string(), TQxConstArray(), false)));
  std::scoped_lock lock(Lock);  // the action cannot go meanwhile
  if (Action) Action->FNotifier->NotifyResultParams(Action, Guard(State, report), carrier);
}

TQxThreadNotifyEvent TActionCore::Guard(TExecutionState& State, const TQxThreadNotifyEvent& Handler) {
  return TQxThreadNotifyEvent(
      [state = State.shared_from_this(), Handler](TObject* Sender, const IQxNotifyParamsPtr& Params) {
        state->Core->Deliver(*state, [&] { Handler(Sender, Params); });
      });
}

}  // namespace internal

using namespace qx::internal;

// ---------------------------------------------------------------------------------------------
// Handles

TQxExecution::TQxExecution(std::shared_ptr<TExecutionState> State) noexcept : FState(std::move(State)) {}

void TQxExecution::Cancel() const {
  if (FState) FState->Core->Cancel(*FState);
}

bool TQxExecution::Cancelled() const noexcept { return FState && FState->Cancelled(); }

bool TQxExecution::Ended() const noexcept { return FState && FState->EndFlag.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------------------------
// The action's side

TQxExecution TQxCustomThreadedAction::Start(TQxConstArray Args) {
  std::shared_ptr<TExecutionState> state = FCore->NewState();
  return Launch(Args, state, true) ? TQxExecution(std::move(state)) : TQxExecution();
}

TQxExecution TQxCustomThreadedAction::ExecuteQueued(TQxConstArray Args) {
  // What Execute refuses or raises before it would look for a host thread.
  if (TQxCustomThreadedActionList* list = GetActionList(); list && !list->GetEnabled()) return {};
  if (!GetEnabled() || !Assigned(FOnExecute)) return {};
  if (!GetThreadPool()) return {};
  std::shared_ptr<TExecutionState> state = FCore->NewState();
  state->Args = TQxParams::Create(Args);
  {
    std::scoped_lock lock(FCore->Lock);
    if (FCore->Closed) return {};
    if (FCore->Queue.size() >= FCore->Limit)
      throw EQxThreadBusy(Format("ExecuteQueued: the queue of %s is full (%d executions waiting)",
                                 {Name(), int(FCore->Limit)}));
    if (!FCore->Queued.exchange(true, std::memory_order_acq_rel))
      g_QueueUsers.fetch_add(1, std::memory_order_acq_rel);
    FCore->Queue.push_back(state);
    // Behind others it cannot start first; whoever left them waiting (a pump that found no room
    // and registered the queue as stalled, or a pump still running) looks at it.
    if (FCore->Queue.size() > 1) return TQxExecution(std::move(state));
  }
  FCore->Pump();
  return TQxExecution(std::move(state));
}

TQxCustomThreadedAction::TQueuedStart TQxCustomThreadedAction::StartQueued(
    const std::shared_ptr<TExecutionState>& State) {
  if (State->Cancelled()) return TQueuedStart::Dropped;
  if (TQxCustomThreadedActionList* list = GetActionList(); list && !list->GetEnabled())
    return TQueuedStart::Dropped;
  if (!GetEnabled() || !Assigned(FOnExecute)) return TQueuedStart::Dropped;
  if (!CouldExecute()) return TQueuedStart::NoRoom;
  IQxParamsPtr args = State->Args;
  if (!Launch(args->AsArrayOfConst(0), State, false)) return TQueuedStart::NoRoom;
  State->Args = nullptr;
  return TQueuedStart::Started;
}

int TQxCustomThreadedAction::QueuedCount() const {
  std::scoped_lock lock(FCore->Lock);
  return int(FCore->Queue.size());
}

int TQxCustomThreadedAction::QueueLimit() const {
  std::scoped_lock lock(FCore->Lock);
  return int(FCore->Limit);
}

void TQxCustomThreadedAction::SetQueueLimit(int Value) {
  if (Value < 1 || Value > 1'000'000)
    throw EArgumentException(Format("QueueLimit must be between 1 and 1000000, not %d", {Value}));
  std::scoped_lock lock(FCore->Lock);
  FCore->Limit = std::size_t(Value);
}

void TQxCustomThreadedAction::CancelAll() { FCore->CancelAll(); }

bool TQxCustomThreadedAction::Cancelled() const noexcept {
  const TExecutionState* s = t_Execution;
  return s && s->Core == FCore && s->Cancelled();
}

TQxExecution TQxCustomThreadedAction::CurrentExecution() {
  TExecutionState* s = t_Execution;
  return s ? TQxExecution(s->shared_from_this()) : TQxExecution();
}

}  // namespace qx
