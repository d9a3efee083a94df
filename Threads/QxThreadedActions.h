// Threaded actions, threaded action lists with categories, and the published thread pool.
//
// A threaded action holds one piece of work (OnExecute) and runs it on a host thread of a pool
// each time Execute is called. The work sends notifications to the main thread (Notify ->
// OnNotify), its results arrive on the main thread (OnAfterExecute), and its exceptions go to the
// action's OnException, then the list's, and, still unhandled, to the main thread.
//
// Actions usually sit in a threaded action list as its children. The list groups them in
// categories; every category has a pool that the category's actions share when their
// CategoryThreadPool is set; otherwise an action runs on a pool of its own. The list also gives
// a common Enabled switch and fallbacks for OnNotify and OnException, and streams its categories
// as the stream property "Categories".
//
// Threads. Components are made, configured and destroyed on the main thread. Execute,
// CouldExecute and DoExecute may be called from any thread. OnExecute, OnException (of actions
// and lists) run on host threads, several at once when Fanout is above 1; OnNotify and
// OnAfterExecute run on the main thread while it pumps messages.
//
// Locks, outermost first: a list's multi-reader lock (write side for joining and leaving actions,
// Enabled and an action's shutdown on owner removal; read side for a scheduling pass) -> a pool's
// lock -> a host thread's reservation lock.
#pragma once

#include "Platform/Classes.h"
#include "Platform/Collections.h"
#include "Platform/DateUtils.h"
#include "Platform/Events.h"
#include "Platform/SyncObjs.h"
#include "Threads/QxNestedCtrls.h"
#include "Threads/QxThreads.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

namespace qx {

class TQxCategory;
class TQxCategories;
class TQxCustomThreadedActionList;
class TQxThreadedActionList;

// ---------------------------------------------------------------------------------------------
// The published pool and the private notifier

// A thread pool as a component of a form: Fanout (default 1), OnProlog and OnEpilog are published.
// Actions and categories make their pools of this class, as subcomponents, so that the pool's
// settings stream nested under the owner's ThreadPool property.
class TQxThreadPool : public TQxCustomThreadPool {
  QX_CLASS(TQxThreadPool, TQxCustomThreadPool)
  QX_PUBLISHES(TQxThreadPool)
 public:
  using TQxCustomThreadPool::TQxCustomThreadPool;
};

// The notifier every action and every list makes for itself (without owner).
class TQxNotifierEx : public TQxNotifier {
  QX_CLASS(TQxNotifierEx, TQxNotifier)
 public:
  using TQxNotifier::TQxNotifier;
};

// ---------------------------------------------------------------------------------------------
// Exceptions

// The base of the unit's exceptions. Raised by itself only when code deletes a list's default
// category through the collection ("Cannot delete the default category").
QX_EXCEPTION(EQxThreadedAction, Exception)
// "Category [%s] does not exist": a lookup of a name the list has no category of.
class EQxThreadedActionCategoryDoesNotExist : public EQxThreadedAction {
  QX_CLASS(EQxThreadedActionCategoryDoesNotExist, EQxThreadedAction)
 public:
  using EQxThreadedAction::EQxThreadedAction;
  static EQxThreadedActionCategoryDoesNotExist ForName(const std::string& Name);
};
// "Category [%s] already exists": a rename to a name another category holds (case-sensitive).
class EQxThreadedActionCategoryAlreadyExists : public EQxThreadedAction {
  QX_CLASS(EQxThreadedActionCategoryAlreadyExists, EQxThreadedAction)
 public:
  using EQxThreadedAction::EQxThreadedAction;
  static EQxThreadedActionCategoryAlreadyExists ForName(const std::string& Name);
};

// ---------------------------------------------------------------------------------------------
// Execution handles

namespace internal {
struct TExecutionState;
struct TActionCore;
}  // namespace internal

// One execution of a threaded action, as Start and ExecuteQueued give it back (and
// CurrentExecution inside the work). Copies refer to the same execution; an empty handle (nothing
// was started or queued) answers false and ignores Cancel. A handle may outlive its action.
class TQxExecution {
 public:
  TQxExecution() noexcept = default;
  explicit operator bool() const noexcept { return FState != nullptr; }

  // Cancels the execution; any thread, any time. Not started yet: it never starts (it leaves the
  // queue). Running: Cancelled() turns true for the work, and the library wait the work is in
  // (Wait, a result pack's WaitFor, a synchronisation component's Wait) ends, or else the next
  // one it enters; the work should then return soon. Its exceptions from then on are dropped
  // without any handler.
  //
  // The guarantee: once Cancel has returned, no OnNotify, OnAfterExecute or exception report of
  // this execution runs on the main thread, even while the work is still finishing. Called off
  // the main thread while such a handler of the action is running, Cancel waits for it to return
  // (so a handler must not wait for a thread that is cancelling). Cancelling an execution that
  // has ended, cancelling twice, and cancelling from the work itself or from one of its handlers
  // are harmless. Notifications the work sends through other notifiers are not covered.
  void Cancel() const;
  bool Cancelled() const noexcept;
  // The work has returned or raised (its deliveries may still be on their way), or the execution
  // was discarded before it started (cancelled, disabled, Shutdown).
  bool Ended() const noexcept;

  friend bool operator==(const TQxExecution&, const TQxExecution&) = default;

 private:
  friend class TQxCustomThreadedAction;
  explicit TQxExecution(std::shared_ptr<qx::internal::TExecutionState> State) noexcept;
  std::shared_ptr<qx::internal::TExecutionState> FState;
};

// ---------------------------------------------------------------------------------------------
// Threaded actions

// One piece of work run on pool threads. A new action is enabled, has Fanout 1, QueueDepth 10,
// QueueStrategy qsWait, no category and no pool; its own pool ("ThreadPool", a subcomponent) is
// made on first use.
//
// Destroying an action leaves its list, shuts it down (Shutdown), and waits until work of it that
// already began on a shared category pool has finished, so that no host thread calls into a freed
// action.
class TQxCustomThreadedAction : public TQxCustomChild {
  QX_CLASS(TQxCustomThreadedAction, TQxCustomChild)
 public:
  explicit TQxCustomThreadedAction(TComponent* AOwner);
  ~TQxCustomThreadedAction() override;
  void BeforeDestruction() override;

  // Starts one execution with copies of Args, unless the list (if any) or the action is disabled
  // or CouldExecute is false. Returns the host thread that took the work (already released back
  // to its pool; it may have finished), or nullptr when nothing started. Requests that find no
  // capacity are not queued. Any thread.
  TQxHostThread* Execute(TQxConstArray Args);
  TQxHostThread* Execute(std::initializer_list<TVarRec> Args = {}) {
    return Execute(TQxConstArray(Args.begin(), Args.size()));
  }
  // Execute with a handle: the execution's, or an empty one when nothing started.
  TQxExecution Start(TQxConstArray Args);
  TQxExecution Start(std::initializer_list<TVarRec> Args = {}) {
    return Start(TQxConstArray(Args.begin(), Args.size()));
  }
  // Execute without losing the work for want of a host thread: it starts now when it can, else it
  // waits in the action's queue (first in, first out) and starts as soon as one of the action's
  // executions (or, on a category pool, any execution on that pool) ends. Arguments are copied
  // now. The queue holds at most QueueLimit executions: beyond that EQxThreadBusy is raised and
  // nothing is queued. Raises what Execute raises; where Execute starts nothing because the list
  // or the action is disabled or has no OnExecute, nothing is queued and the handle is empty.
  // Queued executions are discarded unstarted when the action is disabled by then, by Shutdown
  // and when the action is destroyed. Any thread, the work included.
  TQxExecution ExecuteQueued(TQxConstArray Args);
  TQxExecution ExecuteQueued(std::initializer_list<TVarRec> Args = {}) {
    return ExecuteQueued(TQxConstArray(Args.begin(), Args.size()));
  }
  // Queued executions not yet started.
  int QueuedCount() const;
  // 1 .. 1,000,000 (default 10,000); another value raises EArgumentException. Lowering it keeps
  // what is queued already.
  int QueueLimit() const;
  void SetQueueLimit(int Value);
  // Cancels every execution of the action made before the call, queued or running, with the
  // guarantee of TQxExecution::Cancel. Later submissions are not affected.
  void CancelAll();
  // From the work: whether the execution of this action that the calling thread runs has been
  // cancelled (false on any other thread).
  bool Cancelled() const noexcept;
  // From the work: the handle of the execution the calling thread runs (empty elsewhere).
  static TQxExecution CurrentExecution();

  // Whether a further execution may start now: fewer executions running than Fanout and, on the
  // category pool, spare capacity in that pool. Work handed over but not begun is not counted.
  bool CouldExecute();

  // From the work: a notification to OnNotify on the main thread, else to the list's OnNotify
  // (Sender: this action), else dropped. qsDefault means the strategy of the notifier that carries
  // it. Raises EQxThreadTerminated on a host thread being terminated, whether or not any
  // handler is assigned.
  void Notify(const std::string& FormatStr, TQxConstArray Args,
              TQxNotifyQueueStrategy Strategy = qsDefault);
  void Notify(const std::string& FormatStr, std::initializer_list<TVarRec> Args,
              TQxNotifyQueueStrategy Strategy = qsDefault) {
    Notify(FormatStr, TQxConstArray(Args.begin(), Args.size()), Strategy);
  }
  void Notify(std::initializer_list<TVarRec> Args, TQxNotifyQueueStrategy Strategy = qsDefault) {
    Notify(std::string(), TQxConstArray(Args.begin(), Args.size()), Strategy);
  }
  void Notify(const std::string& FormatStr, TQxNotifyQueueStrategy Strategy = qsDefault) {
    Notify(FormatStr, TQxConstArray(), Strategy);
  }

  // Stops the action for good: disables it, clears OnNotify (notifications still queued are then
  // dropped at delivery) and destroys its own pool, which waits for its running work. A shared
  // category pool is not touched.
  void Shutdown();

  // The list the action sits in (nullptr when none); EInvalidCast when the parent is no list.
  TQxCustomThreadedActionList* GetActionList() const;
  // Leaves the current list for Value, arriving in Value's default category.
  void SetActionList(TQxCustomThreadedActionList* Value);
  // The pool executions use: the category's with CategoryThreadPool (nullptr while designing),
  // else the own pool, made on first use.
  TQxThreadPool* GetThreadPool();

  // The category name; "" is the list's default category. Changing it inside a list checks the
  // name (EQxThreadedActionCategoryDoesNotExist, nothing changed) and ends the threads of the
  // old category's pool when no other action of the list still names it. A change of letter case
  // alone is ignored. Outside a list the name is taken as it is and checked on joining.
  const std::string& GetCategory() const noexcept { return FCategory; }
  void SetCategory(const std::string& Value);
  bool IsCategoryStored() const noexcept { return true; }
  // The category object of a list's action (cached; nullptr outside a list). Raises
  // EQxThreadedActionCategoryDoesNotExist when no category matches any more and none is cached.
  TQxCategory* GetCategoryObj();

  // True only inside a list with the flag set. Setting it inside a list destroys the own pool.
  bool GetCategoryThreadPool() const;
  void SetCategoryThreadPool(bool Value);

  bool GetEnabled() const noexcept { return FEnabled.load(std::memory_order_acquire); }
  // Stores Value; work already running goes on.
  virtual void SetEnabled(bool Value);

  // On the category pool, the stored value; otherwise the own pool's fanout (making the pool).
  TQxFanout GetFanout();
  void SetFanout(TQxFanout Value);

  TQxNotifyQueueDepth GetQueueDepth() const noexcept { return FNotifier->QueueDepth(); }
  void SetQueueDepth(TQxNotifyQueueDepth Value) noexcept { FNotifier->SetQueueDepth(Value); }
  TQxNotifyQueueStrategy GetQueueStrategy() const noexcept { return FNotifier->QueueStrategy(); }
  // qsDefault stores qsDispose.
  void SetQueueStrategy(TQxNotifyQueueStrategy Value) { FNotifier->SetQueueStrategy(Value); }

  // The time an execution was last started or its work last began or ended; 0 before. Written by
  // the starting thread and the host threads, readable from any thread without tearing.
  TDateTime LastActivity() const noexcept { return FLastActivity.load(std::memory_order_acquire); }
  // Executions whose work is running now.
  int ActiveCount() const noexcept { return FActiveCount.load(std::memory_order_acquire); }

  // The properties by their own names, beside the Get… forms above.
  const std::string& Category() const noexcept { return FCategory; }
  bool CategoryThreadPool() const { return GetCategoryThreadPool(); }
  bool Enabled() const noexcept { return GetEnabled(); }
  TQxFanout Fanout() { return GetFanout(); }
  TQxNotifyQueueDepth QueueDepth() const noexcept { return GetQueueDepth(); }
  TQxNotifyQueueStrategy QueueStrategy() const noexcept { return GetQueueStrategy(); }
  TQxThreadPool* ThreadPool() { return GetThreadPool(); }

  // Events. Set OnAfterExecute, OnException and OnExecute while no execution runs: host threads
  // read them unsynchronised. OnNotify may change at any time.
  //
  // On the main thread with the result pack of each execution that returned normally.
  const TQxThreadNotifyEvent& OnAfterExecute() const noexcept { return FOnAfterExecute; }
  void SetOnAfterExecute(const TQxThreadNotifyEvent& Value) { FOnAfterExecute = Value; }
  // On the host thread for each exception of the work; set Handled to stop the chain.
  const TQxThreadExceptionEvent& OnException() const noexcept { return FOnException; }
  // Also sets the own pool's handler.
  void SetOnException(const TQxThreadExceptionEvent& Value);
  // On a host thread: the work itself, with this action as Sender and the copied arguments.
  const TQxThreadExecuteEvent& OnExecute() const noexcept { return FOnExecute; }
  void SetOnExecute(const TQxThreadExecuteEvent& Value) { FOnExecute = Value; }
  // On the main thread for each notification of the work.
  TQxThreadNotifyEvent GetOnNotify() const;
  TQxThreadNotifyEvent OnNotify() const { return GetOnNotify(); }
  void SetOnNotify(const TQxThreadNotifyEvent& Value);

  // Starts one execution without the Enabled and capacity checks of Execute (still nothing when
  // disabled or without OnExecute).
  TQxHostThread* DoExecute(TQxConstArray Args);
  // Called with the acquired host thread just before the hand-over; false cancels the start.
  virtual bool DoTrigger(TQxHostThread* HostThread);
  // The exception chain, on the host thread: OnException, then the list's OnException.
  void HandleException(TObject* Sender, Exception& E, bool& Handled);
  // The callbacks the pool runs on the host thread.
  void ThreadedExecute(TObject* Sender, const IQxParamsPtr& Params);
  void AfterExecute(TObject* Sender);
  // The notifier's delivery callback, on the main thread.
  void DoNotify(TObject* Sender, const IQxNotifyParamsPtr& Params);

  void Notification(TComponent* AComponent, TOperation Operation) override;
  void ReadState(TReader* Reader) override;

 protected:
  std::string FCategory;
  TQxCategory* FCategoryObj = nullptr;
  bool FCategoryThreadPool = false;
  std::atomic<bool> FEnabled{true};
  std::atomic<std::int32_t> FActiveCount{0};
  std::atomic<TQxFanout> FFanout{1};
  // A double read and written as one atomic word, so no reader sees half of an update.
  std::atomic<TDateTime> FLastActivity{0};
  TQxNotifierEx* FNotifier = nullptr;
  TQxThreadNotifyEvent FOnAfterExecute;
  TQxThreadExceptionEvent FOnException;
  TQxThreadExecuteEvent FOnExecute;
  TQxThreadNotifyEvent FOnNotify;
  std::atomic<TQxThreadPool*> FThreadPool{nullptr};

 private:
  friend class TQxCustomThreadedActionList;
  friend struct qx::internal::TActionCore;
  void DestroyOwnPool();
  // The start of every execution: the checks of Execute (when Checked), then the hand-over of
  // State's work. nullptr when nothing started.
  TQxHostThread* Launch(TQxConstArray Args, const std::shared_ptr<qx::internal::TExecutionState>& State,
                        bool Checked);
  // What a queued execution comes to when the pump tries it.
  enum class TQueuedStart { Started, NoRoom, Dropped };
  TQueuedStart StartQueued(const std::shared_ptr<qx::internal::TExecutionState>& State);
  // A notification of the calling thread's execution, guarded by its cancellation.
  void NotifyGuarded(qx::internal::TExecutionState& State, const std::string& FormatStr,
                     TQxConstArray Args, TQxNotifyQueueStrategy Strategy);
  // Ends the bookkeeping of one execution on the host thread (once per execution).
  void FinishWork() noexcept;

  // Guards FOnNotify, which Shutdown clears on the main thread while work may read it.
  mutable std::mutex FEventLock;
  // Executions from the start of their work to the end of their completion or exception handling.
  std::atomic<std::int32_t> FInFlight{0};
  std::shared_ptr<qx::internal::TActionCore> FCore;
};

// The published threaded action, the child class of TQxThreadedActionList.
class TQxThreadedAction : public TQxCustomThreadedAction {
  QX_CLASS(TQxThreadedAction, TQxCustomThreadedAction)
  QX_PUBLISHES(TQxThreadedAction)
 public:
  using TQxCustomThreadedAction::TQxCustomThreadedAction;
  // The parent as a TQxThreadedActionList; EInvalidCast for another kind of list.
  TQxThreadedActionList* GetActionList() const;
  void SetActionList(TQxThreadedActionList* Value);
};

// ---------------------------------------------------------------------------------------------
// Categories

// A named group of a list's actions with a pool of its own ("<Name>ThreadPool", owned by the list,
// a subcomponent). The category with the empty name is the list's default; it comes first and
// stays for the life of the list. Made with Categories()->Add(), which names it CategoryN.
class TQxCategory : public TCollectionItem {
  QX_CLASS(TQxCategory, TCollectionItem)
  QX_PUBLISHES(TQxCategory)  // Name (no default), ThreadPool (read-only, nested)
 public:
  explicit TQxCategory(TCollection* Collection);
  ~TQxCategory() override;
  // Moves the category's actions to the default category and destroys the pool, then leaves the
  // collection. The default category cannot be deleted through the collection (Delete, Clear
  // raise EQxThreadedAction); freeing its object directly makes the list put a fresh default
  // category in its place at once.
  void BeforeDestruction() override;

  const std::string& GetName() const noexcept { return FName; }
  const std::string& Name() const noexcept { return FName; }
  // Raises EQxThreadedActionCategoryAlreadyExists when another category holds exactly Value
  // (nothing changed). Renames the pool to Value's letters, digits and underscores followed by
  // "ThreadPool"; when that is no valid or no unique component name the component naming error
  // is raised after the name has changed, and the pool keeps its old name. Actions naming the old
  // name are not updated.
  void SetName(const std::string& Value);
  // Whether another category of the collection has exactly Value as its name.
  bool NameExists(const std::string& Value) const;
  // The name, or "(No Category)" for the default category.
  std::string GetDisplayName() override;
  // Shuts the pool down for good.
  void Shutdown();
  // Sets the pool's exception handler (when there is a pool).
  void SetOnException(const TQxThreadExceptionEvent& Value);
  // From another category: its name (without checks or pool rename) and its pool's Fanout,
  // OnProlog and OnEpilog; this category keeps its own pool. Anything else: the platform's
  // conversion error.
  void Assign(TPersistent* Source) override;

  TQxThreadPool* GetThreadPool() const noexcept { return FThreadPool; }
  TQxThreadPool* ThreadPool() const noexcept { return FThreadPool; }
  TQxCustomThreadedActionList* GetActionList() const;

 private:
  friend class TQxCustomThreadedActionList;
  friend class TQxCategories;
  // Ends the pool's threads but keeps the category usable: the pool is replaced by a fresh one of
  // the same name and settings (only when it has threads to end).
  void ReleaseThreads();

  std::string FName;
  TQxThreadPool* FThreadPool = nullptr;
  bool FDestroying = false;
};

// The category collection of a list (owner: the list, item class TQxCategory).
class TQxCategories : public TOwnedCollection {
  QX_CLASS(TQxCategories, TOwnedCollection)
 public:
  explicit TQxCategories(TQxCustomThreadedActionList* Owner);
  TQxCategory* Items(int Index) const { return static_cast<TQxCategory*>(TOwnedCollection::Items(Index)); }
  TQxCategory* Add() { return static_cast<TQxCategory*>(TOwnedCollection::Add()); }

 protected:
  // Refuses the deletion of the default category unless the list is loading its categories or
  // going away.
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override;
};

// ---------------------------------------------------------------------------------------------
// Threaded action lists

// The parent of threaded actions. A list made in code (with an owner that is not loading) has one
// category, the default, whose pool is "ThreadPool"; a list read from a form gets its categories
// from the "Categories" stream property. Enabled, QueueDepth 10 and QueueStrategy qsWait at start.
//
// When its owner starts to be destroyed the list shuts down first (Shutdown): no action starts
// any more and no further OnNotify is delivered, before the actions and the list are destroyed.
class TQxCustomThreadedActionList : public TQxCustomParent {
  QX_CLASS(TQxCustomThreadedActionList, TQxCustomParent)
  QX_PUBLISHES(TQxCustomThreadedActionList)  // Version (stored False)
 public:
  explicit TQxCustomThreadedActionList(TComponent* AOwner);
  ~TQxCustomThreadedActionList() override;
  // Destroys the actions (last first), then the categories with their pools, then the rest.
  void BeforeDestruction() override;
  // Gives a list read without any category (or without the default one) its default category.
  void Loaded() override;

  // The action at Index (EListError out of range; EInvalidCast for a child of another class).
  TQxCustomThreadedAction* GetAction(int Index) const;
  // Always raises Exception "Child[I] := xxx semantics not supported".
  [[noreturn]] void SetAction(int Index, TQxCustomThreadedAction* Value);
  int GetActionCount() const { return GetChildCount(); }
  // The class of actions editors make for this list.
  TClassRef GetActionClass() const noexcept { return ChildClass(); }

  TQxCategories* Categories() const noexcept { return FCategories; }
  // The first category whose name equals Name without regard to case; raises
  // EQxThreadedActionCategoryDoesNotExist when there is none.
  TQxCategory* GetCategory(const std::string& Name) const;
  // Called before Action's category changes: when no other action of the list names the same
  // category, that category's pool ends its threads (the category stays usable).
  void SweepCategories(TQxCustomThreadedAction* Action);
  // Called by a category that is going away: its actions move to the default category.
  void RemovingCategory(const std::string& Name);
  // Stops everything for good: disables the list, clears OnNotify, shuts every action down, then
  // every category's pool.
  void Shutdown();

  // The list's OnException, on the host thread: answers whether it marked E handled.
  bool HandleException(TObject* Sender, Exception& E);

  // A notification to OnNotify on the main thread; dropped when OnNotify is unassigned. Raises
  // EQxThreadTerminated on a host thread being terminated, with or without OnNotify.
  void Notify(TObject* Sender, const std::string& FormatStr, TQxConstArray Args,
              TQxNotifyQueueStrategy Strategy = qsDefault);
  void Notify(const std::string& FormatStr, TQxNotifyQueueStrategy Strategy = qsDefault) {
    Notify(this, FormatStr, TQxConstArray(), Strategy);
  }
  void Notify(const std::string& FormatStr, std::initializer_list<TVarRec> Args,
              TQxNotifyQueueStrategy Strategy = qsDefault) {
    Notify(this, FormatStr, TQxConstArray(Args.begin(), Args.size()), Strategy);
  }
  void Notify(std::initializer_list<TVarRec> Args, TQxNotifyQueueStrategy Strategy = qsDefault) {
    Notify(this, std::string(), TQxConstArray(Args.begin(), Args.size()), Strategy);
  }
  // The notifier's delivery callback, on the main thread.
  void DoNotify(TObject* Sender, const IQxNotifyParamsPtr& Params);

  // Always "1.1.2"; setting it does nothing.
  std::string GetVersion() const { return "1.1.2"; }
  void SetVersion(const std::string&) noexcept {}
  bool GetEnabled() const noexcept { return FEnabled.load(std::memory_order_acquire); }
  // Changes take the write side of the lock, so they wait for a running scheduling pass.
  void SetEnabled(bool Value);
  // Also sets the handler of every category's pool.
  void SetOnException(const TQxThreadExceptionEvent& Value);
  const TQxThreadExceptionEvent& GetOnException() const noexcept { return FOnException; }
  TQxThreadNotifyEvent GetOnNotify() const;
  void SetOnNotify(const TQxThreadNotifyEvent& Value);
  TQxNotifyQueueDepth GetQueueDepth() const noexcept { return FNotifier->QueueDepth(); }
  void SetQueueDepth(TQxNotifyQueueDepth Value) noexcept { FNotifier->SetQueueDepth(Value); }
  TQxNotifyQueueStrategy GetQueueStrategy() const noexcept { return FNotifier->QueueStrategy(); }
  void SetQueueStrategy(TQxNotifyQueueStrategy Value) { FNotifier->SetQueueStrategy(Value); }
  // The properties by their own names, beside the Get… forms above.
  std::string Version() const { return GetVersion(); }
  bool Enabled() const noexcept { return GetEnabled(); }
  const TQxThreadExceptionEvent& OnException() const noexcept { return FOnException; }
  TQxThreadNotifyEvent OnNotify() const { return GetOnNotify(); }
  TQxNotifyQueueDepth QueueDepth() const noexcept { return GetQueueDepth(); }
  TQxNotifyQueueStrategy QueueStrategy() const noexcept { return GetQueueStrategy(); }

  // The list's multi-reader lock, for the library's other classes (see the header comment).
  TMultiReadExclusiveWriteSynchronizer* Lock() const noexcept { return FLock; }

  // Checks the action's category under the write lock, then appends it; the action is not added
  // when the list has no such category.
  void AddChild(TQxCustomChild* Child) override;
  void RemoveChild(TQxCustomChild* Child) override;
  // Under the write lock: a scheduling pass walks the children in order.
  void MoveChild(TQxCustomChild* Child, int Index) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Defines "Categories", always written: the category collection as one collection value.
  void DefineProperties(TFiler* Filer) override;
  void ReadCategories(TReader* Reader);
  void WriteCategories(TWriter* Writer);

 protected:
  TQxCategories* FCategories = nullptr;
  std::atomic<bool> FEnabled{true};
  TMultiReadExclusiveWriteSynchronizer* FLock = nullptr;
  TQxNotifierEx* FNotifier = nullptr;
  TQxThreadExceptionEvent FOnException;
  TQxThreadNotifyEvent FOnNotify;

 private:
  friend class TQxCategory;
  friend class TQxCategories;
  // Puts a default category first when the list has none.
  void EnsureDefaultCategory();
  // Drops the actions' cached references to a category object that is going away.
  void ForgetCategory(TQxCategory* Category);

  friend class TQxCustomThreadedAction;
  mutable std::mutex FEventLock;  // guards FOnNotify (see the action's)
  // While set, the default category may be deleted: the list is replacing its categories from a
  // stream, or is going away.
  bool FReplacingCategories = false;
};

// The published list of TQxThreadedAction children.
class TQxThreadedActionList : public TQxCustomThreadedActionList {
  QX_CLASS(TQxThreadedActionList, TQxCustomThreadedActionList)
  QX_PUBLISHES(TQxThreadedActionList)
 public:
  explicit TQxThreadedActionList(TComponent* AOwner);
  TQxThreadedAction* GetAction(int Index) const;
  [[noreturn]] void SetAction(int Index, TQxThreadedAction* Value);
};

namespace internal {
// Start-up and shut-down of the unit: registers the component classes so that forms can make them
// by name. Once per process; a second call does nothing.
void InitializeQxThreadedActions();
void FinalizeQxThreadedActions();
}  // namespace internal

}  // namespace qx
