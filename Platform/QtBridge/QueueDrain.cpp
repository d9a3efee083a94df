// Draining the main thread's queue from Qt's loop, one message per notifier activation.
#include "Platform/QtBridge/QueueDrain.h"

#include "Platform/Forms.h"
#include "Platform/QtBridge.h"
#include "Platform/ThreadClass.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

using namespace qx::win;

namespace qx::internal {

namespace {

int CurrentLoopLevel() { return QThread::currentThread()->loopLevel(); }

}  // namespace

QtQueueDrain::QtQueueDrain() : FFd(Application->QueueWakeFd()) {
  if (FFd < 0)
    throw EQtBridgeError("Cannot watch the main thread's message queue: " + std::string(std::strerror(errno)));
  FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { OnActivated(); });
  // Whatever is queued already (or was handed over before the application window existed) is
  // taken by the first activation.
  Rearm();
}

QtQueueDrain::~QtQueueDrain() {
  *FAlive = false;
  // Qt allows a notifier to be deleted from inside its own activation, which is where this runs
  // when a handler ends the bridge.
  FNotifier.reset();
}

void QtQueueDrain::Rearm() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(FFd, &one, sizeof one);
  FArmed = true;
}

void QtQueueDrain::Disarm() {
  std::uint64_t count;
  [[maybe_unused]] const ssize_t n = read(FFd, &count, sizeof count);
  FArmed = false;
}

bool QtQueueDrain::Pending() {
  // The high word is what the queue holds now (posted, sent, or the quit flag), seen or not.
  return (GetQueueStatus(QS_ALLINPUT) >> 16) != 0;
}

void QtQueueDrain::OnActivated() {
  if (FAsideLevel >= 0 && CurrentLoopLevel() <= FAsideLevel) return;
  Disarm();
  const std::shared_ptr<bool> alive = FAlive;
  const auto until = std::chrono::steady_clock::now() + BatchBudget;
  for (;;) {
    MSG msg;
    bool took;
    try {
      took = PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE;
    } catch (...) {
      // A sent message's handler raised; the messages behind it are still waiting.
      if (!FArmed && Pending()) Rearm();
      Application->HandleException(Application);
      return;
    }
    if (!took) {
      // Calls handed over before the application window existed woke the queue with a bare thread
      // message, or nothing is left but the calls themselves.
      try {
        CheckSynchronize();
      } catch (...) {
        Application->HandleException(Application);
      }
      if (!*alive) return;
      // Our own arming is spent: take it back, unless input came meanwhile (its wake-up may be
      // the one just read).
      if (FArmed) {
        Disarm();
        if (Pending()) Rearm();
      }
      return;
    }
    // Before anything runs that may open a nested loop: the notifier must fire there while
    // messages remain.
    if (!FArmed && Pending()) Rearm();
    if (msg.message == WM_QUIT) {
      QCoreApplication::exit(static_cast<int>(static_cast<std::intptr_t>(msg.wParam)));
      return;
    }
    try {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      if (!msg.hwnd) CheckSynchronize();
    } catch (...) {
      Application->HandleException(Application);
    }
    // The handler may have ended the bridge.
    if (!*alive) return;
    if (std::chrono::steady_clock::now() >= until) {
      // Qt's own events get their turn; the rest come with the next activation.
      if (!FArmed && Pending()) Rearm();
      return;
    }
  }
}

void QtQueueDrain::PumpForWait() {
  const int saved = FAsideLevel;
  const std::shared_ptr<bool> alive = FAlive;
  FAsideLevel = CurrentLoopLevel();
  struct Restore {
    QtQueueDrain* FSelf;
    int FSaved;
    const std::shared_ptr<bool>& FAlive;
    ~Restore() {
      if (*FAlive) FSelf->FAsideLevel = FSaved;
    }
  } restore{this, saved, alive};
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace qx::internal
