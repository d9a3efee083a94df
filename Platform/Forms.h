// The application object, data modules and forms (hidden windows are in HiddenWindows.h).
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
#include "Platform/Control.h"
#include "Platform/Events.h"
#include "Platform/HiddenWindows.h"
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

QX_ENUM(TFormBorderStyle, bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin)
QX_ENUM(TFormStyle, fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop)
QX_ENUM(TPosition, poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter,
        poDesktopCenter, poMainFormCenter, poOwnerFormCenter)
QX_ENUM(TCloseAction, caNone, caHide, caFree, caMinimize)
QX_EVENT_TYPE(TCloseEvent, (TObject*, Sender), (TCloseAction&, Action));
QX_EVENT_TYPE(TCloseQueryEvent, (TObject*, Sender), (bool&, CanClose));

// Raised by ShowModal on a form that is already showing: "Cannot make a visible window modal".
QX_EXCEPTION(EInvalidOperation, Exception)

class TForm;
namespace internal {
// What a form's peer adds to a control's (the same object, reached by dynamic_cast): the modal
// loop.
class TFormPeer {
 public:
  virtual ~TFormPeer() = default;
  // Runs a nested loop of the toolkit until EndModal; the form shows itself before.
  virtual void RunModal() = 0;
  virtual void EndModal() = 0;
};
}  // namespace internal

// A form: a root component that is also the top-level window of its controls. Made with
// New<TMyForm>(owner) it loads the form registered for its class or nearest ancestor
// (RegisterFormResource) and then calls OnCreate; its handlers are bound by name to the published
// methods its class registered (RegisterMethod). OnDestroy runs when it is freed, before its
// components go. An exception from either handler goes to Application->HandleException.
//
// Without the controls library's toolkit (a console program, a headless designer) a form keeps
// and streams its state, Show only changes Visible, and ShowModal runs Application's loop until
// ModalResult is set. With it, the form is a window of the toolkit.
//
// A designer attaches itself to the form it edits (Designer). Components that change in the
// designer reach it through their owner: `if (auto* f = dynamic_cast<TForm*>(Owner()); f &&
// f->Designer()) f->Designer()->Modified();`. The form passes insertions and removals of its
// components on to the designer itself.
//
// Closing (Close, the window's close button): OnCloseQuery may refuse; then OnClose gets the
// action caHide (hide the form), which it may change to caNone (stay open), caFree (free the form
// from the loop, as Release does) or caMinimize (hide here: the toolkit decides). A modal form's
// Close sets ModalResult to mrCancel; setting ModalResult to anything but mrNone while the form is
// modal asks OnCloseQuery and OnClose the same way (caNone keeps the form open with ModalResult
// back at mrNone) and then ends the modal loop.
//
// The order of a form's events: OnCreate (after the stored form is read), OnShow each time it
// becomes visible, OnCloseQuery then OnClose when it closes, OnHide when it is hidden, OnDestroy
// when it is freed (before its components go).
//
// Main thread only.
class TForm : public TWinControl {
  QX_CLASS(TForm, TWinControl)
  // Caption, ClientWidth, ClientHeight, BorderStyle, FormStyle, Position, KeyPreview, OnCreate,
  // OnDestroy, OnShow, OnHide, OnClose, OnCloseQuery
  QX_PUBLISHES(TForm)
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // Streams its controls, then every owned component that has no parent of its own.
  void GetChildren(const TGetChildProc& proc, TComponent* root) override;

  const TNotifyEvent& OnCreate() const noexcept { return FOnCreate; }
  void SetOnCreate(const TNotifyEvent& handler) { FOnCreate = handler; }
  const TNotifyEvent& OnDestroy() const noexcept { return FOnDestroy; }
  void SetOnDestroy(const TNotifyEvent& handler) { FOnDestroy = handler; }
  // After the form became visible, and after it was hidden.
  const TNotifyEvent& OnShow() const noexcept { return FOnShow; }
  void SetOnShow(const TNotifyEvent& handler) { FOnShow = handler; }
  const TNotifyEvent& OnHide() const noexcept { return FOnHide; }
  void SetOnHide(const TNotifyEvent& handler) { FOnHide = handler; }
  const TCloseEvent& OnClose() const noexcept { return FOnClose; }
  void SetOnClose(const TCloseEvent& handler) { FOnClose = handler; }
  const TCloseQueryEvent& OnCloseQuery() const noexcept { return FOnCloseQuery; }
  void SetOnCloseQuery(const TCloseQueryEvent& handler) { FOnCloseQuery = handler; }

  // The size of the area inside the border; the frame adds nothing here (the toolkit draws it
  // outside), so it equals Width and Height.
  void SetClientSize(int width, int height) { SetBounds(Left(), Top(), width, height); }
  TFormBorderStyle BorderStyle() const noexcept { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle value);
  TFormStyle FormStyle() const noexcept { return FFormStyle; }
  void SetFormStyle(TFormStyle value);
  TPosition Position() const noexcept { return FPosition; }
  void SetPosition(TPosition value) { FPosition = value; }
  // Keys go to the form's OnKeyDown/OnKeyPress/OnKeyUp before the focused control's.
  bool KeyPreview() const noexcept { return FKeyPreview; }
  void SetKeyPreview(bool value) { FKeyPreview = value; }

  // Shows the form and puts it in front; OnShow runs when it was hidden.
  void Show();
  void Hide() { SetVisible(false); }
  // Shows the form modally and returns its ModalResult once set (see above); the form is hidden
  // again when it returns. Raises EInvalidOperation when the form is already showing. A form freed
  // while it is modal ends the loop, and ShowModal returns mrCancel.
  TModalResult ShowModal();
  bool Modal() const noexcept { return FModalLevel > 0; }
  TModalResult ModalResult() const noexcept { return FModalResult; }
  void SetModalResult(TModalResult value);
  // Closes the form (see above).
  void Close();
  // Asks OnCloseQuery; true when it allows closing (or is unassigned).
  bool CloseQuery();
  // Frees the form from the message loop, after the handler that calls it has returned.
  void Release();
  // Puts the form's window in front of the others.
  void BringToFront() { TControl::BringToFront(); }

  // The designer editing this form, or nullptr (always at run time). The form keeps a counted
  // reference; the designer host sets it when it opens the form and clears it when it closes it.
  IDesignerHook* Designer() const noexcept { return FDesigner.Get(); }
  void SetDesigner(IDesignerHook* designer) { FDesigner = designer; }

  void Notification(TComponent* component, TOperation operation) override;
  void SetVisible(bool value) override;

 protected:
  // OnClose with action (for Close and the modal end); returns the action the handler left.
  TCloseAction DoClose(TCloseAction action);

 private:
  void VisibleChanged(bool shown);

  TNotifyEvent FOnCreate;
  TNotifyEvent FOnDestroy;
  TNotifyEvent FOnShow;
  TNotifyEvent FOnHide;
  TCloseEvent FOnClose;
  TCloseQueryEvent FOnCloseQuery;
  TFormBorderStyle FBorderStyle = bsSizeable;
  TFormStyle FFormStyle = fsNormal;
  TPosition FPosition = poDesigned;
  bool FKeyPreview = false;
  int FModalLevel = 0;
  TModalResult FModalResult = 0;
  // Set by ShowModal to a flag of its own frame, which the destructor raises: a form freed from a
  // handler inside its own modal loop ends the loop, and ShowModal returns without touching it.
  bool* FFreedFlag = nullptr;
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
