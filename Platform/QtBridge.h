// The bridge between Qt's event loop and the main thread's message queue, for any Qt application
// (a console QCoreApplication as well as a QApplication with windows).
//
// While a TQtBridge exists:
//   - Qt's loop drains the main thread's queue: a socket notifier watches the queue's descriptor,
//     and each activation takes messages one at a time (sent messages first, as PeekMessage does),
//     for at most a couple of milliseconds before Qt's own events get their turn. A handler may
//     run a nested loop (a modal dialog, QEventLoop::exec) inside which the remaining messages keep
//     flowing; none is delivered twice. Calls handed to the main thread (Synchronize, Queue) arrive
//     as messages of the application's window and run the same way. Exceptions that escape a
//     handler go to Application->HandleException; the drain goes on.
//   - WM_QUIT (Application->Terminate, PostQuitMessage) ends Qt's loops: QCoreApplication::exit
//     with the quit code.
//   - Application->Run runs Qt's loop (QCoreApplication::exec, or a QEventLoop when a Qt loop is
//     running already), so both spellings of "the main loop" are the same loop: Run returns when
//     WM_QUIT arrives or QCoreApplication::quit is called, and sets Application->Terminated.
//   - The library's waits on the main thread (WaitForSingleObject and the other waits, Wait,
//     GetMessage, WaitMessage, a blocked SendMessage) let Qt handle its events at least every
//     PumpIntervalMs while they sleep. Inside such a wait the bridge does not dispatch the
//     queue's messages itself (the waiting code owns them, as it would without Qt) unless a Qt
//     handler opens a nested loop there.
#pragma once

#include "Platform/SysUtils.h"

#include <memory>

namespace qx {

// A bridge that cannot be made: no QCoreApplication yet, not the main thread, one exists already.
QX_EXCEPTION(EQtBridgeError, Exception)

// While one exists, Qt's event loop on the main thread drains the main thread's message queue and
// the library's waits on the main thread pump Qt's events. Main thread only, after the
// QCoreApplication exists; destroy it before the QCoreApplication. One at a time.
class TQtBridge {
 public:
  // How often, at least, a library wait on the main thread lets Qt handle its events, in ms.
  static constexpr unsigned PumpIntervalMs = 10;

  // Raises EQtBridgeError when there is no QCoreApplication, the caller is not the main thread
  // (the one that loaded the library and owns the QCoreApplication), or another bridge exists.
  TQtBridge();
  // Stops the drain and the pumping; messages still queued stay in the queue for whoever pumps it
  // next. May be called from inside a handler the bridge dispatched.
  ~TQtBridge();
  TQtBridge(const TQtBridge&) = delete;
  TQtBridge& operator=(const TQtBridge&) = delete;

  // The bridge that exists, or nullptr. Main thread.
  static TQtBridge* Current() noexcept;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace qx
