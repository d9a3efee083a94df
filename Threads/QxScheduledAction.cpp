// Scheduled actions and scheduled action lists: one check per action and one pass per list, run
// by the scheduler's loop.
//
// The pending mark and the last-activity time are single atomic words, so no reader sees a torn
// value. Disabling an action and changing a scheme take the write side of the list's lock and
// therefore never land in the middle of a pass over that list: a mark cleared by disabling cannot
// be set again by a check that had already seen the action enabled. The last-activity time is
// only ever moved forward by this unit, so a slow check never overwrites a later time stored by
// the action's work.
#include "Threads/QxScheduler.h"

#include <algorithm>
#include <exception>
#include <typeinfo>
#include <utility>

using namespace qx::win;

namespace qx {

namespace {

// Holds the write side of a list's lock (nothing for an action outside any list).
class TWriteGuard {
 public:
  explicit TWriteGuard(TQxCustomThreadedActionList* List) : FLock(List ? List->Lock() : nullptr) {
    if (FLock) FLock->BeginWrite();
  }
  ~TWriteGuard() {
    if (FLock) FLock->EndWrite();
  }
  TWriteGuard(const TWriteGuard&) = delete;
  TWriteGuard& operator=(const TWriteGuard&) = delete;

 private:
  TMultiReadExclusiveWriteSynchronizer* FLock;
};

TQxCustomThreadedActionList* ParentList(const TQxCustomChild* Child) {
  return dynamic_cast<TQxCustomThreadedActionList*>(static_cast<TComponent*>(Child->Parent()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Scheduled action

TQxScheduledAction::TQxScheduledAction(TComponent* AOwner) : TQxCustomThreadedAction(AOwner) {}

TQxScheduledAction::~TQxScheduledAction() = default;

void TQxScheduledAction::AfterConstruction() {
  inherited::AfterConstruction();
  // The pool is a component owned by the action; making it on the scheduler's thread would change
  // the action's component list under the main thread.
  GetThreadPool();
}

TQxScheduledActionList* TQxScheduledAction::GetActionList() const {
  return As<TQxScheduledActionList>(static_cast<TComponent*>(Parent()));
}

void TQxScheduledAction::SetActionList(TQxScheduledActionList* Value) {
  TQxCustomThreadedAction::SetActionList(Value);
}

TQxCustomScheduleScheme* TQxScheduledAction::GetScheme() const {
  if (TQxCustomScheduleScheme* own = FScheme.load(std::memory_order_acquire)) return own;
  // The designer shows and streams only the action's own choice.
  if (ComponentState().Contains(csDesigning)) return nullptr;
  if (auto* list = dynamic_cast<TQxScheduledActionList*>(static_cast<TComponent*>(Parent())))
    return list->GetScheme();
  return nullptr;
}

void TQxScheduledAction::SetScheme(TQxCustomScheduleScheme* Value) {
  TQxCustomScheduleScheme* old = FScheme.load(std::memory_order_acquire);
  if (Value == old) return;
  {
    const TWriteGuard guard(ParentList(this));
    FScheme.store(Value, std::memory_order_release);
  }
  internal::WakeScheduler();
  if (old) old->RemoveFreeNotification(this);
  if (Value) Value->FreeNotification(this);
}

void TQxScheduledAction::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent &&
      AComponent == FScheme.load(std::memory_order_acquire)) {
    const TWriteGuard guard(ParentList(this));
    FScheme.store(nullptr, std::memory_order_release);
  }
  inherited::Notification(AComponent, Operation);
}

void TQxScheduledAction::SetEnabled(bool Value) {
  if (Value == GetEnabled()) return;
  {
    const TWriteGuard guard(ParentList(this));
    if (!Value) FTriggered.store(false, std::memory_order_release);
    inherited::SetEnabled(Value);
  }
  if (Value) internal::WakeScheduler();
}

void TQxScheduledAction::SetTriggered(bool Value) noexcept {
  if (!Value) {
    FTriggered.store(false, std::memory_order_release);
    return;
  }
  TQxCustomThreadedActionList* list = ParentList(this);
  const bool marked = list && list->GetEnabled();
  FTriggered.store(marked, std::memory_order_release);
  // The mark concerns this action alone: its list's next pass looks at it without looking at all.
  if (auto* scheduled = dynamic_cast<TQxScheduledActionList*>(list); scheduled && marked)
    scheduled->Marked(this);
  else
    internal::WakeScheduler();
}

bool TQxScheduledAction::AskScheme(TQxCustomScheduleScheme* Scheme, TDateTime Previous, TDateTime Current) {
  // The library's own scheme is asked step by step, exactly as its Triggered does, so that the
  // time it would first answer true is known. Any other scheme is asked as it is, every pass.
  if (typeid(*Scheme) != typeid(TQxScheduleScheme)) return Scheme->Triggered(Previous, Current);
  const auto* scheme = static_cast<const TQxScheduleScheme*>(Scheme);
  const TDateTime earliest = IncMilliSecond(Previous, scheme->GetMinInterval());
  if (earliest > Current) {
    FNextCheck = earliest;
    return false;
  }
  const TDateTime next = scheme->NextTrigger(Previous);
  if (next <= Current) return true;
  FNextCheck = next;
  return false;
}

void TQxScheduledAction::TouchLastActivity() noexcept {
  const TDateTime now = Now();
  TDateTime seen = FLastActivity.load(std::memory_order_acquire);
  while (seen < now && !FLastActivity.compare_exchange_weak(seen, now, std::memory_order_acq_rel)) {
  }
}

void TQxScheduledAction::CheckTrigger(TDateTime DateTime, TQxHostThread*) {
  FNextCheck = internal::CheckNextPass;
  if (!GetEnabled()) {
    FNextCheck = internal::NoCheckDue;
    return;
  }
  try {
    // At the fanout limit the scheme is not even asked, and the points that pass are not made up.
    if (!CouldExecute()) return;
    TQxCustomScheduleScheme* scheme = GetScheme();
    if (!scheme) {
      FNextCheck = internal::NoCheckDue;
      return;
    }
    // A new action counts its schedule from its first check, not from the cycle's start.
    if (FLastActivity.load(std::memory_order_acquire) == 0) {
      TDateTime unset = 0;
      FLastActivity.compare_exchange_strong(unset, Now(), std::memory_order_acq_rel);
    }
    if (!FTriggered.load(std::memory_order_acquire)) {
      if (!AskScheme(scheme, FLastActivity.load(std::memory_order_acquire), DateTime)) return;
      FTriggered.store(true, std::memory_order_release);
    }
    // Without a free host thread or an OnExecute handler nothing starts and the mark stays.
    DoExecute(TQxConstArray());
  } catch (const EQxThreadTerminated&) {
    throw;  // the scheduler's own thread is ending
  } catch (Exception& E) {
    bool handled = false;
    HandleException(this, E, handled);
    if (!handled) NotifyException(std::current_exception());
  }
}

bool TQxScheduledAction::DoTrigger(TQxHostThread* HostThread) {
  bool result = true;
  FTriggered.store(false, std::memory_order_release);
  if (Assigned(FOnTrigger)) {
    // A veto consumes the trigger: the schedule goes on from now.
    TouchLastActivity();
    FOnTrigger(this, HostThread, result);
  }
  return result;
}

QX_PUBLISHED(TQxScheduledAction) {
  P.Str("Category", &TQxScheduledAction::GetCategory, &TQxScheduledAction::SetCategory)
      .Stored(&TQxScheduledAction::IsCategoryStored);
  P.Bool("CategoryThreadPool", &TQxScheduledAction::GetCategoryThreadPool,
         [](TQxScheduledAction* a, bool v) {
           a->SetCategoryThreadPool(v);
           if (!v) a->GetThreadPool();  // a fresh own pool, made here and not by the scheduler
         })
      .Default(false);
  P.Bool("Enabled", &TQxScheduledAction::GetEnabled, &TQxScheduledAction::SetEnabled).Default(true);
  P.Int("Fanout", &TQxScheduledAction::GetFanout, &TQxScheduledAction::SetFanout,
        QX_TYPE_INFO(TQxFanout))
      .Default(1);
  P.Event("OnAfterExecute", &TQxScheduledAction::OnAfterExecute, &TQxScheduledAction::SetOnAfterExecute);
  P.Event("OnException", &TQxScheduledAction::OnException,
          &TQxScheduledAction::SetOnException);
  P.Event("OnExecute", &TQxScheduledAction::OnExecute, &TQxScheduledAction::SetOnExecute);
  P.Event("OnNotify", &TQxScheduledAction::GetOnNotify, &TQxScheduledAction::SetOnNotify);
  P.Event("OnTrigger", &TQxScheduledAction::OnTrigger, &TQxScheduledAction::SetOnTrigger);
  P.Int("QueueDepth", &TQxScheduledAction::GetQueueDepth, &TQxScheduledAction::SetQueueDepth,
        QX_TYPE_INFO(TQxNotifyQueueDepth))
      .Default(10);
  P.Enum("QueueStrategy", &TQxScheduledAction::GetQueueStrategy,
         &TQxScheduledAction::SetQueueStrategy)
      .Default(qsWait);
  // The own choice only (nil when the action follows its list), so that the list's scheme is not
  // written into every action.
  P.Object("Scheme", &TQxScheduledAction::OwnScheme, &TQxScheduledAction::SetScheme);
  P.Object("ThreadPool", &TQxScheduledAction::GetThreadPool);
}

// ---------------------------------------------------------------------------------------------
// Scheduled action list

TQxScheduledActionList::TQxScheduledActionList(TComponent* AOwner)
    : TQxCustomThreadedActionList(AOwner) {
  FMarked.reserve(MarkCapacity);
  FMarkedTaken.reserve(MarkCapacity);
  FEnabled.store(false, std::memory_order_release);
  SetChildClass(TQxScheduledAction::StaticClass());
  if (!ComponentState().Contains(csDesigning)) {
    if (TSchedulerThread* scheduler = SchedulerThread()) {
      scheduler->AddList(this);
      FRegistered = true;
    }
  }
}

TQxScheduledActionList::~TQxScheduledActionList() { Unregister(); }

void TQxScheduledActionList::BeforeDestruction() {
  Unregister();
  inherited::BeforeDestruction();
}

TQxScheduledAction* TQxScheduledActionList::GetAction(int Index) const {
  return As<TQxScheduledAction>(GetChild(Index));
}

void TQxScheduledActionList::SetAction(int Index, TQxScheduledAction* Value) { SetChild(Index, Value); }

void TQxScheduledActionList::SetScheme(TQxCustomScheduleScheme* Value) {
  TQxCustomScheduleScheme* old = FScheme.load(std::memory_order_acquire);
  if (Value == old) return;
  {
    const TWriteGuard guard(this);
    FScheme.store(Value, std::memory_order_release);
  }
  internal::WakeScheduler();
  if (old) old->RemoveFreeNotification(this);
  if (Value) Value->FreeNotification(this);
}

void TQxScheduledActionList::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent &&
      AComponent == FScheme.load(std::memory_order_acquire)) {
    const TWriteGuard guard(this);
    FScheme.store(nullptr, std::memory_order_release);
  }
  inherited::Notification(AComponent, Operation);
}

void TQxScheduledActionList::RemoveChild(TQxCustomChild* Child) {
  // One write section with the inherited removal, so that no pass falls between the two.
  const TWriteGuard guard(this);
  inherited::RemoveChild(Child);
  // The due queue may hold the child: the next pass files every action afresh and never follows
  // the queue's pointers.
  ++FRemovals;
}

void TQxScheduledActionList::Marked(TQxScheduledAction* Action) noexcept {
  bool lost;
  {
    std::lock_guard lock(FMarkLock);
    if (FMarked.size() < MarkCapacity)
      FMarked.push_back(Action);
    else
      FMarksLost = true;
    lost = FMarksLost;
    FMarks.fetch_add(1, std::memory_order_seq_cst);
  }
  // Marks that did not fit: the next pass checks every action, as after any other change.
  if (lost)
    internal::WakeScheduler();
  else
    internal::WakeSchedulerThread();
}

bool TQxScheduledActionList::TakeMarks(std::uint32_t& Count) {
  FMarkedTaken.clear();
  // No mark told since the last take: nothing to lock for. A mark on its way counts itself after
  // this read, which the pass then sees as a change.
  Count = FMarks.load(std::memory_order_seq_cst);
  if (Count == FMarksTaken) return true;
  std::lock_guard lock(FMarkLock);
  FMarkedTaken.swap(FMarked);  // both keep MarkCapacity
  Count = FMarksTaken = FMarks.load(std::memory_order_relaxed);
  return !std::exchange(FMarksLost, false);
}

void TQxScheduledActionList::CheckTriggers(TDateTime DateTime, TQxHostThread* HostThread) {
  FNextCheck = internal::NoCheckDue;
  if (!GetEnabled()) return;
  // Read before anything is looked at: a change after this read wakes the next pass anyway.
  const std::uint64_t epoch = internal::ScheduleEpoch();
  FLock->BeginRead();
  struct TEndRead {
    TMultiReadExclusiveWriteSynchronizer* L;
    ~TEndRead() { L->EndRead(); }
  } endRead{FLock};
  // Written under the write side, which a pass holds off (see RemoveChild).
  const std::uint32_t removals = FRemovals;
  // Taken with their count: a mark told after this is a change the pass sees.
  std::uint32_t marks = 0;
  const bool marksKept = TakeMarks(marks);

  bool failed = false;
  auto check = [&](TQxScheduledAction* Action) {
    try {
      Action->CheckTrigger(DateTime, HostThread);
    } catch (const EQxThreadTerminated&) {
      throw;
    } catch (Exception& E) {
      // Reported again on the next pass, as long as it fails.
      failed = true;
      // Only what the action's own handling let through: an OnException handler that raised.
      bool handled = false;
      std::exception_ptr handlerError;
      try {
        handled = HandleException(this, E);
      } catch (...) {
        handlerError = std::current_exception();
      }
      if (!handled) NotifyException(std::current_exception());
      if (handlerError) NotifyException(handlerError);
    }
  };
  // A handler that ran inside a check (OnTrigger, OnException) may have changed things under the
  // pass: forced a mark, enabled an action, freed one (its write lock lets other writers in too).
  // From then on the pass goes child by child and checks every action, as the plain rule does.
  bool askAll = false;
  auto changed = [&] {
    return internal::ScheduleEpoch() != epoch || FRemovals != removals ||
           FMarks.load(std::memory_order_seq_cst) != marks;
  };
  // Children of another class (moved in by code) are not scheduled.
  auto action = [this](int Index) { return dynamic_cast<TQxScheduledAction*>(GetChild(Index)); };
  auto due = [&](const TQxScheduledAction* Action) {
    return askAll || Action->FCheckedEpoch != epoch || !(DateTime < Action->FNextCheck) ||
           Action->GetTriggered();
  };

  // Where the child-by-child sweeps start; not at all while the queue serves the whole pass.
  int from1 = 0, from2 = 0;
  if (marksKept && FDue.Holds(epoch, removals)) {
    // The marked actions that are children of this list (an action may have moved on since it
    // was marked): only those are followed.
    FExtra.clear();
    for (TComponent* m : FMarkedTaken)
      for (int i = 0; i < GetChildCount(); ++i)
        if (GetChild(i) == m) {
          if (auto* a = action(i)) FExtra.push_back({a->FNextCheck, i, a, &a->FFiling, 0});
          break;
        }
    const std::vector<internal::TDueQueue::TEntry>& taken = FDue.TakeDue(DateTime, FExtra);
    // The queue's positions hold unless a child was moved within the list since it was filled
    // (SetIndex, between passes under the write lock): then every action is filed afresh.
    const int count = GetChildCount();
    bool placed = true;
    for (const auto& e : taken)
      if (e.Index >= count || GetChild(e.Index) != e.Action) {
        placed = false;
        break;
      }
    if (placed) {
      // No other action carries a mark or is due: a mark set since the last pass is among the
      // taken (Marked), and the others' due times lie ahead.
      from1 = from2 = -1;
      for (const auto& e : taken) {
        if (!e.Action->GetTriggered()) continue;
        check(e.Action);
        if (changed()) {
          askAll = true;
          from1 = e.Index + 1;
          from2 = 0;
          break;
        }
      }
      if (from1 < 0)
        for (const auto& e : taken) {
          TQxScheduledAction* a = e.Action;
          if (due(a)) {
            check(a);
            a->FCheckedEpoch = epoch;
            if (changed()) {
              askAll = true;
              from1 = GetChildCount();
              from2 = e.Index + 1;
              break;
            }
          }
          FDue.Put(a, a->FFiling, e.Index, a->FNextCheck);
        }
      if (from1 < 0) {
        FDue.Seal(epoch, removals);
        FNextCheck = failed ? internal::CheckNextPass : FDue.NextCheck();
        return;
      }
    }
  }

  // Child by child: pending actions first, then every action that is due or not known not to be.
  FDue.Clear();
  for (int i = from1; i < GetChildCount(); ++i)
    if (auto* a = action(i); a && a->GetTriggered()) {
      check(a);
      askAll = askAll || changed();
    }
  // The second sweep files every action, also those before from2, which the queue served.
  for (int i = 0; i < GetChildCount(); ++i)
    if (auto* a = action(i)) {
      if (i >= from2 && due(a)) {
        check(a);
        a->FCheckedEpoch = epoch;
        askAll = askAll || changed();
      }
      FDue.Put(a, a->FFiling, i, a->FNextCheck);
    }
  // Sealed with what the pass began with: after a change during the pass the next one goes child
  // by child again.
  FDue.Seal(epoch, removals);
  FNextCheck = failed ? internal::CheckNextPass : FDue.NextCheck();
}

QX_PUBLISHED(TQxScheduledActionList) {
  P.Bool("Enabled", &TQxScheduledActionList::GetEnabled, &TQxScheduledActionList::SetEnabled)
      .Default(false);
  P.Event("OnChange", &TQxScheduledActionList::OnChange, &TQxScheduledActionList::SetOnChange);
  P.Event("OnException", &TQxScheduledActionList::GetOnException,
          &TQxScheduledActionList::SetOnException);
  P.Event("OnNotify", &TQxScheduledActionList::GetOnNotify, &TQxScheduledActionList::SetOnNotify);
  P.Int("QueueDepth", &TQxScheduledActionList::GetQueueDepth,
        &TQxScheduledActionList::SetQueueDepth, QX_TYPE_INFO(TQxNotifyQueueDepth))
      .Default(10);
  P.Enum("QueueStrategy", &TQxScheduledActionList::GetQueueStrategy,
         &TQxScheduledActionList::SetQueueStrategy)
      .Default(qsWait);
  P.Object("Scheme", &TQxScheduledActionList::GetScheme, &TQxScheduledActionList::SetScheme);
}

}  // namespace qx
