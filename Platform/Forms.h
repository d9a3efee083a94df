// The application object, hidden windows, data modules and the minimal form.
//
// Application (the global TApplication, made by the platform's start-up on the main thread) runs
// the main thread's message loop and reports the exceptions that escape it: HandleException hands
// them to OnException when that is assigned, or else shows them through the exception display (the
// terminal by default; a GUI host replaces it with a message box). Everything here belongs to the
// main thread unless a member says otherwise.
//
// Foreign event loops: a toolkit that owns the main thread's loop (Qt) pumps ours by watching
// Application->QueueWakeFd() (for instance with a socket notifier) and, whenever it becomes
// readable, reading it (which resets it) and calling Application->ProcessMessages(), which drains
// the main thread's queue and runs the calls other threads handed to the main thread. Such a loop may
// also take over Run (qx::internal::SetForeignLoop), so that one loop serves both. Platform/QtBridge.h
// does all of this for Qt, one message at a time so that nested loops keep draining.
#pragma once

#include "Platform/Components.h"
#include "Platform/Events.h"
#include "Platform/SysUtils.h"
#include "Platform/ThreadClass.h"
#include "Platform/WinApi.h"

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace qx {

// ---------------------------------------------------------------------------------------------
// Hidden windows

// A window message as a window method sees it; the method sets Result.
struct TMessage {
  win::UINT Msg;
  win::WPARAM WParam;
  win::LPARAM LParam;
  win::LRESULT Result;
};

// A window procedure bound to an object (Bind(obj, &T::WndProc)) or any callable. It receives every
// message of the window after its creation and answers for all of them: messages it does not
// handle go to DefWindowProc (Result = DefWindowProc(hwnd, Msg, WParam, LParam)).
using TWndMethod = std::function<void(TMessage& message)>;

// Makes a hidden window owned by the calling thread whose messages go to method: posted ones when
// that thread dispatches them, sent ones as the OS layer delivers them. An exception the method
// raises leaves DispatchMessage (or SendMessage on the same thread). Raises the last OS error if
// the window cannot be made.
win::HWND AllocateHWnd(TWndMethod method);
// Destroys a window made by AllocateHWnd, on the thread that made it. Messages still queued for it
// are dropped. Null or dead windows are ignored.
void DeallocateHWnd(win::HWND wnd);

// ---------------------------------------------------------------------------------------------
// The application

// The plain event of a sender. Whichever framework header comes first declares it.
#ifndef QX_HAVE_NOTIFY_EVENT
#define QX_HAVE_NOTIFY_EVENT 1
QX_EVENT_TYPE(TNotifyEvent, (TObject*, Sender));
#endif
QX_EVENT_TYPE(TExceptionEvent, (TObject*, Sender), (Exception&, E));
QX_EVENT_TYPE(TIdleEvent, (TObject*, Sender), (bool&, Done));

// What shows an exception: the application title, the exception's class name and its message
// (with the final period ShowException adds). Called on the main thread.
using TExceptionDisplay =
    std::function<void(const std::string& title, const std::string& className, const std::string& message)>;

class TApplication : public TComponent {
  QX_CLASS(TApplication, TComponent)
 public:
  explicit TApplication(TComponent* owner);
  ~TApplication() override;

  // Runs the message loop until WM_QUIT (Terminate, or PostQuitMessage): every message is
  // dispatched, and every exception that escapes a window procedure goes to HandleException. When
  // the queue is empty it runs the calls handed to the main thread and OnIdle, then sleeps until
  // input arrives. Terminated is cleared when Run starts. With a foreign loop set (SetForeignLoop)
  // Run runs that loop instead, which drains the queue the same way, and sets Terminated when it
  // ends, whether WM_QUIT or the toolkit's own quit ended it.
  void Run();
  // Dispatches every message waiting in the main thread's queue and runs the calls handed to the
  // main thread, then returns. Exceptions from window procedures go to HandleException. A WM_QUIT
  // sets Terminated (and ends the draining). With a foreign pump set for the main thread (a
  // toolkit bridged to it) the toolkit then handles its pending events once, too.
  void ProcessMessages();
  // Dispatches one message, or, when there is none, idles (CheckSynchronize, OnIdle) and waits for
  // the next input.
  void HandleMessage();
  // Asks the loop to end: WM_QUIT to the main thread. Any thread may call it.
  void Terminate();
  // A WM_QUIT was taken from the queue by this object's loop.
  bool Terminated() const noexcept { return FTerminated; }

  // Reports the exception being handled (call it inside a catch block; outside one it does
  // nothing). EAbort is silent; otherwise OnException(sender, E) when assigned, else ShowException.
  // Exceptions that are no Exception go to the display with their C++ class name. An exception
  // that OnException itself raises is shown instead of the first. Main thread only.
  void HandleException(TObject* sender);
  // The same for a captured exception.
  void HandleException(TObject* sender, const std::exception_ptr& e);
  // Shows E through the exception display, adding a period to the message unless it ends with
  // one or with a character that sorts below it.
  void ShowException(const Exception& e);

  const TExceptionEvent& OnException() const noexcept { return FOnException; }
  void SetOnException(const TExceptionEvent& handler) { FOnException = handler; }
  // Called when the loop runs out of messages; set Done false to be called again without waiting.
  const TIdleEvent& OnIdle() const noexcept { return FOnIdle; }
  void SetOnIdle(const TIdleEvent& handler) { FOnIdle = handler; }

  // The caption of exception reports; the program's file name without its folder at start-up.
  const std::string& Title() const noexcept { return FTitle; }
  void SetTitle(const std::string& title) { FTitle = title; }
  // The full path of the running program.
  const std::string& ExeName() const noexcept { return FExeName; }

  // The application's hidden window (made on first use, on the main thread; nullptr on any other
  // thread before that): it wakes the main thread for calls handed to it by other threads.
  win::HWND Handle();
  // The main thread's queue descriptor for a foreign loop (see the top of this header). Main thread.
  int QueueWakeFd();

 private:
  bool ProcessMessage();
  void Idle();
  void WndProc(TMessage& message);
  static void WakeMainThread();

  std::atomic<win::HWND> FHandle{nullptr};
  std::atomic<bool> FWakePosted{false};
  bool FTerminated = false;
  std::string FTitle;
  std::string FExeName;
  TExceptionEvent FOnException;
  TIdleEvent FOnIdle;
};

// The application object; set during the platform's start-up and freed at its unload.
extern TApplication* Application;

// Replaces the exception display (nullptr restores the terminal display) and returns the one it
// replaced. Any thread may call it.
TExceptionDisplay SetExceptionDisplay(TExceptionDisplay display);

// ---------------------------------------------------------------------------------------------
// Root components: data modules and forms

// Form resources: the stored form (binary or text form) of a root class, found by the class or
// its nearest ancestor that has one, the stand-in for forms linked into the program. Thread-safe;
// registering a class again replaces its form.
void RegisterFormResource(TClassRef cls, std::string data);
void UnregisterFormResource(TClassRef cls);
// Copies the form of cls or of its nearest registered ancestor into data; false when none has one.
bool FindFormResource(TClassRef cls, std::string& data);

// A non-visual root: a container of components with its own stored form. When made with
// New<T>(owner) it loads the form registered for its class (RegisterFormResource), if any, and
// then calls OnCreate; OnDestroy runs when it is freed, before its components go. An exception
// from either handler goes to Application->HandleException with the module as Sender.
class TDataModule : public TComponent {
  QX_CLASS(TDataModule, TComponent)
  QX_PUBLISHES(TDataModule)  // OnCreate, OnDestroy, Height, Width
 public:
  explicit TDataModule(TComponent* owner);
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // Streams every owned component that has no parent of its own.
  void GetChildren(const TGetChildProc& proc, TComponent* root) override;

  const TNotifyEvent& OnCreate() const noexcept { return FOnCreate; }
  void SetOnCreate(const TNotifyEvent& handler) { FOnCreate = handler; }
  const TNotifyEvent& OnDestroy() const noexcept { return FOnDestroy; }
  void SetOnDestroy(const TNotifyEvent& handler) { FOnDestroy = handler; }
  // The designer's size of the module; no meaning at run time.
  int Height() const noexcept { return FHeight; }
  void SetHeight(int value) noexcept { FHeight = value; }
  int Width() const noexcept { return FWidth; }
  void SetWidth(int value) noexcept { FWidth = value; }

 private:
  TNotifyEvent FOnCreate;
  TNotifyEvent FOnDestroy;
  int FHeight = 0;
  int FWidth = 0;
};

// What a form designer gives the form it edits, so that the form's components can tell it of
// changes. The designer owns the object; the form holds a counted reference.
class IDesignerNotify : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F7B8FCC1-D0BE-46DD-90AD-0CD21495FF2E}");
  // Something in the form changed: the designer marks the form modified and refreshes its views.
  virtual void Modified() = 0;
  // A component was inserted into the form or is being removed from it.
  virtual void Notification(TPersistent* object, TOperation operation) = 0;

 protected:
  ~IDesignerNotify() = default;
};

class IDesignerHook : public virtual IDesignerNotify {
 public:
  static constexpr TGUID IID = TGUID::Parse("{53B21FEA-BBDE-4B10-9BD9-B765FE2183A1}");
  // The root being designed (the form).
  virtual TComponent* GetRoot() = 0;
  // A name for a new component of the form made from baseName ("QxThreadPool" → "QxThreadPool1").
  virtual std::string UniqueName(const std::string& baseName) = 0;

 protected:
  ~IDesignerHook() = default;
};

// The minimal form: a root component with a caption, made and stored like a data module (its
// registered form is loaded, then OnCreate; OnDestroy when freed), which a designer attaches itself
// to (Designer) while editing it. Components that change in the designer reach it through their
// owner: `if (auto* f = dynamic_cast<TForm*>(Owner()); f && f->Designer())
// f->Designer()->Modified();`. The form passes insertions and removals of its components on to the
// designer itself.
class TForm : public TComponent {
  QX_CLASS(TForm, TComponent)
  QX_PUBLISHES(TForm)  // Caption, OnCreate, OnDestroy
 public:
  explicit TForm(TComponent* owner);
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // Streams every owned component that has no parent of its own.
  void GetChildren(const TGetChildProc& proc, TComponent* root) override;

  const std::string& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::string& caption) { FCaption = caption; }
  const TNotifyEvent& OnCreate() const noexcept { return FOnCreate; }
  void SetOnCreate(const TNotifyEvent& handler) { FOnCreate = handler; }
  const TNotifyEvent& OnDestroy() const noexcept { return FOnDestroy; }
  void SetOnDestroy(const TNotifyEvent& handler) { FOnDestroy = handler; }

  // The designer editing this form, or nullptr (always at run time). The form keeps a counted
  // reference; the designer host sets it when it opens the form and clears it when it closes it.
  IDesignerHook* Designer() const noexcept { return FDesigner.Get(); }
  void SetDesigner(IDesignerHook* designer) { FDesigner = designer; }

  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::string FCaption;
  TNotifyEvent FOnCreate;
  TNotifyEvent FOnDestroy;
  TInterfacePtr<IDesignerHook> FDesigner;
};

namespace internal {
// A toolkit's event loop that takes over Application->Run: it runs on the main thread until the
// application is to end (WM_QUIT, which the toolkit's drain of the queue turns into its own quit,
// or the toolkit's quit) and returns. Set and cleared (nullptr) on the main thread by the object
// that bridges the toolkit to the queue.
using ForeignLoopFn = void (*)(void* context);
void SetForeignLoop(ForeignLoopFn fn, void* context);

// The creation and ending steps data modules and forms share: load root's registered form, then
// call onCreate; call onDestroy. Handler exceptions go to Application->HandleException(root).
void CreateRoot(TComponent* root, const TNotifyEvent& onCreate);
void DestroyRoot(TComponent* root, const TNotifyEvent& onDestroy);
// The children a root writes to its form: every owned component that has no parent of its own
// (a parent streams those it holds).
void GetRootChildren(TComponent* root, const TGetChildProc& proc);
// Drops the form resources of the classes gone answers true for (judged by address: the classes
// of an unloaded library are no longer there to read).
void ForgetFormResourcesOf(const std::function<bool(TClassRef)>& gone);
}  // namespace internal

}  // namespace qx
