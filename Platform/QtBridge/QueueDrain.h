// The part of the Qt bridge that empties the main thread's message queue from inside Qt's loop.
#pragma once

#include <memory>

class QSocketNotifier;

namespace qx::internal {

// Watches the queue's descriptor with a QSocketNotifier and, on each activation, takes and
// dispatches one message. Main thread only; made and destroyed by TQtBridge.
//
// The descriptor is an eventfd the queue writes when input arrives that is new since the thread
// last looked at its queue. Each activation first reads it (which resets it), then takes one
// message, then, before dispatching it, writes the descriptor again if anything is still waiting:
// so the notifier, which is level-triggered, fires again (also inside a nested loop that the
// dispatched handler opens) exactly while there is something to take, and never fires for nothing
// more than once.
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
  void OnActivated();
  // Makes the notifier fire (again) if the queue holds anything.
  void RearmIfPending();
  void Rearm();

  int FFd = -1;
  std::unique_ptr<QSocketNotifier> FNotifier;
  // Innermost PumpForWait: its Qt loop level, -1 outside any.
  int FAsideLevel = -1;
  // Cleared by the destructor; an activation keeps a copy to know whether the drain still exists
  // after a handler returned.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace qx::internal
