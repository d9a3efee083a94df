// The part of the Qt bridge that empties the main thread's message queue from inside Qt's loop.
#pragma once

#include <chrono>
#include <memory>

class QSocketNotifier;

namespace qx::internal {

// Watches the queue's descriptor with a QSocketNotifier and, on each activation, takes and
// dispatches messages one at a time. Main thread only; made and destroyed by TQtBridge.
//
// The descriptor is an eventfd the queue writes when input arrives that is new since the thread
// last looked at its queue; the notifier is level-triggered. An activation reads it (which resets
// it), then takes messages with PeekMessage until the queue is empty or BatchBudget has passed.
// Before dispatching a message it makes sure the descriptor is readable while anything is still
// waiting (FArmed: written since the last read), so a nested loop that the handler opens (a modal
// dialog, QEventLoop::exec) continues the drain with activations of its own; each message is
// removed before it is dispatched, so none is delivered twice. When the budget ends the batch,
// the armed descriptor brings the rest with the next activation, after Qt's own events; when the
// queue is empty the arming is taken back, so the notifier does not fire for nothing.
class QtQueueDrain {
 public:
  // Raises EQtBridgeError when the queue has no descriptor (the OS error is in the message).
  QtQueueDrain();
  ~QtQueueDrain();
  QtQueueDrain(const QtQueueDrain&) = delete;
  QtQueueDrain& operator=(const QtQueueDrain&) = delete;

  // Lets Qt handle its pending events once on behalf of a library wait. Activations at the current
  // loop level stand aside meanwhile: the waiting code owns the queue, as it would without Qt.
  // Activations inside a nested loop that a Qt handler opens during the pump drain as usual.
  void PumpForWait();

 private:
  // How long one activation may go on dispatching before Qt's own events get their turn.
  static constexpr std::chrono::milliseconds BatchBudget{2};

  void OnActivated();
  // Makes the descriptor readable / reads it back to unreadable; both keep FArmed.
  void Rearm();
  void Disarm();
  // Whether the queue holds anything now (posted or sent messages, the quit flag).
  bool Pending();

  int FFd = -1;
  std::unique_ptr<QSocketNotifier> FNotifier;
  bool FArmed = false;
  // Innermost PumpForWait: its Qt loop level, -1 outside any.
  int FAsideLevel = -1;
  // Cleared by the destructor; an activation keeps a copy to know whether the drain still exists
  // after a handler returned.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace qx::internal
