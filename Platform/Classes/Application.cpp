// The application object: the main thread's message loop, exception reporting, and the hidden
// window through which other threads wake the main thread for the calls they hand to it.
//
// The window is made on first use on the main thread (the loop, or the first TThread made there),
// not at start-up: making a window can start OS-layer machinery that must not run inside the
// loader. Until it exists, wake-ups go to the main thread's queue as thread messages, which the
// loop also notices.
#include "Platform/Forms.h"
#include "Platform/Win/ThreadRecord.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>

using namespace qx::win;

namespace qx {

TApplication* Application = nullptr;

namespace {

// Private messages of the application's window.
constexpr UINT CM_WAKE = WM_APP + 0x3F00;
constexpr UINT CM_TERMINATE = WM_APP + 0x3F01;

std::mutex& DisplayLock() {
  static auto* m = new std::mutex;
  return *m;
}
TExceptionDisplay& Display() {  // under DisplayLock; empty: the terminal
  static auto* d = new TExceptionDisplay;
  return *d;
}

void Show(const std::string& title, const std::string& className, const std::string& message) {
  TExceptionDisplay display;
  {
    std::lock_guard lock(DisplayLock());
    display = Display();
  }
  if (display) {
    display(title, className, message);
    return;
  }
  std::fprintf(stderr, "%s: %s: %s\n", title.c_str(), className.c_str(), message.c_str());
  std::fflush(stderr);
}

std::string WithPeriod(std::string message) {
  if (!message.empty() && message.back() > '.') message += '.';
  return message;
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool OnMainThread() { return GetCurrentThreadId() == MainThreadID; }

void HandleQueuedException(const std::exception_ptr& e) {
  if (Application) Application->HandleException(nullptr, e);
}

// Main thread only, like Run.
qx::internal::ForeignLoopFn g_ForeignLoop = nullptr;
void* g_ForeignLoopContext = nullptr;

void PrepareMainThread() {
  if (Application) Application->Handle();
}

__attribute__((constructor)) void StartApplicationUnit() {
  Application = New<TApplication>(nullptr);
  qx::internal::SetQueuedExceptionHandler(&HandleQueuedException);
  qx::internal::SetPrepareMainThread(&PrepareMainThread);
}

__attribute__((destructor)) void StopApplicationUnit() {
  qx::internal::SetPrepareMainThread(nullptr);
  qx::internal::SetQueuedExceptionHandler(nullptr);
  qx::internal::SetWakeMainThread(nullptr);
  if (!Application) return;
  try {
    Application->Free();
  } catch (...) {
  }
  Application = nullptr;
}

}  // namespace

void qx::internal::SetForeignLoop(ForeignLoopFn fn, void* context) {
  g_ForeignLoop = fn;
  g_ForeignLoopContext = context;
}

TExceptionDisplay SetExceptionDisplay(TExceptionDisplay display) {
  std::lock_guard lock(DisplayLock());
  return std::exchange(Display(), std::move(display));
}

TApplication::TApplication(TComponent* owner) : TComponent(owner), FExeName(ProgramPath()) {
  const auto slash = FExeName.rfind('/');
  FTitle = slash == std::string::npos ? FExeName : FExeName.substr(slash + 1);
  qx::internal::SetWakeMainThread(&TApplication::WakeMainThread);
}

TApplication::~TApplication() {
  if (HWND h = FHandle.exchange(nullptr)) DeallocateHWnd(h);
}

HWND TApplication::Handle() {
  HWND h = FHandle.load(std::memory_order_acquire);
  if (!h && OnMainThread()) {
    h = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    FHandle.store(h, std::memory_order_release);
  }
  return h;
}

int TApplication::QueueWakeFd() { return qx::internal::ThreadQueueWakeFd(); }

void TApplication::WakeMainThread() {
  TApplication* app = Application;
  if (!app) return;
  if (HWND h = app->FHandle.load(std::memory_order_acquire)) {
    if (!app->FWakePosted.exchange(true, std::memory_order_acq_rel)) PostMessage(h, CM_WAKE, 0, 0);
  } else {
    PostThreadMessage(MainThreadID, WM_NULL, 0, 0);  // fails harmlessly before the queue exists
  }
}

void TApplication::WndProc(TMessage& message) {
  switch (message.Msg) {
    case CM_WAKE:
      FWakePosted.store(false, std::memory_order_release);  // later hand-overs post again
      CheckSynchronize();
      break;
    case CM_TERMINATE:
      PostQuitMessage(0);
      break;
    default:
      message.Result = DefWindowProc(FHandle.load(std::memory_order_relaxed), message.Msg,
                                     message.WParam, message.LParam);
  }
}

bool TApplication::ProcessMessage() {
  MSG msg;
  try {
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    if (msg.message == WM_QUIT) {
      FTerminated = true;
      return true;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  } catch (...) {
    HandleException(this);
  }
  return true;
}

void TApplication::Idle() {
  bool done = true;
  try {
    if (Assigned(FOnIdle)) FOnIdle(this, done);
    // The framework's idle update of actions, when the application is really idle.
    if (done) UpdateActions();
  } catch (...) {
    HandleException(this);
  }
  CheckSynchronize();
  // Anything handed over after this point posts a wake-up, which ends the wait.
  if (done) WaitMessage();
}

void TApplication::ProcessMessages() {
  Handle();
  while (ProcessMessage()) {
  }
  CheckSynchronize();
  qx::internal::RunForeignPump();
}

void TApplication::HandleMessage() {
  Handle();
  if (!ProcessMessage()) Idle();
}

void TApplication::Run() {
  Handle();
  FTerminated = false;
  if (g_ForeignLoop) {
    g_ForeignLoop(g_ForeignLoopContext);
    FTerminated = true;
    return;
  }
  do {
    try {
      HandleMessage();
    } catch (...) {
      HandleException(this);
    }
  } while (!FTerminated);
}

void TApplication::Terminate() {
  if (OnMainThread())
    PostQuitMessage(0);
  else if (HWND h = FHandle.load(std::memory_order_acquire))
    PostMessage(h, CM_TERMINATE, 0, 0);
  else
    PostThreadMessage(MainThreadID, WM_QUIT, 0, 0);
}

void TApplication::HandleException(TObject* sender) { HandleException(sender, std::current_exception()); }

void TApplication::HandleException(TObject* sender, const std::exception_ptr& e) {
  if (!e) return;
  const Exception* x = ExceptionObject(e);
  if (Is<EAbort>(x)) return;
  if (x && Assigned(FOnException)) {
    try {
      // The captured object is ours for as long as e lives; handlers may change its message.
      FOnException(sender, const_cast<Exception&>(*x));
      return;
    } catch (...) {
      const std::exception_ptr second = std::current_exception();
      const Exception* y = ExceptionObject(second);
      if (Is<EAbort>(y)) return;
      if (y)
        ShowException(*y);
      else
        Show(FTitle, ExceptionClassName(second), WithPeriod(ExceptionMessage(second)));
      return;
    }
  }
  if (x)
    ShowException(*x);
  else
    Show(FTitle, ExceptionClassName(e), WithPeriod(ExceptionMessage(e)));
}

void TApplication::ShowException(const Exception& e) { Show(FTitle, e.ClassName(), WithPeriod(e.Message())); }

}  // namespace qx
