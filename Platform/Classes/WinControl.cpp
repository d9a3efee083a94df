// TWinControl: children, alignment, the window handle and its message map, focus and keys.
#include "Platform/Control.h"

#include "Platform/Format.h"
#include "Platform/Forms.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

using namespace qx::win;

namespace qx {

namespace {

// Runs a windowed control: it keeps the ordered child list, lays the children out, owns a window
// made on demand and routes its messages. A message goes from the window to WndProc, which
// searches a lock-guarded table for a handler of the control's class or its nearest ancestor, and
// falls back to DefaultHandler. Layout is gated by a level counter, and requests that come while
// it is held or the control is loading are remembered. BeforeDestruction has to release the window
// before the object dies, because the window's callback holds a pointer to the control.
std::mutex& MapLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::pair<TClassRef, UINT>, internal::TMessageThunk>& MessageMaps() {  // under MapLock
  // Made on first use and never freed, so registrations work in whatever order static objects are
  // built and destroyed.
  static auto* m = new std::map<std::pair<TClassRef, UINT>, internal::TMessageThunk>;
  return *m;
}

}  // namespace

void internal::RegisterMessageHandler(TClassRef cls, UINT msg, TMessageThunk thunk) {
  std::lock_guard lock(MapLock());
  // A second registration for the same class and message replaces the first.
  MessageMaps()[{cls, msg}] = thunk;
}

internal::TMessageThunk internal::FindMessageHandler(TClassRef cls, UINT msg) {
  std::lock_guard lock(MapLock());
  // The search starts at the class itself, so its handler hides an inherited one. The thunk is
  // called after the lock is released, so a handler may use the table without deadlock.
  for (; cls; cls = cls->ClassParent()) {
    auto it = MessageMaps().find({cls, msg});
    if (it != MessageMaps().end()) return it->second;
  }
  return nullptr;
}

internal::TMessageMapRegistration::TMessageMapRegistration(void (*declare)()) { declare(); }

void internal::ForgetMessageHandlersOf(const std::function<bool(TClassRef)>& gone) {
  std::lock_guard lock(MapLock());
  // The predicate runs with the lock held and must not call back into these functions, as
  // std::mutex is not recursive.
  std::erase_if(MessageMaps(), [&gone](const auto& e) { return gone(e.first.first); });
}

QX_PUBLISHED(TWinControl) {
  // Without an ancestor the writer omits a value equal to this default, so it must match what a
  // new control holds.
  P.Int("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder).Default(-1);
  P.Bool("TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop).Default(false);
  P.Event("OnEnter", &TWinControl::FOnEnter);
  P.Event("OnExit", &TWinControl::FOnExit);
  P.Event("OnKeyDown", &TWinControl::FOnKeyDown);
  P.Event("OnKeyPress", &TWinControl::FOnKeyPress);
  P.Event("OnKeyUp", &TWinControl::FOnKeyUp);
}

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() = default;

void TWinControl::BeforeDestruction() {
  // The window goes first: messages queued for a control being freed are dropped, never
  // delivered to half an object.
  if (FHandle) {
    // FHandle is cleared first, so a message that still reaches DefaultHandler during teardown
    // gets result 0.
    HWND h = std::exchange(FHandle, nullptr);
    DeallocateHWnd(h);
  }
  // Child controls go with their parent, as in the framework; those already going (their owner
  // is being freed) only leave.
  Destroying();
  while (!FControls.empty()) {
    TControl* c = FControls.back();
    const bool going = c->ComponentState().Contains(csDestroying);
    // Unlinking before Free makes the list shrink on each pass, so the loop ends.
    RemoveControl(c);
    // A child owned by this control is only unlinked here; the inherited call frees it with the
    // other owned components.
    if (!going && c->Owner() != this) c->Free();
  }
  inherited::BeforeDestruction();  // owned components, then this control's parent and peer
}

TControl* TWinControl::Controls(int index) const {
  if (index < 0 || index >= ControlCount())
    throw EListError(Format("List index out of bounds (%d)", {index}));
  return FControls[static_cast<std::size_t>(index)];
}

bool TWinControl::ContainsControl(const TControl* control) const {
  // A control counts as containing itself; null gives false.
  for (; control; control = control->FParent)
    if (control == this) return true;
  return false;
}

void TWinControl::InsertControl(TControl* control) {
  FControls.push_back(control);
  control->FParent = this;
}

void TWinControl::RemoveControl(TControl* control) {
  auto it = std::find(FControls.begin(), FControls.end(), control);
  if (it != FControls.end()) FControls.erase(it);
  control->FParent = nullptr;
  // The peer is told after FParent is cleared, so it sees the new state.
  if (control->FPeer) control->FPeer->Changed(internal::TPeerChange::Parent);
  if (control->Align() != alNone) AlignControls();
}

HWND TWinControl::Handle() {
  // The callback captures this, which ties the window's life to the object's.
  if (!FHandle) FHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
  return FHandle;
}

void TWinControl::WndProc(TMessage& message) {
  if (auto thunk = internal::FindMessageHandler(ClassType(), message.Msg)) {
    thunk(this, message);
    return;
  }
  DefaultHandler(message);
}

void TWinControl::DefaultHandler(TMessage& message) {
  message.Result = FHandle ? DefWindowProc(FHandle, message.Msg, message.WParam, message.LParam) : 0;
}

void TWinControl::SetFocus() {
  if (Peer()) Peer()->SetFocus();
}

bool TWinControl::Focused() const { return Peer() && Peer()->Focused(); }

bool TWinControl::CanFocus() const { return Showing() && IsEnabledInParents(); }

void TWinControl::Resize() {
  AlignControls();
  inherited::Resize();
}

void TWinControl::EnableAlign() {
  // Only the call that brings the level back to zero lays out, and only if a request came in
  // meanwhile. A surplus call is ignored.
  if (FAlignLevel > 0 && --FAlignLevel == 0 && FAlignPending) AlignControls();
}

void TWinControl::AlignControls() {
  if (FAlignLevel > 0 || ComponentState().Contains(csLoading)) {
    FAlignPending = true;
    return;
  }
  FAlignPending = false;
  ++FAlignLevel;  // children's SetBounds would ask again
  // The space not yet taken; each placed child except alClient cuts its strip from it.
  TRect rect{0, 0, ClientWidth(), ClientHeight()};
  auto place = [&](TAlign align, auto before) {
    std::vector<TControl*> list;
    for (TControl* c : FControls)
      if (c->Align() == align && c->Visible()) list.push_back(c);
    // Sorted before a child of this pass moves, by the edge it is docked to, so children keep
    // their visual order. Ties keep child-list order.
    std::stable_sort(list.begin(), list.end(), before);
    for (TControl* c : list) {
      switch (align) {
        case alTop:
          c->SetBounds(rect.Left, rect.Top, rect.Width(), c->Height());
          // Height is read back after SetBounds, so the strip removed is the size the control
          // actually took.
          rect.Top += c->Height();
          break;
        case alBottom:
          c->SetBounds(rect.Left, rect.Bottom - c->Height(), rect.Width(), c->Height());
          rect.Bottom -= c->Height();
          break;
        case alLeft:
          c->SetBounds(rect.Left, rect.Top, c->Width(), std::max(rect.Height(), 0));
          rect.Left += c->Width();
          break;
        case alRight:
          c->SetBounds(rect.Right - c->Width(), rect.Top, c->Width(), std::max(rect.Height(), 0));
          rect.Right -= c->Width();
          break;
        case alClient:
          // The rectangle is not reduced, so several alClient children share the same area.
          c->SetBounds(rect.Left, rect.Top, std::max(rect.Width(), 0), std::max(rect.Height(), 0));
          break;
        case alNone:
          break;
      }
    }
  };
  // The order of passes settles the corners: top and bottom span the full width, the sides share
  // what remains. In a 200 by 100 client area, a top child 20 high and a left child 50 wide leave
  // the alClient child at 50,20 with size 150 by 80.
  place(alTop, [](TControl* a, TControl* b) { return a->Top() < b->Top(); });
  place(alBottom, [](TControl* a, TControl* b) { return a->Top() + a->Height() > b->Top() + b->Height(); });
  place(alLeft, [](TControl* a, TControl* b) { return a->Left() < b->Left(); });
  place(alRight, [](TControl* a, TControl* b) { return a->Left() + a->Width() > b->Left() + b->Width(); });
  place(alClient, [](TControl*, TControl*) { return false; });
  --FAlignLevel;
}

WORD TWinControl::KeyDown(WORD key, TShiftState shift) {
  // The same local key is given to the handler and then returned, so the caller gets whatever the
  // handler left in it.
  internal::CallHandler(this, [&] { FOnKeyDown(this, key, shift); });
  return key;
}

WORD TWinControl::KeyUp(WORD key, TShiftState shift) {
  internal::CallHandler(this, [&] { FOnKeyUp(this, key, shift); });
  return key;
}

char TWinControl::KeyPress(char key) {
  internal::CallHandler(this, [&] { FOnKeyPress(this, key); });
  return key;
}

void TWinControl::DoEnter() {
  internal::CallHandler(this, [&] { FOnEnter(this); });
}

void TWinControl::DoExit() {
  internal::CallHandler(this, [&] { FOnExit(this); });
}

void TWinControl::GetChildren(const TGetChildProc& proc, TComponent* root) {
  // Children with another owner are passed over, so the caller sees only those that belong to
  // root.
  for (TControl* c : FControls)
    if (c->Owner() == root) proc(c);
}

void TWinControl::SetChildOrder(TComponent* child, int order) {
  auto it = std::find(FControls.begin(), FControls.end(), child);
  if (it == FControls.end()) return;
  TControl* c = *it;
  FControls.erase(it);
  // Clamped after the erase, when the count is one lower. With three children, order 5 becomes 2,
  // which is the end of the remaining two.
  order = std::clamp(order, 0, ControlCount());
  FControls.insert(FControls.begin() + order, c);
}

}  // namespace qx
