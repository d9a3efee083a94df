// TControl: state, parent, font, action link, input events; the peer mirrors it.
#include "Platform/Control.h"

#include "Platform/Forms.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

using namespace qx::win;

namespace qx {

namespace {

// Keeps a control's state in fields and mirrors changes to a peer built by a factory registered
// for its class. A typical setter returns early on an equal value, stores the new one, names the
// kind of change through PeerChanged and, where layout is affected, has the parent realign. Font
// changes run down the control tree, while visibility, enabling, hints and pop-up menus are looked
// up towards the parents. Input methods run the event handlers through CallHandler. An action,
// once linked, pushes its values in through the same setters.
std::mutex& FactoryLock() {
  // Allocated once and never freed, so registering or erasing a factory while the process exits
  // still finds a live lock.
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_map<TClassRef, internal::TPeerFactory>& Factories() {  // under FactoryLock
  static auto* f = new std::unordered_map<TClassRef, internal::TPeerFactory>;
  return *f;
}

}  // namespace

// A later registration for the same class replaces the earlier one; an empty factory withdraws it.
void internal::RegisterPeerFactory(TClassRef cls, TPeerFactory factory) {
  std::lock_guard lock(FactoryLock());
  if (factory) Factories()[cls] = factory;
  else Factories().erase(cls);
}

// Walks from the class up through its ancestors, so the nearest registered one wins. The factory
// is returned by value and runs after the lock is released, so it may itself use the registry; the
// mutex is not recursive.
internal::TPeerFactory internal::FindPeerFactory(TClassRef cls) {
  std::lock_guard lock(FactoryLock());
  for (; cls; cls = cls->ClassParent()) {
    auto it = Factories().find(cls);
    if (it != Factories().end()) return it->second;
  }
  return nullptr;
}

namespace {
// One count per thread. A handler that triggers another handler on the same thread raises it to 2,
// and unwinding brings it back.
thread_local int t_HandlerDepth = 0;
}

int internal::HandlerDepth() noexcept { return t_HandlerDepth; }
internal::THandlerScope::THandlerScope() noexcept { ++t_HandlerDepth; }
// Runs on an exception too, which keeps the depth balanced when a handler throws.
internal::THandlerScope::~THandlerScope() { --t_HandlerDepth; }

void internal::ForgetControlRecordsOf(const std::function<bool(TClassRef)>& gone) {
  {
    // The predicate runs under the lock, so it must not register or look up factories. The inner
    // block releases the lock before the message handlers are cleared.
    std::lock_guard lock(FactoryLock());
    std::erase_if(Factories(), [&gone](const auto& e) { return gone(e.first); });
  }
  ForgetMessageHandlersOf(gone);
}

// Call this only from inside a catch block: the bare throw passes on the exception being handled,
// and would end the program if there were none. Once reported, the result is false, which
// DragOver, for one, turns into a refusal.
bool internal::ReportHandlerException(TObject* sender) {
  if (!Application) throw;
  Application->HandleException(sender);
  return false;
}

QX_PUBLISHED(TControl) {
  P.Int("Left", &TControl::Left, &TControl::SetLeft);
  P.Int("Top", &TControl::Top, &TControl::SetTop);
  P.Int("Width", &TControl::Width, &TControl::SetWidth);
  P.Int("Height", &TControl::Height, &TControl::SetHeight);
  P.Enum("Align", &TControl::Align, &TControl::SetAlign).Default(alNone);
  P.Object("Action", &TControl::Action, &TControl::SetAction);
  P.Bool("Enabled", &TControl::Enabled, &TControl::SetEnabled).Default(true);
  // A font taken from the parent is not stored, because changing the font's values on load would
  // run FontChanged and clear ParentFont.
  P.Object("Font", &TControl::Font, &TControl::SetFont).Stored([](TObject* o) {
    return !static_cast<TControl*>(o)->ParentFont();
  });
  P.Bool("ParentFont", &TControl::ParentFont, &TControl::SetParentFont).Default(true);
  P.Str("Hint", &TControl::Hint, &TControl::SetHint);
  P.Bool("ParentShowHint", &TControl::ParentShowHint, &TControl::SetParentShowHint).Default(true);
  // SetShowHint switches ParentShowHint off, so storing an inherited value would cut the link on
  // the next load.
  P.Bool("ShowHint", &TControl::ShowHint, &TControl::SetShowHint).Stored([](TObject* o) {
    return !static_cast<TControl*>(o)->ParentShowHint();
  });
  P.Object("PopupMenu", &TControl::PopupMenu, &TControl::SetPopupMenu);
  P.Bool("Visible", &TControl::Visible, &TControl::SetVisible).Default(true);
  P.Enum("DragMode", &TControl::DragMode, &TControl::SetDragMode).Default(dmManual);
  P.Event("OnClick", &TControl::FOnClick);
  P.Event("OnDblClick", &TControl::FOnDblClick);
  P.Event("OnDragDrop", &TControl::FOnDragDrop);
  P.Event("OnDragOver", &TControl::FOnDragOver);
  P.Event("OnMouseDown", &TControl::FOnMouseDown);
  P.Event("OnMouseMove", &TControl::FOnMouseMove);
  P.Event("OnMouseUp", &TControl::FOnMouseUp);
  P.Event("OnResize", &TControl::FOnResize);
}

TControl::TControl(TComponent* owner) : TComponent(owner), FFont(std::make_unique<TFont>()) {
  // Lets edits made directly on the font object reach the control, not just those made through
  // SetFont.
  FFont->SetOnChange(Bind(this, &TControl::FontChanged));
}

TControl::~TControl() = default;

void TControl::AfterConstruction() {
  inherited::AfterConstruction();
  FPeer = CreatePeer();
}

// The action and the parent are let go while the peer still exists; the peer goes last.
void TControl::BeforeDestruction() {
  inherited::BeforeDestruction();
  SetAction(nullptr);
  if (FParent) FParent->RemoveControl(this);
  FPeer.reset();
}

// Null when neither the class nor an ancestor has a factory, so code that calls the peer directly
// tests FPeer first.
std::unique_ptr<internal::TControlPeer> TControl::CreatePeer() {
  if (auto factory = internal::FindPeerFactory(ClassType())) return factory(this);
  return nullptr;
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  // Checks the new parent's whole chain before anything changes. If A holds B, moving A into B
  // finds A on the way up and throws, with A still in its old place.
  for (const TControl* p = parent; p; p = p->FParent)
    if (p == this) throw EComponentError("Control cannot have itself as parent");
  if (FParent) FParent->RemoveControl(this);
  if (parent) parent->InsertControl(this);
  PeerChanged(internal::TPeerChange::Parent);
  // Comes after the insertion because it reads the font of the new FParent.
  ParentFontChanged();
  if (FParent && FAlign != alNone) FParent->AlignControls();
}

// Negative sizes become 0, so a width of -5 on a control already 0 wide counts as no change.
// OnResize comes last, once the fields, the peer and the parent's layout have been brought up to
// date, and is skipped for a pure move.
void TControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
  // Must be worked out before the fields are overwritten, or both sides would be equal.
  const bool resized = width != FWidth || height != FHeight;
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  PeerChanged(internal::TPeerChange::Bounds);
  if (FParent && FAlign != alNone) FParent->AlignControls();
  if (resized) Resize();
}

void TControl::Resize() {
  // Sizes set while the stored form is being read raise no OnResize.
  if (ComponentState().Contains(csLoading)) return;
  internal::CallHandler(this, [&] { FOnResize(this); });
}

void TControl::SetAlign(TAlign value) {
  if (value == FAlign) return;
  FAlign = value;
  // Not limited to aligned controls, as the other setters are: a change to alNone also gives space
  // back to the siblings.
  if (FParent) FParent->AlignControls();
}

void TControl::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  PeerChanged(internal::TPeerChange::Visible);
  if (FParent && FAlign != alNone) FParent->AlignControls();
}

// True only if this control and all its ancestors are visible; it reads the flags and does not ask
// the peer.
bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->FParent)
    if (!c->FVisible) return false;
  return true;
}

void TControl::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  PeerChanged(internal::TPeerChange::Enabled);
}

bool TControl::IsEnabledInParents() const {
  for (const TControl* c = this; c; c = c->FParent)
    if (!c->FEnabled) return false;
  return true;
}

void TControl::SetHint(const std::string& value) {
  if (value == FHint) return;
  FHint = value;
  PeerChanged(internal::TPeerChange::Hint);
}

// Follows the parents for as long as ParentShowHint is set; the first control that has it off, or
// has no parent, answers with its own FShowHint.
bool TControl::ShowHint() const {
  if (FParentShowHint && FParent) return FParent->ShowHint();
  return FShowHint;
}

void TControl::SetShowHint(bool value) {
  // An explicit value ends the inheritance even if it equals the stored one.
  FParentShowHint = false;
  if (value == FShowHint) return;
  FShowHint = value;
  PeerChanged(internal::TPeerChange::Hint);
}

void TControl::SetParentShowHint(bool value) {
  if (value == FParentShowHint) return;
  FParentShowHint = value;
  PeerChanged(internal::TPeerChange::Hint);
}

// Switching on copies the parent's font at once; switching off keeps the current values.
void TControl::SetParentFont(bool value) {
  if (value == FParentFont) return;
  FParentFont = value;
  if (value) ParentFontChanged();
}

void TControl::ParentFontChanged() {
  if (FParentFont && FParent) {
    // Assign calls back into FontChanged, which would otherwise take the copy for a font of the
    // control's own and clear FParentFont.
    FFontFromParent = true;
    FFont->Assign(FParent->Font());
    FFontFromParent = false;
  }
  if (auto* w = dynamic_cast<TWinControl*>(this))
    for (TControl* c : w->FControls) c->ParentFontChanged();
  PeerChanged(internal::TPeerChange::Hint);
}

// Each child is told, but takes the new font only if its own ParentFont is set.
void TControl::FontChanged(TObject*) {
  if (!FFontFromParent) FParentFont = false;
  PeerChanged(internal::TPeerChange::Font);
  if (auto* w = dynamic_cast<TWinControl*>(this))
    for (TControl* c : w->FControls) c->ParentFontChanged();
}

void TControl::SetColor(TColor value) {
  if (value == FColor) return;
  FColor = value;
  PeerChanged(internal::TPeerChange::Color);
}

void TControl::SetText(const std::string& value) {
  if (value == FText) return;
  FText = value;
  PeerChanged(internal::TPeerChange::Text);
}

void TControl::SetPopupMenu(TPopupMenu* value) {
  if (value == FPopupMenu) return;
  if (FPopupMenu) RemoveFreeNotification(FPopupMenu);
  FPopupMenu = value;
  // The menu is not owned here; this request lets Notification clear the pointer when the menu
  // goes.
  if (value) FreeNotification(value);
}

// The link has two halves, the action's change list and the free notification, and both are undone
// for the old action before the new one is stored. The new action's values are then copied at
// once.
void TControl::SetAction(TBasicAction* value) {
  if (value == FAction) return;
  if (FAction) {
    FAction->UnRegisterChanges(this);
    RemoveFreeNotification(FAction);
  }
  FAction = value;
  if (value) {
    value->RegisterChanges(this);
    FreeNotification(value);
    ActionChange(value, ComponentState().Contains(csLoading));
  }
}

void TControl::ActionChanged(TBasicAction* action) {
  if (!action) {
    // Only the link goes; the caption, hint and flags last copied stay.
    FAction = nullptr;
    return;
  }
  ActionChange(action, false);
}

// The unnamed flag is not used here, so values are copied the same way during loading. Going
// through the setters informs the peer and the layout, and equal values cost nothing.
void TControl::ActionChange(TBasicAction* action, bool) {
  auto* a = dynamic_cast<TAction*>(action);
  if (!a) return;
  SetText(a->Caption());
  SetHint(a->Hint());
  SetEnabled(a->Enabled());
  SetVisible(a->Visible());
}

void TControl::BringToFront() {
  if (FParent) {
    auto& v = FParent->FControls;
    // Relies on a control with a parent being in that parent's list; erasing the end iterator
    // would be undefined. The end of the list is the front.
    v.erase(std::find(v.begin(), v.end(), this));
    v.push_back(this);
  }
  if (FPeer) FPeer->BringToFront();
}

void TControl::Click() {
  internal::CallHandler(this, [&] {
    // When OnClick is the same handler as the action's OnExecute, the action is executed instead,
    // so the handler is not treated as a separate one.
    if (Assigned(FOnClick) && (!FAction || FOnClick != FAction->OnExecute()))
      FOnClick(this);
    else if (FAction)
      FAction->Execute();
    else
      FOnClick(this);
  });
}

void TControl::DblClick() {
  internal::CallHandler(this, [&] { FOnDblClick(this); });
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  internal::CallHandler(this, [&] { FOnMouseDown(this, button, shift, x, y); });
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  internal::CallHandler(this, [&] { FOnMouseUp(this, button, shift, x, y); });
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  internal::CallHandler(this, [&] { FOnMouseMove(this, shift, x, y); });
}

void TControl::BeginDrag() {
  if (FPeer) FPeer->StartDrag();
}

bool TControl::DragOver(TObject* source, int x, int y, TDragState state) {
  // With no handler the drag is refused; with one it starts as accepted, and the handler can
  // refuse.
  bool accept = Assigned(FOnDragOver);
  if (!internal::CallHandler(this, [&] { FOnDragOver(this, source, x, y, state, accept); }))
    return false;
  return accept;
}

void TControl::DragDrop(TObject* source, int x, int y) {
  internal::CallHandler(this, [&] { FOnDragDrop(this, source, x, y); });
}

// Uses the nearest menu on the way up, yet records this control, not the menu's holder, as the
// popup component.
void TControl::ContextPopup(int screenX, int screenY) {
  for (TControl* c = this; c; c = c->FParent)
    if (c->FPopupMenu) {
      c->FPopupMenu->SetPopupComponent(this);
      internal::CallHandler(c->FPopupMenu, [&] { c->FPopupMenu->Popup(screenX, screenY); });
      return;
    }
}

// True even while FParent is null, so GetRootChildren leaves controls out and they are reached
// through their parents.
bool TControl::HasParent() const { return true; }

TComponent* TControl::GetParentComponent() const { return FParent; }

void TControl::SetParentComponent(TComponent* parent) {
  if (auto* w = dynamic_cast<TWinControl*>(parent)) SetParent(w);
}

void TControl::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == FPopupMenu) FPopupMenu = nullptr;
  if (component == FAction) {
    FAction->UnRegisterChanges(this);
    FAction = nullptr;
  }
}

void TControl::Loaded() {
  inherited::Loaded();
  // Properties read after Action may have overwritten what it supplied, so its values are applied
  // again.
  if (FAction) ActionChange(FAction, true);
  if (auto* w = dynamic_cast<TWinControl*>(this)) w->AlignControls();
}

}  // namespace qx
