// Controls without a toolkit: TControl (a visible component with bounds, alignment, a font, a hint
// and mouse, drag and click events) and TWinControl (a control that holds others, takes the focus
// and keys, and has a window handle of the OS layer).
//
// The state of every control lives here and is what streaming and the designer see. Drawing and
// input belong to the control's peer: the toolkit object the controls library (Platform/Controls.h)
// makes for it when a GUI application exists. A control without a peer (a console program, a
// headless designer) keeps and streams its state all the same; the peer mirrors every change and
// reports input back through the Do... methods, which run the control's events.
//
// Alignment is computed here, as the framework does it, so that it is the same with or without a
// toolkit: a parent places its aligned children side by side, top first, then bottom, left, right
// and the client, each side in the order of the children's positions with creation order breaking
// ties (see TWinControl::AlignControls).
//
// Messages: TWinControl::Handle() is a hidden window of the OS layer made on first use.
// PostMessage and SendMessage to it reach WndProc, which dispatches by message number to the
// handlers the class and its ancestors registered (QX_MESSAGE_MAP); anything else goes to
// DefaultHandler. Freeing the control destroys its window, which drops the messages still queued
// for it.
//
// Event handlers: an exception a handler raises while the peer delivers input goes to
// Application->HandleException with the control as Sender; the control keeps working.
//
// Everything here belongs to the main thread.
#pragma once

#include "Platform/Actions.h"
#include "Platform/Components.h"
#include "Platform/Events.h"
#include "Platform/Graphics.h"
#include "Platform/HiddenWindows.h"
#include "Platform/Menus.h"
#include "Platform/WinApi.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qx {

class TControl;
class TWinControl;

QX_ENUM(TAlign, alNone, alTop, alBottom, alLeft, alRight, alClient)
QX_ENUM(TMouseButton, mbLeft, mbRight, mbMiddle)
QX_ENUM(TShiftStateFlag, ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble)
using TShiftState = TSet<TShiftStateFlag>;
QX_ENUM(TDragState, dsDragEnter, dsDragLeave, dsDragMove)
QX_ENUM(TDragMode, dmManual, dmAutomatic)
QX_ENUM(TModalResultValue, mrNone, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrYes, mrNo)
// A form's or button's modal result: 0 (mrNone) or one of the values above.
using TModalResult = int;

// Virtual key codes the key events carry (those of the OS layer's keyboard).
constexpr win::WORD VK_BACK = 0x08;
constexpr win::WORD VK_TAB = 0x09;
constexpr win::WORD VK_RETURN = 0x0D;
constexpr win::WORD VK_SHIFT = 0x10;
constexpr win::WORD VK_CONTROL = 0x11;
constexpr win::WORD VK_ESCAPE = 0x1B;
constexpr win::WORD VK_SPACE = 0x20;
constexpr win::WORD VK_PRIOR = 0x21;
constexpr win::WORD VK_NEXT = 0x22;
constexpr win::WORD VK_END = 0x23;
constexpr win::WORD VK_HOME = 0x24;
constexpr win::WORD VK_LEFT = 0x25;
constexpr win::WORD VK_UP = 0x26;
constexpr win::WORD VK_RIGHT = 0x27;
constexpr win::WORD VK_DOWN = 0x28;
constexpr win::WORD VK_INSERT = 0x2D;
constexpr win::WORD VK_DELETE = 0x2E;
constexpr win::WORD VK_F1 = 0x70;

QX_EVENT_TYPE(TMouseEvent, (TObject*, Sender), (TMouseButton, Button), (TShiftState, Shift),
              (int, X), (int, Y));
QX_EVENT_TYPE(TMouseMoveEvent, (TObject*, Sender), (TShiftState, Shift), (int, X), (int, Y));
QX_EVENT_TYPE(TKeyEvent, (TObject*, Sender), (win::WORD&, Key), (TShiftState, Shift));
QX_EVENT_TYPE(TKeyPressEvent, (TObject*, Sender), (char&, Key));
QX_EVENT_TYPE(TDragOverEvent, (TObject*, Sender), (TObject*, Source), (int, X), (int, Y),
              (TDragState, State), (bool&, Accept));
QX_EVENT_TYPE(TDragDropEvent, (TObject*, Sender), (TObject*, Source), (int, X), (int, Y));

struct TPoint {
  int X = 0;
  int Y = 0;
};
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const noexcept { return Right - Left; }
  int Height() const noexcept { return Bottom - Top; }
};

namespace internal {

// What changed in a control, for its peer.
enum class TPeerChange { Bounds, Visible, Enabled, Hint, Font, Text, Parent, Color, State };

// The toolkit side of one control. Made by TControl::CreatePeer and owned by the control; it
// reads the control's state when told of a change and reports input through the control's Do...
// methods. Main thread.
class TControlPeer {
 public:
  virtual ~TControlPeer() = default;
  virtual void Changed(TPeerChange what) = 0;
  // The toolkit's widget, which child peers put themselves in; opaque here.
  virtual void* Widget() const noexcept = 0;
  virtual void SetFocus() {}
  virtual bool Focused() const { return false; }
  virtual void BringToFront() {}
  // Starts dragging the control with the mouse (BeginDrag); returns when the drag ends.
  virtual void StartDrag() {}
};

// Makes the peer of a control of a class (and of the classes derived from it that make none of
// their own); the controls library registers one for the classes defined outside it (TForm).
// Returns nullptr when no toolkit is running.
using TPeerFactory = std::unique_ptr<TControlPeer> (*)(TControl* control);
void RegisterPeerFactory(TClassRef cls, TPeerFactory factory);
TPeerFactory FindPeerFactory(TClassRef cls);

// Runs a control's event handler for input from the peer: what it raises goes to
// Application->HandleException(sender) and no further. Returns false when it raised.
template <class F>
bool CallHandler(TObject* sender, F&& call);
bool ReportHandlerException(TObject* sender);  // inside a catch block; always false
// How many handlers CallHandler is running on this thread: a peer freed by a handler (a click
// that frees its form) lets the toolkit finish the event before its widget goes.
int HandlerDepth() noexcept;
struct THandlerScope {
  THandlerScope() noexcept;
  ~THandlerScope();
  THandlerScope(const THandlerScope&) = delete;
  THandlerScope& operator=(const THandlerScope&) = delete;
};

// Message maps: one table per class, searched from the object's class up to TWinControl.
using TMessageThunk = void (*)(TObject* self, TMessage& message);
void RegisterMessageHandler(TClassRef cls, win::UINT msg, TMessageThunk thunk);
TMessageThunk FindMessageHandler(TClassRef cls, win::UINT msg);
struct TMessageMapRegistration {
  TMessageMapRegistration(void (*declare)());
};
// Drops the peer factories and message handlers of the classes gone answers true for (the
// classes of an unloaded library); part of ForgetUnloadedClasses.
void ForgetControlRecordsOf(const std::function<bool(TClassRef)>& gone);
void ForgetMessageHandlersOf(const std::function<bool(TClassRef)>& gone);

}  // namespace internal

// Builder of a message map: M(msg, &Cls::Handler), where Handler is `void (TMessage&)`.
template <class Cls>
class TMessageMapBuilder {
 public:
  template <void (Cls::*Handler)(TMessage&)>
  void On(win::UINT msg) {
    internal::RegisterMessageHandler(Cls::StaticClass(), msg, [](TObject* self, TMessage& m) {
      (static_cast<Cls*>(self)->*Handler)(m);
    });
  }
};

// In the class body: the class handles window messages by number (QX_MESSAGE_MAP in its source).
#define QX_MESSAGES(Cls)                                              \
 public:                                                              \
  static void DeclareMessages(::qx::TMessageMapBuilder<Cls>& M);      \
                                                                      \
 private:
// In the source: `QX_MESSAGE_MAP(TFoo) { M.On<&TFoo::EMDeferUpdate>(EM_DEFERUPDATE); }`.
#define QX_MESSAGE_MAP(Cls)                                                                     \
  static const ::qx::internal::TMessageMapRegistration QX_PP_CAT(g_qxMessages, __COUNTER__)([] { \
    ::qx::TMessageMapBuilder<Cls> b;                                                            \
    Cls::DeclareMessages(b);                                                                    \
  });                                                                                           \
  void Cls::DeclareMessages([[maybe_unused]] ::qx::TMessageMapBuilder<Cls>& M)

// A visible component. Bounds are in pixels relative to the parent's client area.
class TControl : public TComponent, protected internal::TActionClient {
  QX_CLASS(TControl, TComponent)
  // Left, Top, Width, Height, Align, Enabled, Visible, Hint, ShowHint, ParentShowHint, Font,
  // ParentFont, PopupMenu, Action, DragMode, OnClick, OnDblClick, OnMouseDown, OnMouseMove, OnMouseUp,
  // OnDragOver, OnDragDrop, OnResize
  QX_PUBLISHES(TControl)
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;
  // Makes the peer (CreatePeer) once the whole object exists.
  void AfterConstruction() override;
  // Leaves the parent and frees the peer after the owned components are gone.
  void BeforeDestruction() override;

  // The control holding this one; setting it moves the control (and its peer) there.
  TWinControl* Parent() const noexcept { return FParent; }
  virtual void SetParent(TWinControl* parent);

  int Left() const noexcept { return FLeft; }
  int Top() const noexcept { return FTop; }
  int Width() const noexcept { return FWidth; }
  int Height() const noexcept { return FHeight; }
  void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
  void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
  void SetWidth(int value) { SetBounds(FLeft, FTop, value, FHeight); }
  void SetHeight(int value) { SetBounds(FLeft, FTop, FWidth, value); }
  // Moves and sizes the control (negative sizes become 0), realigns its parent's aligned
  // children and its own, and calls OnResize when the size changed.
  virtual void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const noexcept { return {FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
  // The client area's size: the bounds here, less borders in controls that have them.
  virtual int ClientWidth() const { return FWidth; }
  virtual int ClientHeight() const { return FHeight; }
  void SetClientWidth(int value) { SetWidth(value + FWidth - ClientWidth()); }
  void SetClientHeight(int value) { SetHeight(value + FHeight - ClientHeight()); }

  TAlign Align() const noexcept { return FAlign; }
  void SetAlign(TAlign value);
  bool Visible() const noexcept { return FVisible; }
  virtual void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible here and in every parent up to a form that is showing.
  bool Showing() const;
  bool Enabled() const noexcept { return FEnabled; }
  virtual void SetEnabled(bool value);

  const std::string& Hint() const noexcept { return FHint; }
  void SetHint(const std::string& value);
  // Whether the hint appears; with ParentShowHint the parent's setting applies.
  bool ShowHint() const;
  void SetShowHint(bool value);
  bool ParentShowHint() const noexcept { return FParentShowHint; }
  void SetParentShowHint(bool value);

  // The control's font (owned). With ParentFont the parent's font is copied in whenever it
  // changes; changing the font here clears ParentFont.
  TFont* Font() const noexcept { return FFont.get(); }
  void SetFont(TFont* value) { FFont->Assign(value); }
  bool ParentFont() const noexcept { return FParentFont; }
  void SetParentFont(bool value);
  TColor Color() const noexcept { return FColor; }
  void SetColor(TColor value);

  // The text the control shows (the caption of buttons, labels, panels and forms; the content of
  // edits).
  const std::string& Caption() const noexcept { return FText; }
  void SetCaption(const std::string& value) { SetText(value); }
  const std::string& Text() const noexcept { return FText; }
  virtual void SetText(const std::string& value);

  // The menu that the right mouse button opens over the control (not owned; cleared when freed).
  TPopupMenu* PopupMenu() const noexcept { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* value);

  // The action whose caption, hint, image, enabled and checked state the control shows and which a
  // click executes (not owned). Setting it copies those at once; later changes of the action
  // arrive through ActionChange.
  TBasicAction* Action() const noexcept { return FAction; }
  void SetAction(TBasicAction* value);

  // Whether the mouse and the focus may reach the control: Enabled here and in all parents.
  bool IsEnabledInParents() const;
  // Puts the control in front of (or behind) its siblings.
  void BringToFront();

  // Input from the peer. Each runs the matching event when assigned, with exceptions reported
  // (see the top of the header). Click executes the action when there is one and OnClick is the
  // action's or unassigned, as the framework does.
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  // With dmAutomatic, pressing the left button and moving the mouse drags the control; with
  // dmManual the application calls BeginDrag. Drags carry the control to the controls they pass
  // over (DragOver, DragDrop) inside this process only.
  TDragMode DragMode() const noexcept { return FDragMode; }
  void SetDragMode(TDragMode value) { FDragMode = value; }
  void BeginDrag();
  // A drag over the control: OnDragOver decides Accept (false when unassigned).
  virtual bool DragOver(TObject* source, int x, int y, TDragState state);
  virtual void DragDrop(TObject* source, int x, int y);
  // The right button was released: pops up PopupMenu at the screen position.
  void ContextPopup(int screenX, int screenY);

  const TNotifyEvent& OnClick() const noexcept { return FOnClick; }
  void SetOnClick(const TNotifyEvent& h) { FOnClick = h; }
  const TNotifyEvent& OnDblClick() const noexcept { return FOnDblClick; }
  void SetOnDblClick(const TNotifyEvent& h) { FOnDblClick = h; }
  const TMouseEvent& OnMouseDown() const noexcept { return FOnMouseDown; }
  void SetOnMouseDown(const TMouseEvent& h) { FOnMouseDown = h; }
  const TMouseEvent& OnMouseUp() const noexcept { return FOnMouseUp; }
  void SetOnMouseUp(const TMouseEvent& h) { FOnMouseUp = h; }
  const TMouseMoveEvent& OnMouseMove() const noexcept { return FOnMouseMove; }
  void SetOnMouseMove(const TMouseMoveEvent& h) { FOnMouseMove = h; }
  const TDragOverEvent& OnDragOver() const noexcept { return FOnDragOver; }
  void SetOnDragOver(const TDragOverEvent& h) { FOnDragOver = h; }
  const TDragDropEvent& OnDragDrop() const noexcept { return FOnDragDrop; }
  void SetOnDragDrop(const TDragDropEvent& h) { FOnDragDrop = h; }
  const TNotifyEvent& OnResize() const noexcept { return FOnResize; }
  void SetOnResize(const TNotifyEvent& h) { FOnResize = h; }

  // The peer, or nullptr without a toolkit. For the controls library.
  internal::TControlPeer* Peer() const noexcept { return FPeer.get(); }

  // Streaming: a control streams under its parent.
  bool HasParent() const override;
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* parent) override;
  void Notification(TComponent* component, TOperation operation) override;
  void Loaded() override;

 protected:
  // Makes the toolkit's side; the default asks the factory registered for the class or its
  // nearest ancestor. Overridden by the controls library's classes.
  virtual std::unique_ptr<internal::TControlPeer> CreatePeer();
  void PeerChanged(internal::TPeerChange what) {
    if (FPeer) FPeer->Changed(what);
  }
  // The parent's font or hint setting changed.
  virtual void ParentFontChanged();
  // Copies what the control shows from its action (when linked): caption, hint, enabled,
  // visible, and in derived classes checked and image.
  void ActionChanged(TBasicAction* action) override;
  virtual void ActionChange(TBasicAction* action, bool checkDefaults);
  // Size changed: OnResize.
  virtual void Resize();

  TNotifyEvent FOnClick;

 private:
  void FontChanged(TObject* sender);

  TWinControl* FParent = nullptr;
  int FLeft = 0;
  int FTop = 0;
  int FWidth = 0;
  int FHeight = 0;
  TAlign FAlign = alNone;
  TDragMode FDragMode = dmManual;
  bool FVisible = true;
  bool FEnabled = true;
  bool FShowHint = false;
  bool FParentShowHint = true;
  bool FParentFont = true;
  bool FFontFromParent = false;  // the font is being copied from the parent
  TColor FColor = clBtnFace;
  std::string FHint;
  std::string FText;
  std::unique_ptr<TFont> FFont;
  TPopupMenu* FPopupMenu = nullptr;
  TBasicAction* FAction = nullptr;
  TNotifyEvent FOnDblClick;
  TMouseEvent FOnMouseDown;
  TMouseEvent FOnMouseUp;
  TMouseMoveEvent FOnMouseMove;
  TDragOverEvent FOnDragOver;
  TDragDropEvent FOnDragDrop;
  TNotifyEvent FOnResize;
  std::unique_ptr<internal::TControlPeer> FPeer;

  friend class TWinControl;
};

// A control that holds other controls, takes the keyboard focus and has a window handle.
class TWinControl : public TControl {
  QX_CLASS(TWinControl, TControl)
  QX_PUBLISHES(TWinControl)  // TabOrder, TabStop, OnEnter, OnExit, OnKeyDown, OnKeyPress, OnKeyUp
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;
  // Frees the child controls that are still here (as the framework does), then the window.
  void BeforeDestruction() override;

  // Child controls in insertion order (SetChildOrder reorders).
  int ControlCount() const noexcept { return static_cast<int>(FControls.size()); }
  TControl* Controls(int index) const;
  // Whether control is this one or lies inside it.
  bool ContainsControl(const TControl* control) const;

  // The window of the OS layer, made on first use (see the top of the header).
  win::HWND Handle();
  bool HandleAllocated() const noexcept { return FHandle != nullptr; }

  // Keyboard focus (through the peer; without one nothing has the focus).
  virtual void SetFocus();
  bool Focused() const;
  bool CanFocus() const;
  // Kept and streamed; the toolkit's focus chain follows creation order.
  int TabOrder() const noexcept { return FTabOrder; }
  void SetTabOrder(int value) { FTabOrder = value; }
  bool TabStop() const noexcept { return FTabStop; }
  void SetTabStop(bool value) { FTabStop = value; }

  // Lays out the aligned children: alTop ones in the order of their Top, stacked down from the
  // top of the client area with their own heights and the full width, alBottom ones up from the
  // bottom, then alLeft and alRight with their widths over the height left, and alClient
  // children over what remains. Runs after every change of a child's bounds, alignment or
  // visibility and of this control's size; nested calls are folded into one.
  void AlignControls();
  void DisableAlign() noexcept { ++FAlignLevel; }
  void EnableAlign();

  // Keys from the peer: each runs its event; a handler may clear Key to swallow it. KeyDown
  // returns the key as the handler left it.
  virtual win::WORD KeyDown(win::WORD key, TShiftState shift);
  virtual win::WORD KeyUp(win::WORD key, TShiftState shift);
  virtual char KeyPress(char key);
  void DoEnter();
  void DoExit();

  const TKeyEvent& OnKeyDown() const noexcept { return FOnKeyDown; }
  void SetOnKeyDown(const TKeyEvent& h) { FOnKeyDown = h; }
  const TKeyEvent& OnKeyUp() const noexcept { return FOnKeyUp; }
  void SetOnKeyUp(const TKeyEvent& h) { FOnKeyUp = h; }
  const TKeyPressEvent& OnKeyPress() const noexcept { return FOnKeyPress; }
  void SetOnKeyPress(const TKeyPressEvent& h) { FOnKeyPress = h; }
  const TNotifyEvent& OnEnter() const noexcept { return FOnEnter; }
  void SetOnEnter(const TNotifyEvent& h) { FOnEnter = h; }
  const TNotifyEvent& OnExit() const noexcept { return FOnExit; }
  void SetOnExit(const TNotifyEvent& h) { FOnExit = h; }

  // Streaming: the child controls owned by root stream nested in this control's entry.
  void GetChildren(const TGetChildProc& proc, TComponent* root) override;
  void SetChildOrder(TComponent* child, int order) override;

  // Receives every message of Handle(): dispatches it by number (the message map), else
  // DefaultHandler. An exception leaves the dispatching call (the loop reports it).
  virtual void WndProc(TMessage& message);
  // Messages no handler took: DefWindowProc.
  virtual void DefaultHandler(TMessage& message);

 protected:
  // Called by a child control joining (insert) or leaving this one.
  virtual void InsertControl(TControl* control);
  virtual void RemoveControl(TControl* control);
  void Resize() override;

 private:
  std::vector<TControl*> FControls;
  win::HWND FHandle = nullptr;
  int FTabOrder = -1;
  bool FTabStop = false;
  int FAlignLevel = 0;
  bool FAlignPending = false;
  TKeyEvent FOnKeyDown;
  TKeyEvent FOnKeyUp;
  TKeyPressEvent FOnKeyPress;
  TNotifyEvent FOnEnter;
  TNotifyEvent FOnExit;

  friend class TControl;
};

template <class F>
bool internal::CallHandler(TObject* sender, F&& call) {
  const THandlerScope scope;
  try {
    call();
    return true;
  } catch (...) {
    return ReportHandlerException(sender);
  }
}

}  // namespace qx
