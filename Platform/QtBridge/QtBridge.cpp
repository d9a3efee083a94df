// The bridge object: checks where it is made, installs the drain, the pump of the library's waits
// and Qt's loop as Application->Run, and takes them away again.
#include "Platform/QtBridge.h"

#include "Platform/Forms.h"
#include "Platform/QtBridge/QueueDrain.h"
#include "Platform/ThreadClass.h"
#include "Platform/Win/ThreadRecord.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

using namespace qx::win;

namespace qx {

namespace {

TQtBridge* g_Current = nullptr;  // main thread only

void PumpForWait(void* context) { static_cast<internal::QtQueueDrain*>(context)->PumpForWait(); }

// Application->Run. Inside a running Qt loop (Run called from a handler) a nested loop serves,
// which QCoreApplication::exit and quit end as well.
void RunQtLoop(void*) {
  if (QThread::currentThread()->loopLevel() == 0) {
    QCoreApplication::exec();
  } else {
    QEventLoop loop;
    loop.exec();
  }
}

}  // namespace

struct TQtBridge::TImpl {
  internal::QtQueueDrain Drain;
};

TQtBridge::TQtBridge() {
  if (!QCoreApplication::instance()) throw EQtBridgeError("A Qt bridge needs the QCoreApplication to exist first");
  if (GetCurrentThreadId() != MainThreadID || QThread::currentThread() != QCoreApplication::instance()->thread())
    throw EQtBridgeError("A Qt bridge can be made only on the main thread, which owns the QCoreApplication");
  if (g_Current) throw EQtBridgeError("A Qt bridge exists already");
  if (!Application) throw EQtBridgeError("A Qt bridge needs the application object");
  // The application window first: from then on every hand-over to the main thread is a message.
  Application->Handle();
  FImpl = std::make_unique<TImpl>();
  internal::SetForeignPump(&PumpForWait, &FImpl->Drain, PumpIntervalMs);
  internal::SetForeignLoop(&RunQtLoop, nullptr);
  g_Current = this;
}

TQtBridge::~TQtBridge() {
  internal::SetForeignLoop(nullptr, nullptr);
  internal::SetForeignPump(nullptr, nullptr, 0);
  g_Current = nullptr;
}

TQtBridge* TQtBridge::Current() noexcept { return g_Current; }

}  // namespace qx
