// Schedule schemes, scheduled actions and the scheduler loop.
//
// A schedule scheme answers one question: given the time something last happened, when is it due
// next? Time is cut into cycles of a calendar period (second to year, weeks from Monday, months
// and years following the calendar) in local civil time. Within each cycle the scheme lists
// trigger points as millisecond gaps: the first entry is the offset of the first point from the
// cycle's start, each later entry the gap from the point before. The last RepeatLastCount entries
// repeat until the cycle ends, and MinInterval holds a trigger back until enough time has passed
// since the previous one.
//
// A scheduled action is a threaded action that starts itself whenever its scheme (its own, else
// its list's) says a trigger is due. One process-wide scheduler passes over every registered
// scheduled action list about every 5 ms, on a host thread of its own; the work of a triggered
// action runs on a host thread of the action's pool, as for an action started by hand.
//
// Threads. Schemes, lists and actions are made, configured and destroyed on the main thread (or
// any one application thread). The scheduler thread reads schemes and runs OnTrigger handlers
// while it holds the scheduler's list lock and the read side of the list's multi-reader lock: an
// OnTrigger handler must not wait for a thread that is registering or destroying a list, or
// changing that list's Enabled or Scheme.
//
// Locks, outermost first: the scheduler's list of lists -> a list's multi-reader lock (read side
// for a pass; write side for joining and leaving actions, Enabled and scheme changes) -> a pool's
// lock. A list's mark lock stands outside that order: it is held only to file a mark or take the
// marks, and nothing is called under it. A scheme takes no lock: its values are single atomic words and its entries are replaced
// as a whole, so the scheduler may read a scheme while the application changes it.
#pragma once

#include "Platform/Classes.h"
#include "Platform/DateUtils.h"  // MilliSecondOfTheYear and the rest of the date arithmetic
#include "Platform/Events.h"
#include "Threads/QxSchedulerDueQueue.h"
#include "Threads/QxThreadedActions.h"
#include "Threads/QxThreads.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qx {

class TQxScheduledAction;
class TQxScheduledActionList;

namespace internal {
// Ends the scheduler's current sleep, when there is a scheduler: something changed that can
// bring a trigger forward (a list or action enabled or added, a scheme or schedule changed, a
// trigger forced). Any thread.
void WakeScheduler() noexcept;
// Ends the scheduler's current sleep without stepping ScheduleEpoch: for a change that names the
// one action it concerns (a mark, see TQxScheduledActionList::Marked). Any thread.
void WakeSchedulerThread() noexcept;
// Counts the changes WakeScheduler was told of: a NextCheck computed under the same count still
// holds.
std::uint64_t ScheduleEpoch() noexcept;
}  // namespace internal

// The calendar period of a schedule's cycle.
QX_ENUM(TCyclePeriod, cpSecond, cpMinute, cpHour, cpDay, cpWeek, cpMonth, cpYear)

// ---------------------------------------------------------------------------------------------
// Exceptions

QX_EXCEPTION(EQxScheduler, Exception)
// A cycle period outside cpSecond .. cpYear: "Invalid Cycle Period in <routine>".
QX_EXCEPTION(EQxSchedulerInvalidCyclePeriod, EQxScheduler)

// ---------------------------------------------------------------------------------------------
// Schedule schemes

// The base of all schemes: the cycle arithmetic and the question Triggered. NextTrigger is left to
// descendants; calling it on this class raises EAbstractError. Any number of threads may call the
// const operations at once.
class TQxCustomScheduleScheme : public TComponent {
  QX_CLASS(TQxCustomScheduleScheme, TComponent)
 public:
  explicit TQxCustomScheduleScheme(TComponent* AOwner);

  // The offset of DateTime in milliseconds from the start of its cycle of CyclePeriod, and that
  // start in Start. Raises EQxSchedulerInvalidCyclePeriod for another period (Start untouched).
  static std::int64_t DateTimeToStartAndOffset(TCyclePeriod CyclePeriod, TDateTime DateTime,
                                               TDateTime& Start);
  // The same with this scheme's CyclePeriod.
  std::int64_t DateTimeToStartAndOffset(TDateTime DateTime, TDateTime& Start) const;
  // The start of the cycle after the one holding DateTime.
  TDateTime StartOfNextCycle(TDateTime DateTime) const;

  // Whether DateTime lies in a masked window; always false here.
  virtual bool Masked(TDateTime DateTime) const;
  // The first trigger time strictly after From.
  virtual TDateTime NextTrigger(TDateTime From) const;
  // Whether a trigger is due at Current when the previous one was at Previous:
  // NextTrigger(Previous) <= Current.
  virtual bool Triggered(TDateTime Previous, TDateTime Current) const;

  TCyclePeriod GetCyclePeriod() const noexcept { return FCyclePeriod.load(std::memory_order_relaxed); }
  TCyclePeriod CyclePeriod() const noexcept { return GetCyclePeriod(); }
  void SetCyclePeriod(TCyclePeriod Value) noexcept {
    FCyclePeriod.store(Value, std::memory_order_relaxed);
    internal::WakeScheduler();
  }

 protected:
  std::atomic<TCyclePeriod> FCyclePeriod{cpSecond};
};

// The scheme applications place on forms: CyclePeriod (cpMinute at start), MinInterval and
// RepeatLastCount (0), and the Schedule entries (empty), which stream as the binary property
// "ScheduleData": a little-endian 32-bit count, then the entries as little-endian 64-bit values.
class TQxScheduleScheme : public TQxCustomScheduleScheme {
  QX_CLASS(TQxScheduleScheme, TQxCustomScheduleScheme)
  QX_PUBLISHES(TQxScheduleScheme)
 public:
  // The most entries a stream may announce; more is refused rather than allocated.
  static constexpr std::int32_t MaxScheduleEntries = 1 << 22;

  explicit TQxScheduleScheme(TComponent* AOwner);
  ~TQxScheduleScheme() override;

  // From another TQxScheduleScheme: its period, RepeatLastCount, MinInterval and a copy of its
  // entries. Anything else goes to the component model (which raises; nothing changes).
  void Assign(TPersistent* Source) override;
  // Same period, RepeatLastCount, MinInterval and entries in the same order. A null Scheme is
  // not equal.
  bool Equal(const TQxScheduleScheme* Scheme) const;

  // The windows between trigger points, alternately clear and masked: [0, S1) clear, [S1, S2)
  // masked, and so on (a boundary belongs to the window it starts); false for an empty schedule.
  // The tail's repetition and MinInterval play no part; with negative entries the running sums
  // are walked in order all the same, so a window may be empty.
  bool Masked(TDateTime DateTime) const override;
  // Linear in the number of entries, without allocation; whole repetitions of the tail are
  // skipped with one division.
  TDateTime NextTrigger(TDateTime From) const override;
  // False while Previous + MinInterval is after Current; otherwise the inherited rule.
  bool Triggered(TDateTime Previous, TDateTime Current) const override;

  // "ScheduleData", written when the schedule differs from the ancestor's scheme (with an
  // ancestor) or has at least one entry (without one).
  void DefineProperties(TFiler* Filer) override;
  void ReadSchedule(TStream& Stream);
  void WriteSchedule(TStream& Stream) const;
  // The payload. ReadTimes replaces Times with the announced number of entries; entries (or
  // count bytes) the stream does not supply stay 0. A negative count, or one above
  // MaxScheduleEntries, raises EReadError and leaves Times alone.
  static void ReadTimes(TInt64DynArray& Times, TStream& Stream);
  static void WriteTimes(const TInt64DynArray& Times, TStream& Stream);

  std::int64_t GetMinInterval() const noexcept { return FMinInterval.load(std::memory_order_relaxed); }
  void SetMinInterval(std::int64_t Value) noexcept {
    FMinInterval.store(Value, std::memory_order_relaxed);
    internal::WakeScheduler();
  }
  // The same in std::chrono (truncated to whole ms, as the property holds them).
  template <class Rep, class Period>
  void SetMinInterval(std::chrono::duration<Rep, Period> Value) noexcept {
    SetMinInterval(static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Value).count()));
  }
  std::int64_t MinInterval() const noexcept { return GetMinInterval(); }
  std::int32_t GetRepeatLastCount() const noexcept { return FRepeatLastCount.load(std::memory_order_relaxed); }
  std::int32_t RepeatLastCount() const noexcept { return GetRepeatLastCount(); }
  void SetRepeatLastCount(std::int32_t Value) noexcept {
    FRepeatLastCount.store(Value, std::memory_order_relaxed);
    internal::WakeScheduler();
  }
  // A copy of the entries.
  TInt64DynArray GetSchedule() const;
  TInt64DynArray Schedule() const { return GetSchedule(); }
  // Replaces the entries by a copy of Value, in one step for concurrent readers.
  void SetSchedule(const TInt64DynArray& Value);
  std::size_t GetScheduleCount() const;

 private:
  // Pins the current entries for one evaluation (nullptr for an empty schedule).
  class TEntries {
   public:
    explicit TEntries(const TQxScheduleScheme& Scheme) noexcept;
    ~TEntries();
    TEntries(const TEntries&) = delete;
    TEntries& operator=(const TEntries&) = delete;
    const TInt64DynArray* operator->() const noexcept { return FArray; }
    const TInt64DynArray& operator*() const noexcept { return *FArray; }
    explicit operator bool() const noexcept { return FArray != nullptr; }

   private:
    const TQxScheduleScheme& FScheme;
    const TInt64DynArray* FArray;
  };
  // Publishes Value (owned, may be nullptr) as the entries; frees replaced arrays that no reader
  // can still hold.
  void Publish(const TInt64DynArray* Value);

  std::atomic<std::int64_t> FMinInterval{0};
  std::atomic<std::int32_t> FRepeatLastCount{0};
  // Replaced as a whole, never changed in place. A replaced array is freed once no evaluation is
  // in flight (FReaders is 0 after the replacement), else at a later replacement or destruction.
  std::atomic<const TInt64DynArray*> FSchedule{nullptr};
  mutable std::atomic<std::int32_t> FReaders{0};
  std::mutex FRetiredLock;
  std::vector<const TInt64DynArray*> FRetired;
};

// ---------------------------------------------------------------------------------------------
// Scheduled actions

// OnTrigger: (ScheduledAction, HostThread, var Trigger). Runs on the scheduler's thread (or the
// thread calling Execute); HostThread is the thread that will run the work; setting Trigger to
// false cancels this start.
QX_EVENT_TYPE(TScheduledActionTriggerEvent, (TQxScheduledAction*, ScheduledAction),
              (TQxHostThread*, HostThread), (bool&, Trigger));

// A threaded action that the scheduler starts when its scheme says a trigger is due. Its schedule
// is measured from LastActivity: a new action waits for the first point after its first check.
// A due trigger that finds no host thread stays pending (Triggered) and is retried on every pass
// without asking the scheme again; a start, a veto, disabling or SetTriggered(false) clears it.
class TQxScheduledAction : public TQxCustomThreadedAction {
  QX_CLASS(TQxScheduledAction, TQxCustomThreadedAction)
  QX_PUBLISHES(TQxScheduledAction)
 public:
  explicit TQxScheduledAction(TComponent* AOwner);
  ~TQxScheduledAction() override;
  // Makes the own pool at once, on the creating thread, so the scheduler's thread never has to.
  void AfterConstruction() override;

  // One check on the scheduler's thread at the pass time DateTime (HostThread is the
  // scheduler's own). Every Exception is handled here: the action's chain, else NotifyException.
  void CheckTrigger(TDateTime DateTime, TQxHostThread* HostThread);
  // Clears the pending mark; with OnTrigger assigned, sets LastActivity to now and asks it.
  bool DoTrigger(TQxHostThread* HostThread) override;
  // Disabling clears the pending mark first; both wait for a pass over the list in progress.
  void SetEnabled(bool Value) override;
  // Sets the mark only for an action in an enabled list, and tells the list so that its next pass
  // looks at the action; clears it always. Any thread.
  void SetTriggered(bool Value) noexcept;
  bool GetTriggered() const noexcept { return FTriggered.load(std::memory_order_acquire); }

  // The action's own scheme, else (not while designing) its list's, else nullptr.
  TQxCustomScheduleScheme* GetScheme() const;
  // Waits for a pass over the list in progress. The action is told when the scheme is destroyed
  // and then forgets it.
  void SetScheme(TQxCustomScheduleScheme* Value);
  TQxCustomScheduleScheme* OwnScheme() const noexcept { return FScheme.load(std::memory_order_acquire); }

  // The parent as a TQxScheduledActionList (nullptr outside a list; EInvalidCast for another list).
  TQxScheduledActionList* GetActionList() const;
  void SetActionList(TQxScheduledActionList* Value);

  void Notification(TComponent* AComponent, TOperation Operation) override;

  // On the scheduler's thread when a trigger is due; Cancel vetoes the start. Set it while the
  // list is disabled: the scheduler reads it unsynchronised.
  const TScheduledActionTriggerEvent& OnTrigger() const noexcept { return FOnTrigger; }
  void SetOnTrigger(const TScheduledActionTriggerEvent& Value) { FOnTrigger = Value; }
  TQxCustomScheduleScheme* Scheme() const { return GetScheme(); }
  bool Triggered() const noexcept { return GetTriggered(); }

 protected:
  TScheduledActionTriggerEvent FOnTrigger;

  // Left by the last CheckTrigger: the earliest time at which a check could start the action
  // while nothing changes (internal::NoCheckDue when only a change can, CheckNextPass when the
  // next pass must look again: a pending mark, a failure, the fanout limit, an unknown scheme).
  // LastActivity only grows, so the time never comes too late. Scheduler thread only.
  TDateTime NextCheck() const noexcept { return FNextCheck; }

 private:
  // LastActivity := now, never moving it back past a later time another thread stored.
  void TouchLastActivity() noexcept;
  // Scheme->Triggered(Previous, Current), leaving in FNextCheck the earliest time it could answer
  // true when it answers false.
  bool AskScheme(TQxCustomScheduleScheme* Scheme, TDateTime Previous, TDateTime Current);

  friend class TQxScheduledActionList;
  TDateTime FNextCheck = internal::CheckNextPass;
  // The ScheduleEpoch under which FNextCheck was found; none at first.
  std::uint64_t FCheckedEpoch = ~std::uint64_t(0);
  // Its entry in the list's due queue.
  internal::TDueFiling FFiling;

  std::atomic<TQxCustomScheduleScheme*> FScheme{nullptr};
  std::atomic<bool> FTriggered{false};
};

// A threaded action list of scheduled actions with a default scheme for them. Disabled at start;
// registered with the scheduler at construction unless it is being designed, so nothing fires in
// a designer.
class TQxScheduledActionList : public TQxCustomThreadedActionList {
  QX_CLASS(TQxScheduledActionList, TQxCustomThreadedActionList)
  QX_PUBLISHES(TQxScheduledActionList)
 public:
  explicit TQxScheduledActionList(TComponent* AOwner);
  ~TQxScheduledActionList() override;
  // Leaves the scheduler (waiting for a pass in progress) before the actions are destroyed.
  void BeforeDestruction() override;

  // One pass on the scheduler's thread: pending actions first, then every action, in index order.
  // Exceptions of one action are contained: the list's OnException, else NotifyException. An
  // action whose NextCheck, found since the last change (ScheduleEpoch), lies after DateTime is
  // not checked again: the check would find nothing due, as its due time only moves later.
  // While nothing changed since the last pass (no ScheduleEpoch step, no child removed) the pass
  // visits only the actions its due queue gives: those due at DateTime, those to be looked at on
  // every pass and those marked since (Marked), in index order, which are all the actions the rule
  // above checks. After a change made during the pass (a handler's, say), the rest of the pass
  // checks every action.
  // Scheduler thread only (or a list that is not registered).
  void CheckTriggers(TDateTime DateTime, TQxHostThread* HostThread);

  TQxCustomScheduleScheme* GetScheme() const noexcept { return FScheme.load(std::memory_order_acquire); }
  TQxCustomScheduleScheme* Scheme() const noexcept { return GetScheme(); }
  // Waits for a pass over the list in progress. The list is told when the scheme is destroyed and
  // then forgets it.
  void SetScheme(TQxCustomScheduleScheme* Value);

  // EListError out of range; EInvalidCast for a child that is no TQxScheduledAction.
  TQxScheduledAction* GetAction(int Index) const;
  [[noreturn]] void SetAction(int Index, TQxScheduledAction* Value);

  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The inherited removal, under the same write lock, and the due queue is refilled before use.
  void RemoveChild(TQxCustomChild* Child) override;

  // The earliest NextCheck of the list's actions after the last CheckTriggers (NoCheckDue for a
  // disabled list). Scheduler thread only.
  TDateTime NextCheck() const noexcept { return FNextCheck; }

  // Told by a child's SetTriggered(true), on any thread: the next pass looks at Action out of
  // turn instead of at every action. Wakes the scheduler. Past MarkCapacity marks between two
  // passes the next pass checks every action instead.
  void Marked(TQxScheduledAction* Action) noexcept;
  static constexpr std::size_t MarkCapacity = 64;

  // The due queue, for tests. Scheduler thread only.
  const internal::TDueQueue& DueQueue() const noexcept { return FDue; }

 private:
  void Unregister() noexcept;
  // Takes the marks told since the last take: fills FMarkedTaken, answers false when some did not
  // fit, and leaves in Count the marks ever told.
  bool TakeMarks(std::uint32_t& Count);
  TDateTime FNextCheck = internal::CheckNextPass;
  // What the last pass left: the actions by when the next passes must look at them.
  internal::TDueQueue FDue;
  // Children removed, under the write side of FLock: a queue filled before holds no more.
  std::uint32_t FRemovals = 0;

  // Marked actions not yet taken by a pass, as told (compared with the children, never followed
  // before they are found among them); both vectors keep MarkCapacity. Any thread, under FMarkLock.
  std::mutex FMarkLock;
  std::vector<TComponent*> FMarked;
  bool FMarksLost = false;
  std::atomic<std::uint32_t> FMarks{0};  // marks ever told
  // The pass's own: the marks it took, their count then, and those found among the children.
  std::vector<TComponent*> FMarkedTaken;
  std::uint32_t FMarksTaken = 0;
  std::vector<internal::TDueQueue::TEntry> FExtra;

  std::atomic<TQxCustomScheduleScheme*> FScheme{nullptr};
  bool FRegistered = false;
};

// ---------------------------------------------------------------------------------------------
// The scheduler

// The process's scheduler: a private threaded action whose work passes over every registered
// list every FInterval (5) ms while some action needs looking at on the next pass (a pending
// mark, a failure, the fanout limit), and otherwise sleeps until the earliest due time of all
// actions, at most a second, woken early by every change that can bring a trigger forward;
// until its host thread is told to end. Made by SchedulerThread on
// first use, destroyed at the unit's shut-down.
class TSchedulerThread : public TObject {
  QX_CLASS(TSchedulerThread, TObject)
 public:
  TSchedulerThread();
  // Ends the loop (waiting for the pass in progress), then drops the lists.
  ~TSchedulerThread() override;

  // Both wait for a pass in progress.
  void AddList(TQxScheduledActionList* List);
  void RemoveList(TQxScheduledActionList* List);

  // The loop: the OnExecute of FAction, on its host thread.
  void Run(TObject* Sender, const IQxParamsPtr& Params);

  TQxHostThread* Thread() const noexcept { return FThread.load(std::memory_order_acquire); }
  // Ends the loop's current sleep. Any thread.
  void Wake() noexcept;

 private:
  // The pause after a pass: FInterval when NextCheck is the next pass, else until NextCheck (to
  // the nanosecond of the civil clock), at most a second; every Wake ends it. Loop thread only.
  void Pause(TDateTime NextCheck);

  std::int32_t FInterval = 5;
  TThreadList* FLists = nullptr;
  TQxThreadedAction* FAction = nullptr;
  std::atomic<TQxHostThread*> FThread{nullptr};
  // Wakes so far, and whether the loop sleeps on that count (the last stretch of a pause).
  std::atomic<std::uint32_t> FWakes{0};
  std::atomic<bool> FFineSleep{false};
};

// The scheduler, made on first use; nullptr after the unit's shut-down (it is never made again).
TSchedulerThread* SchedulerThread();

namespace internal {
// Start-up registers the unit's component classes; shut-down ends the scheduler. Once per
// process; a second call does nothing.
void InitializeQxScheduler();
void FinalizeQxScheduler();
}  // namespace internal

}  // namespace qx
