// The framework's thread class, calls handed to the main thread, and the run-time library's
// thread flags.
//
// A TThread owns one thread of the OS layer (so its Execute may use APCs, alertable waits and a
// message queue like any thread the layer made). Calls handed to the main thread (Synchronize,
// Queue, and OnTerminate, which goes through Synchronize) run there only while the main thread
// pumps: inside CheckSynchronize, which the application's message loop and hidden window call
// (Forms.h: Application->Run, ProcessMessages, or any DispatchMessage on the main thread), and
// inside TThread::WaitFor and the destructor of a thread when they run on the main thread.
#pragma once

#include "Platform/Events.h"
#include "Platform/SysUtils.h"
#include "Platform/WinApi.h"

#include <atomic>
#include <exception>
#include <functional>

namespace qx {

// Failures of thread handling: "Cannot call Start on a running or suspended thread",
// "Thread creation error: %s", "Thread Error: %s (%d)".
QX_EXCEPTION(EThread, Exception)

// The kernel id of the thread that loaded the platform library (its start-up sets it).
extern win::DWORD MainThreadID;
// Set when the first TThread is made; code that knows it goes multi-threaded by other means sets it.
extern std::atomic<bool> IsMultiThread;
// Whether the running module is a library. Always false: the platform runs inside programs, and a
// plug-in loaded with dlopen shares the program's value, as a package shares its host's.
extern bool IsLibrary;

using TThreadMethod = std::function<void()>;

// A thread with its own Execute. Make it with New<T>(createSuspended):
//   - createSuspended false: the thread starts once the whole construction (AfterConstruction
//     included) is done, so a derived constructor can finish before Execute runs;
//   - createSuspended true: it waits for Start (or Resume).
// Execute runs on the thread and should poll Terminated. When it returns, or an exception escapes
// it (kept as FatalException), the thread runs DoTerminate (OnTerminate, on the main thread),
// becomes Finished and, with FreeOnTerminate, frees its object.
//
// Free ends a thread that is still alive: it sets Terminated, starts the thread if it never ran
// (Execute is then skipped, since Terminated is already set; OnTerminate still runs), and waits for
// it; so Free may block for as long as Execute takes to notice Terminated. That happens in
// BeforeDestruction, before any member of a derived class is gone.
//
// Thread safety: Start, Terminate, WaitFor and the readers may be called from any thread. Do not
// touch a FreeOnTerminate thread after starting it: it may be gone.
class TThread : public TObject {
  QX_CLASS(TThread, TObject)
 public:
  // Creates the OS thread, suspended; raises EThread "Thread creation error: <OS text>".
  explicit TThread(bool createSuspended = false);
  ~TThread() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Starts a thread made suspended. Raises EThread "Cannot call Start on a running or suspended
  // thread" when it was started already (or has finished).
  void Start();
  // Starts a thread made suspended; does nothing for one that runs or has finished.
  void Resume();

  // Sets Terminated (for good); Execute has to look at it. Calls TerminatedSet.
  void Terminate();
  // Blocks until the thread has finished and returns its exit code (ReturnValue). On the main
  // thread it runs the calls handed to the main thread meanwhile, so a thread that synchronises
  // while it ends cannot deadlock with it. Never wait for a FreeOnTerminate thread, nor for a
  // thread from itself.
  win::DWORD WaitFor();

  bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
  // Execute and OnTerminate are over.
  bool Finished() const noexcept { return FFinished.load(std::memory_order_acquire); }
  // Made suspended and not started yet.
  bool Suspended() const noexcept { return !FStarted.load(std::memory_order_acquire); }

  bool FreeOnTerminate() const noexcept { return FFreeOnTerminate.load(std::memory_order_acquire); }
  void SetFreeOnTerminate(bool value) noexcept { FFreeOnTerminate.store(value, std::memory_order_release); }

  // The thread's exit code; Execute sets it.
  int ReturnValue() const noexcept { return FReturnValue.load(std::memory_order_acquire); }
  void SetReturnValue(int value) noexcept { FReturnValue.store(value, std::memory_order_release); }

  // The exception that escaped Execute (null if none): class and message intact, rethrow it to
  // read them. Read it once the thread has finished (in OnTerminate, or after WaitFor).
  const std::exception_ptr& FatalException() const noexcept { return FFatalException; }

  // Runs on the main thread with the thread object as Sender, after Execute (also after an
  // exception). Set it before the thread starts.
  const TEvent<TObject*>& OnTerminate() const noexcept { return FOnTerminate; }
  void SetOnTerminate(const TEvent<TObject*>& handler) { FOnTerminate = handler; }

  // The OS thread: a waitable handle owned by this object (closed by its destructor) and its id.
  win::HANDLE Handle() const noexcept { return FHandle; }
  win::DWORD ThreadID() const noexcept { return FThreadID; }

  // The TThread whose Execute the calling thread runs; nullptr on threads not made by TThread.
  static TThread* CurrentThread() noexcept;

  // Runs method on the main thread and waits until it has run; on the main thread it runs at once.
  // An exception it raises is raised again here, in the calling thread.
  void Synchronize(const TThreadMethod& method) { Synchronize(this, method); }
  static void Synchronize(TThread* thread, const TThreadMethod& method);
  // Hands method to the main thread and returns at once (on the main thread it runs at once).
  // Queued calls run in the order they were queued, synchronised ones among them. An exception a
  // queued call raises goes to the application's exception handling (Forms.h).
  void Queue(const TThreadMethod& method) { Queue(this, method); }
  static void Queue(TThread* thread, const TThreadMethod& method);
  // Drops the calls queued for thread that have not run yet. Freeing a thread does not do it: a
  // FreeOnTerminate thread's last queued calls still arrive, so they must not refer to the object.
  static void RemoveQueuedEvents(TThread* thread);

 protected:
  // The thread's work; runs on the thread.
  virtual void Execute() = 0;
  // Runs on the thread after Execute: calls OnTerminate through Synchronize when it is assigned.
  virtual void DoTerminate();
  // Called by Terminate on the terminating thread, after the flag is set.
  virtual void TerminatedSet() {}

 private:
  static win::DWORD ThreadProc(win::LPVOID self);
  void Shutdown();

  win::HANDLE FHandle = nullptr;
  win::DWORD FThreadID = 0;
  bool FCreateSuspended;
  bool FShutdown = false;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<int> FReturnValue{0};
  std::exception_ptr FFatalException;
  TEvent<TObject*> FOnTerminate;
};

// Runs the calls handed to the main thread (Synchronize, Queue) that are waiting; call it on the
// main thread, in its loop. Waits up to timeoutMs for the first one when none is waiting. Returns
// whether any call ran; false at once on any other thread.
bool CheckSynchronize(win::DWORD timeoutMs = 0);

namespace internal {
// Hooks of the application object (Forms.h). Wake is called, on the handing thread,
// whenever a call is handed to the main thread, so the main thread's loop wakes up and calls
// CheckSynchronize. The exception handler receives exceptions raised by queued calls, on the main
// thread. All are plain function pointers set at start-up; a null handler writes the exception to
// stderr, the other null hooks do nothing.
void SetWakeMainThread(void (*wake)());
void SetQueuedExceptionHandler(void (*handler)(const std::exception_ptr& e));
// Called on the main thread whenever a TThread is made there, so the application can make its
// hidden window before the first hand-over needs it.
void SetPrepareMainThread(void (*prepare)());

// An auto-reset event of the OS layer, set whenever a call is handed to the main thread: a main
// thread blocked in an OS-layer wait adds it to its handles and calls CheckSynchronize on it.
win::HANDLE SyncEvent();
}  // namespace internal

}  // namespace qx
