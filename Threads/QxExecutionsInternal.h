// The bookkeeping behind queued work and cancellation of threaded actions, shared by the action's
// own sources. Not part of the library's face.
#pragma once

#include "Threads/QxThreadedActions.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace qx::internal {

struct TActionCore;

// One execution: made when it is submitted, alive while a handle, the queue, the hand-over or a
// delivery on its way still refers to it.
struct TExecutionState : std::enable_shared_from_this<TExecutionState> {
  TExecutionState(std::shared_ptr<TActionCore> Core, std::uint64_t Epoch) noexcept
      : Core(std::move(Core)), Epoch(Epoch) {}
  bool Cancelled() const noexcept;

  const std::shared_ptr<TActionCore> Core;
  // The core's cancel-all epoch when the execution was made: a later CancelAll cancels it.
  const std::uint64_t Epoch;
  std::atomic<bool> CancelFlag{false};
  std::atomic<bool> EndFlag{false};
  // A queued execution's copied arguments, until it starts.
  IQxParamsPtr Args;
  // The host thread running the work, while it runs (under Core->Lock).
  TQxHostThread* Thread = nullptr;
};

// What an action shares with its executions: it outlives the action while any of them (or a
// pending pump) still refers to it. Once closed it starts nothing and knows no action.
struct TActionCore : std::enable_shared_from_this<TActionCore> {
  explicit TActionCore(TQxCustomThreadedAction* Action) noexcept : Action(Action) {}
  ~TActionCore();

  std::shared_ptr<TExecutionState> NewState();
  // Starts queued executions, first in first out, while the action has room; one pump at a time
  // (a call while another pumps makes that one look again). Any thread; never raises.
  // A pump that finds no room with nothing of its own running registers the queue as stalled and,
  // with Retry, looks once more.
  void Pump(bool Retry = true) noexcept;
  // For good: discards the queue (those executions end unstarted) and waits for a running pump.
  void Close();
  void Cancel(TExecutionState& State);
  void CancelAll();
  // The execution starts its work on the calling host thread / has finished it.
  void BeginWork(TExecutionState& State);
  void EndWork(TExecutionState& State);
  // Runs Deliver() under the delivery lock unless State is cancelled by then.
  template <class F>
  void Deliver(const TExecutionState& State, F&& Run) {
    std::scoped_lock lock(Delivery);
    if (!State.Cancelled()) Run();
  }
  // Posts State's held exception report through the action's notifier (dropped when the action is
  // gone or the execution cancelled).
  void PostReport(TExecutionState& State, std::exception_ptr E);
  // A handler that passes a delivery of State on to Handler under that rule.
  TQxThreadNotifyEvent Guard(TExecutionState& State, const TQxThreadNotifyEvent& Handler);

  std::mutex Lock;
  std::condition_variable PumpDone;
  TQxCustomThreadedAction* Action;  // under Lock; nullptr once the action is destroyed
  std::deque<std::shared_ptr<TExecutionState>> Queue;
  std::vector<TExecutionState*> Running;
  std::size_t Limit = 10000;
  bool Closed = false;
  bool Pumping = false;
  bool Again = false;
  std::atomic<bool> Queued{false};  // ExecuteQueued was used: completions look for stalled queues
  std::atomic<std::uint64_t> CancelEpoch{0};
  // Held while a main-thread handler of one of the action's executions runs, and by Cancel and
  // CancelAll while they mark: once they return, no such handler runs any more. Re-entrant, so a
  // handler may cancel its own execution.
  std::recursive_mutex Delivery;
};

// The execution whose work the calling host thread runs (from the start of its work until it is
// finished), or nullptr.
extern thread_local TExecutionState* t_Execution;

// Called on the host thread when an execution has finished: when queued work exists anywhere,
// the thread looks for queues to pump once it is idle again, and posts the reports it holds.
void AfterWorkFinished() noexcept;
// Holds State's unhandled exception for the main thread. It is posted once the host thread has
// left the handler that caught it: the report must hold the last reference, so that no host
// thread touches the exception while the main thread shows it.
void HoldReport(TExecutionState& State, std::exception_ptr E);

}  // namespace qx::internal
