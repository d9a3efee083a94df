// Forms: a root that is a window. Showing, the modal loop and closing are here; the toolkit's
// window is the peer the controls library registers for TForm.
#include "Platform/Forms.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

using namespace qx::win;

namespace qx {

namespace {

// Forms waiting to be freed by Release, and the hidden window whose message frees them. A form
// freed before its message arrives leaves the set, so the message finds nothing.
constexpr UINT CM_RELEASE = WM_APP + 0x3F10;

std::unordered_set<TForm*>& PendingRelease() {  // main thread
  static auto* s = new std::unordered_set<TForm*>;
  return *s;
}

HWND ReleaseWindow() {
  static HWND wnd = AllocateHWnd([](TMessage& m) {
    if (m.Msg != CM_RELEASE) {
      m.Result = 0;
      return;
    }
    auto* form = reinterpret_cast<TForm*>(m.LParam);
    if (PendingRelease().erase(form)) form->Free();
  });
  return wnd;
}

}  // namespace

QX_PUBLISHED(TForm) {
  P.Str("Caption", &TForm::Caption, &TForm::SetCaption);
  // A form stores the size of its client area, as the framework does.
  P.Int("Width", &TForm::Width, &TForm::SetWidth).Stored(false);
  P.Int("Height", &TForm::Height, &TForm::SetHeight).Stored(false);
  P.Int("ClientWidth", &TForm::ClientWidth, &TForm::SetClientWidth);
  P.Int("ClientHeight", &TForm::ClientHeight, &TForm::SetClientHeight);
  P.Enum("BorderStyle", &TForm::BorderStyle, &TForm::SetBorderStyle).Default(bsSizeable);
  P.Enum("FormStyle", &TForm::FormStyle, &TForm::SetFormStyle).Default(fsNormal);
  P.Enum("Position", &TForm::Position, &TForm::SetPosition).Default(poDesigned);
  P.Bool("KeyPreview", &TForm::KeyPreview, &TForm::SetKeyPreview).Default(false);
  // A form starts hidden, whatever its stored form says: Show and ShowModal show it.
  P.Bool("Visible", &TForm::Visible, &TForm::SetVisible).Default(false);
  P.Event("OnCreate", &TForm::FOnCreate);
  P.Event("OnDestroy", &TForm::FOnDestroy);
  P.Event("OnShow", &TForm::FOnShow);
  P.Event("OnHide", &TForm::FOnHide);
  P.Event("OnClose", &TForm::FOnClose);
  P.Event("OnCloseQuery", &TForm::FOnCloseQuery);
}

TForm::TForm(TComponent* owner) : TWinControl(owner) {
  // Hidden until shown; the base's setter would tell a peer that does not exist yet.
  TControl::SetVisible(false);
}

TForm::~TForm() = default;

void TForm::AfterConstruction() {
  inherited::AfterConstruction();  // the peer exists before the stored form makes children
  internal::CreateRoot(this, FOnCreate);
}

void TForm::GetChildren(const TGetChildProc& proc, TComponent* root) {
  inherited::GetChildren(proc, root);
  if (root == this) internal::GetRootChildren(this, proc);
}

void TForm::BeforeDestruction() {
  PendingRelease().erase(this);
  if (FFreedFlag) *FFreedFlag = true;
  internal::DestroyRoot(this, FOnDestroy);
  if (auto* peer = dynamic_cast<internal::TFormPeer*>(Peer()); peer && FModalLevel > 0) peer->EndModal();
  inherited::BeforeDestruction();
}

void TForm::SetBorderStyle(TFormBorderStyle value) {
  if (value == FBorderStyle) return;
  FBorderStyle = value;
  PeerChanged(internal::TPeerChange::State);
}

void TForm::SetFormStyle(TFormStyle value) {
  if (value == FFormStyle) return;
  FFormStyle = value;
  PeerChanged(internal::TPeerChange::State);
}

void TForm::SetVisible(bool value) {
  if (value == Visible()) return;
  // A stored Visible is ignored: Show and ShowModal show the form.
  if (ComponentState().Contains(csLoading) || ComponentState().Contains(csReading)) return;
  TControl::SetVisible(value);
  VisibleChanged(value);
}

void TForm::VisibleChanged(bool shown) {
  if (ComponentState().Contains(csDestroying)) return;
  internal::CallHandler(this, [&] {
    if (shown) FOnShow(this);
    else FOnHide(this);
  });
}

void TForm::Show() {
  SetVisible(true);
  BringToFront();
}

TModalResult TForm::ShowModal() {
  if (Visible() || FModalLevel > 0)
    throw EInvalidOperation("Cannot make a visible window modal");
  FModalResult = mrNone;
  bool freed = false;
  FFreedFlag = &freed;
  ++FModalLevel;
  struct TLevel {
    TForm* F;
    bool* Freed;
    ~TLevel() {
      if (*Freed) return;
      --F->FModalLevel;
      F->FFreedFlag = nullptr;
    }
  } level{this, &freed};
  Show();
  if (auto* peer = dynamic_cast<internal::TFormPeer*>(Peer())) {
    peer->RunModal();
  } else {
    // Without a toolkit: Application's loop until the result is set or the loop is told to end.
    while (!freed && FModalResult == mrNone && !Application->Terminated()) Application->HandleMessage();
  }
  if (freed) return mrCancel;
  if (FModalResult == mrNone) FModalResult = mrCancel;  // the loop ended for another reason
  Hide();
  return FModalResult;
}

void TForm::SetModalResult(TModalResult value) {
  if (FModalLevel == 0 || value == mrNone) {
    FModalResult = value;
    return;
  }
  FModalResult = value;
  if (!CloseQuery() || DoClose(caHide) == caNone) {
    FModalResult = mrNone;
    return;
  }
  if (auto* peer = dynamic_cast<internal::TFormPeer*>(Peer())) peer->EndModal();
}

bool TForm::CloseQuery() {
  bool canClose = true;
  if (!internal::CallHandler(this, [&] { FOnCloseQuery(this, canClose); })) return false;
  return canClose;
}

TCloseAction TForm::DoClose(TCloseAction action) {
  if (!internal::CallHandler(this, [&] { FOnClose(this, action); })) return caNone;
  return action;
}

void TForm::Close() {
  if (FModalLevel > 0) {
    SetModalResult(mrCancel);
    return;
  }
  if (!CloseQuery()) return;
  switch (DoClose(caHide)) {
    case caNone:
      break;
    case caHide:
    case caMinimize:
      Hide();
      break;
    case caFree:
      Hide();
      Release();
      break;
  }
}

void TForm::Release() {
  if (!PendingRelease().insert(this).second) return;
  PostMessage(ReleaseWindow(), CM_RELEASE, 0, reinterpret_cast<LPARAM>(this));
}

void TForm::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (FDesigner) FDesigner->Notification(component, operation);
}

}  // namespace qx
