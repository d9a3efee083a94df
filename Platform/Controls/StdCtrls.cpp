// Labels, edits, combo boxes, buttons, check boxes and radio buttons, and their Qt peers.
#include "Platform/Controls/QtPeer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace qx {

using internal::GuiAvailable;
using internal::TControlPeer;
using internal::TPeerChange;
using internal::TQtPeer;

namespace {

// Vertical centring is fixed; only the horizontal part follows the control. Any value other than
// right or centre falls back to left.
Qt::Alignment ToQt(TAlignment a) {
  switch (a) {
    case taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// Qt marks accelerators with '&' as the framework does; "&&" is a literal '&' in both.
QString Caption(const std::string& s) { return QString::fromStdString(s); }

// A mark is dropped and the character after it is copied unseen, which is how "&&" yields one '&':
// "&Save && Exit" becomes "Save & Exit". A lone '&' at the very end has nothing to mark and is
// dropped.
std::string StripAccelerators(const std::string& s) {
  std::string shown;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 >= s.size()) break;
      ++i;
    }
    shown += s[i];
  }
  return shown;
}

// The walk does not stop at the first form: each form found replaces the last, so a form nested in
// another form yields the outermost one. It starts at c itself and returns nullptr when the chain
// holds no form.
TForm* ParentForm(TControl* c) {
  TForm* form = nullptr;
  for (; c; c = c->Parent())
    if (auto* f = dynamic_cast<TForm*>(c)) form = f;
  return form;
}

// The base constructor runs before this class exists, so virtual calls made there cannot reach the
// overrides below. That is why each peer here applies its own text or state again in its
// constructor body, once its typed control pointer is set.
class TLabelPeer : public TQtPeer {
 public:
  TLabelPeer(TLabel* c, QLabel* w) : TQtPeer(c, w), FLabel(c) { ApplyText(); }
  bool ClicksOnRelease() const override { return true; }
  // Qt underlines the letter after '&' only for a label with a buddy; without one the marks are
  // taken out here, as the framework shows them.
  void ApplyText() override {
    auto* l = static_cast<QLabel*>(W());
    TWinControl* focus = FLabel->FocusControl();
    // The focus control may have no peer yet, or none at all without a GUI; the label then has no
    // buddy and its marks are stripped.
    auto* buddy = focus && focus->Peer() ? static_cast<QWidget*>(focus->Peer()->Widget()) : nullptr;
    l->setBuddy(buddy);
    l->setText(buddy ? Caption(FLabel->Caption()) : QString::fromStdString(StripAccelerators(FLabel->Caption())));
    l->setAlignment(ToQt(FLabel->Alignment()));
  }
  // Alignment changes arrive as State, and ApplyText is where the alignment is set.
  void ApplyState() override { ApplyText(); }
  TLabel* FLabel;
};

class TEditPeer : public TQtPeer {
 public:
  TEditPeer(TEdit* c, QLineEdit* w) : TQtPeer(c, w), FEdit(c) {
    ApplyText();
    ApplyState();
    // textEdited fires for the user's typing only, not for setText, so text pushed from the
    // control does not come back as input.
    QObject::connect(w, &QLineEdit::textEdited, this, [this](const QString& t) {
      if (!FApplying) FEdit->UserText(t.toStdString());
    });
  }
  void ApplyText() override {
    auto* e = static_cast<QLineEdit*>(W());
    const QString t = QString::fromStdString(FEdit->Text());
    // setText moves the cursor to the end and drops the undo history. Text the user has just typed
    // comes back equal to the widget's, and the comparison leaves the cursor where it is.
    if (e->text() != t) e->setText(t);
  }
  void ApplyState() override {
    auto* e = static_cast<QLineEdit*>(W());
    e->setReadOnly(FEdit->ReadOnly());
    // 0 means no limit for the control, but QLineEdit would take it literally and accept no text,
    // so it gets Qt's own default maximum instead.
    e->setMaxLength(FEdit->MaxLength() > 0 ? FEdit->MaxLength() : 32767);
  }
  TEdit* FEdit;
};

class TComboPeer : public TQtPeer {
 public:
  TComboPeer(TComboBox* c, QComboBox* w) : TQtPeer(c, w), FCombo(c) {
    ApplyState();
    QObject::connect(w, qOverload<int>(&QComboBox::activated), this, [this](int i) {
      if (!FApplying) FCombo->UserChoose(i);
    });
  }
  // Style, list, index and text are applied together because they depend on each other in Qt. The
  // order matters: the line edit must exist before its text is set, and the items before the
  // index.
  void ApplyState() override {
    auto* b = static_cast<QComboBox*>(W());
    const bool editable = FCombo->Style() != csDropDownList;
    if (b->isEditable() != editable) {
      b->setEditable(editable);
      // Qt creates a new line edit when the box becomes editable and deletes it when it stops
      // being so. The connection therefore has to be made at each switch to editable.
      if (editable)
        QObject::connect(b->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& t) {
          if (!FApplying) FCombo->UserText(t.toStdString());
        });
    }
    QStringList items;
    for (const auto& s : FCombo->Items()->Items()) items << QString::fromStdString(s);
    QStringList current;
    for (int i = 0; i < b->count(); ++i) current << b->itemText(i);
    // The list is rebuilt only when it differs, since clear() also resets the current index and
    // the edit text.
    if (current != items) {
      b->clear();
      b->addItems(items);
    }
    b->setCurrentIndex(FCombo->ItemIndex());
    // This comes after setCurrentIndex, which overwrites the edit text with the item's text, or
    // empties it for -1. Typed text that matches no item would be lost in the other order.
    if (editable) b->setEditText(QString::fromStdString(FCombo->Text()));
  }
  void ApplyText() override { ApplyState(); }
  TComboBox* FCombo;
};

class TButtonPeer : public TQtPeer {
 public:
  TButtonPeer(TButton* c, QPushButton* w) : TQtPeer(c, w), FButton(c) {
    ApplyText();
    ApplyState();
    // In a dialog Qt makes push buttons auto-default, so whichever has the focus would act as the
    // default button. Here only the control's Default property decides.
    w->setAutoDefault(false);
    QObject::connect(w, &QPushButton::clicked, this, [this] {
      if (!FApplying) FButton->Click();
    });
  }
  void ApplyText() override { static_cast<QPushButton*>(W())->setText(Caption(FButton->Caption())); }
  void ApplyState() override { static_cast<QPushButton*>(W())->setDefault(FButton->Default()); }
  TButton* FButton;
};

// One peer serves check boxes and radio buttons, as both Qt classes share setText, setChecked and
// clicked. The control's Checked is the reference: Qt toggles its button first, clicked asks the
// control to toggle, and ApplyState then writes back what the control decided.
template <class QButton>
class TCheckPeer : public TQtPeer {
 public:
  TCheckPeer(TButtonControl* c, QButton* w) : TQtPeer(c, w), FButton(c) {
    ApplyText();
    ApplyState();
    // Exclusivity among radio buttons is the control's: Qt's would uncheck siblings silently.
    w->setAutoExclusive(false);
    // clicked, unlike toggled, is not emitted by setChecked, so ApplyState cannot start another
    // round of UserToggle.
    QObject::connect(w, &QAbstractButton::clicked, this, [this] {
      if (!FApplying) FButton->UserToggle();
    });
  }
  void ApplyText() override { static_cast<QButton*>(W())->setText(Caption(FButton->Caption())); }
  void ApplyState() override { static_cast<QButton*>(W())->setChecked(FButton->Checked()); }
  TButtonControl* FButton;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

QX_PUBLISHED(TLabel) {
  P.Str("Caption", &TLabel::Caption, &TLabel::SetCaption);
  P.Enum("Alignment", &TLabel::Alignment, &TLabel::SetAlignment).Default(taLeftJustify);
  P.Bool("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize).Default(true);
  P.Object("FocusControl", &TLabel::FocusControl, &TLabel::SetFocusControl);
}

TLabel::TLabel(TComponent* owner) : TControl(owner) { SetBounds(0, 0, 65, 17); }

// Without a GUI there is no peer, and the control must work on its own fields alone. The same
// holds for each CreatePeer below. The new widget has no parent, as the peer requires when it
// takes ownership.
std::unique_ptr<TControlPeer> TLabel::CreatePeer() {
  if (!GuiAvailable()) return nullptr;
  return std::make_unique<TLabelPeer>(this, new QLabel);
}

void TLabel::SetAlignment(TAlignment v) {
  if (v == FAlignment) return;
  FAlignment = v;
  PeerChanged(TPeerChange::State);
}

void TLabel::SetAutoSize(bool v) {
  if (v == FAutoSize) return;
  FAutoSize = v;
  // Switching AutoSize off returns at once in AdjustSize, so the label keeps its last measured
  // size.
  AdjustSize();
}

void TLabel::SetText(const std::string& value) {
  inherited::SetText(value);
  AdjustSize();
}

void TLabel::AdjustSize() {
  // While the label is being streamed in, its bounds are left alone, so that measuring does not
  // replace the sizes being read.
  if (!FAutoSize || ComponentState().Contains(csLoading) || ComponentState().Contains(csReading)) return;
  TCanvas canvas;
  canvas.SetFont(Font());
  const std::string shown = StripAccelerators(Caption());  // the marks take no room
  SetBounds(Left(), Top(), canvas.TextWidth(shown), canvas.TextHeight(shown));
}

void TLabel::SetFocusControl(TWinControl* v) {
  if (v == FFocusControl) return;
  // The label holds a plain pointer to the control, so it asks to be told when that control is
  // freed. The old request is withdrawn before the pointer is replaced.
  if (FFocusControl) RemoveFreeNotification(FFocusControl);
  FFocusControl = v;
  if (v) FreeNotification(v);
  // The caption is unchanged, but the buddy decides how it is shown: "&Name" keeps its mark with a
  // buddy and becomes "Name" without one.
  PeerChanged(TPeerChange::Text);
}

void TLabel::Click() {
  inherited::Click();
  if (FFocusControl && FFocusControl->CanFocus()) FFocusControl->SetFocus();
}

void TLabel::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component == FFocusControl) {
    // The pointer is cleared before the peer is told, because ApplyText reads FocusControl() again
    // and would otherwise follow it to the control being removed.
    FFocusControl = nullptr;
    PeerChanged(TPeerChange::Text);
  }
}

// ---------------------------------------------------------------------------------------------

QX_PUBLISHED(TEdit) {
  P.Str("Text", &TEdit::Text, &TEdit::SetText);
  P.Bool("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly).Default(false);
  P.Int("MaxLength", &TEdit::MaxLength, &TEdit::SetMaxLength).Default(0);
  P.Event("OnChange", &TEdit::FOnChange);
}

TEdit::TEdit(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 121, 21);
  SetTabStop(true);
  SetColor(clWindow);
}

std::unique_ptr<TControlPeer> TEdit::CreatePeer() {
  if (!GuiAvailable()) return nullptr;
  return std::make_unique<TEditPeer>(this, new QLineEdit);
}

void TEdit::SetText(const std::string& value) {
  std::string v = value;
  if (FMaxLength > 0 && static_cast<int>(v.size()) > FMaxLength) v.resize(static_cast<std::size_t>(FMaxLength));
  // The comparison uses the clipped value: with MaxLength 3 and text "abc", setting "abcd" changes
  // nothing and calls no handler.
  if (v == Text()) return;
  inherited::SetText(v);
  // A text read from a stream is stored, but OnChange stays quiet until loading is over.
  if (ComponentState().Contains(csLoading)) return;
  internal::CallHandler(this, [&] { FOnChange(this); });
}

// Typing takes the same path as an assignment in code, so the length limit, the equality check and
// OnChange apply to both.
void TEdit::UserText(const std::string& text) { SetText(text); }

void TEdit::SetReadOnly(bool v) {
  if (v == FReadOnly) return;
  FReadOnly = v;
  PeerChanged(TPeerChange::State);
}

void TEdit::SetMaxLength(int v) {
  v = std::max(v, 0);
  if (v == FMaxLength) return;
  FMaxLength = v;
  PeerChanged(TPeerChange::State);
}

void TEdit::SelectAll() {
  if (auto* p = Peer()) static_cast<QLineEdit*>(p->Widget())->selectAll();
}

// ---------------------------------------------------------------------------------------------

QX_PUBLISHED(TComboBox) {
  P.Enum("Style", &TComboBox::Style, &TComboBox::SetStyle).Default(csDropDown);
  P.Object("Items", &TComboBox::Items, &TComboBox::SetItems);
  P.Int("ItemIndex", &TComboBox::ItemIndex, &TComboBox::SetItemIndex).Default(-1);
  P.Str("Text", &TComboBox::Text, &TComboBox::SetText);
  P.Event("OnChange", &TComboBox::FOnChange);
}

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner), FItems(std::make_unique<TStrings>()) {
  SetBounds(0, 0, 145, 21);
  SetTabStop(true);
  // Any edit of the list, including one made directly through Items, reaches ItemsChanged and so
  // the peer.
  FItems->SetOnChange(Bind(this, &TComboBox::ItemsChanged));
}

TComboBox::~TComboBox() = default;

std::unique_ptr<TControlPeer> TComboBox::CreatePeer() {
  if (!GuiAvailable()) return nullptr;
  return std::make_unique<TComboPeer>(this, new QComboBox);
}

void TComboBox::SetStyle(TComboBoxStyle v) {
  if (v == FStyle) return;
  FStyle = v;
  PeerChanged(TPeerChange::State);
}

void TComboBox::ItemsChanged(TObject*) {
  // With three items and index 2, deleting one leaves Count at 2, so the index no longer names an
  // item and becomes -1.
  if (FItemIndex >= FItems->Count()) FItemIndex = -1;
  PeerChanged(TPeerChange::State);
}

void TComboBox::SetItemIndex(int v) {
  // The raw value is kept before the range check: index 2 read while the list is still empty
  // becomes -1 below, and Loaded applies the stored 2 again.
  if (ComponentState().Contains(csLoading)) FStoredIndex = v;  // Items may follow in the stream
  if (v < 0 || v >= FItems->Count()) v = -1;
  FItemIndex = v;
  // TControl::SetText is named outright to bypass this class's SetText, which would look the index
  // up again: with items "a", "b", "a", choosing 2 would turn into 0. With no item selected, a
  // drop-down list shows nothing, while the other styles keep their text.
  TControl::SetText(v >= 0 ? FItems->Strings(v) : (FStyle == csDropDownList ? "" : Text()));
  PeerChanged(TPeerChange::State);
}

// A drop-down list accepts only text found in its items; anything else leaves index -1 and an
// empty text. The other styles keep the value as given and use the index only to record a match.
void TComboBox::SetText(const std::string& value) {
  const int i = FItems->IndexOf(value);
  if (FStyle == csDropDownList) {
    FItemIndex = i;
    TControl::SetText(i >= 0 ? FItems->Strings(i) : "");
  } else {
    FItemIndex = i;
    TControl::SetText(value);
  }
  PeerChanged(TPeerChange::State);
}

void TComboBox::Loaded() {
  inherited::Loaded();
  if (FStoredIndex >= 0) SetItemIndex(FStoredIndex);
  FStoredIndex = -1;
}

// Called from the peer for a choice by the user. Qt's activated also fires when the current item
// is picked again, so OnChange is called then too.
void TComboBox::UserChoose(int index) {
  if (index < 0 || index >= FItems->Count()) return;
  FItemIndex = index;
  TControl::SetText(FItems->Strings(index));
  internal::CallHandler(this, [&] { FOnChange(this); });
}

void TComboBox::UserText(const std::string& text) {
  FItemIndex = FItems->IndexOf(text);
  TControl::SetText(text);
  internal::CallHandler(this, [&] { FOnChange(this); });
}

// ---------------------------------------------------------------------------------------------

QX_PUBLISHED(TButton) {
  P.Str("Caption", &TButton::Caption, &TButton::SetCaption);
  P.Bool("Default", &TButton::Default, &TButton::SetDefault).Default(false);
  P.Bool("Cancel", &TButton::Cancel, &TButton::SetCancel).Default(false);
  P.Int("ModalResult", &TButton::ModalResult, &TButton::SetModalResult).Default(0);
}

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 75, 25);
  SetTabStop(true);
}

std::unique_ptr<TControlPeer> TButton::CreatePeer() {
  if (!GuiAvailable()) return nullptr;
  return std::make_unique<TButtonPeer>(this, new QPushButton);
}

void TButton::SetDefault(bool v) {
  if (v == FDefault) return;
  FDefault = v;
  PeerChanged(TPeerChange::State);
}

void TButton::Click() {
  if (!IsEnabledInParents()) return;
  // The result is set before inherited::Click, so whatever runs there already finds it on the form
  // and can still change it.
  if (FModalResult != mrNone)
    if (TForm* form = ParentForm(this)) form->SetModalResult(FModalResult);
  inherited::Click();
}

// ---------------------------------------------------------------------------------------------

QX_PUBLISHED(TButtonControl) {
  P.Str("Caption", &TButtonControl::Caption, &TButtonControl::SetCaption);
  P.Bool("Checked", &TButtonControl::Checked, &TButtonControl::SetChecked).Default(false);
}

TButtonControl::TButtonControl(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 113, 17);
  SetTabStop(true);
}

void TButtonControl::SetChecked(bool v) {
  if (v == FChecked) {
    PeerChanged(TPeerChange::State);  // Qt may have toggled its button already
    return;
  }
  FChecked = v;
  PeerChanged(TPeerChange::State);
  // Reading Checked from a stream must not act as a click. Afterwards each real change clicks,
  // whether it came from code or from the user, with FChecked already updated.
  if (ComponentState().Contains(csLoading) || ComponentState().Contains(csReading)) return;
  Click();
}

void TButtonControl::UserToggle() { SetChecked(!FChecked); }

// The field is written directly because SetChecked would call Click, and taking over the action's
// state is not a click. Actions that are not a TAction have no checked state here and are ignored.
void TButtonControl::ActionChange(TBasicAction* action, bool checkDefaults) {
  inherited::ActionChange(action, checkDefaults);
  if (auto* a = dynamic_cast<TAction*>(action); a && a->Checked() != FChecked) {
    FChecked = a->Checked();
    PeerChanged(TPeerChange::State);
  }
}

TCheckBox::TCheckBox(TComponent* owner) : TButtonControl(owner) {}

std::unique_ptr<TControlPeer> TCheckBox::CreatePeer() {
  if (!GuiAvailable()) return nullptr;
  return std::make_unique<TCheckPeer<QCheckBox>>(this, new QCheckBox);
}

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner) {}

std::unique_ptr<TControlPeer> TRadioButton::CreatePeer() {
  if (!GuiAvailable()) return nullptr;
  return std::make_unique<TCheckPeer<QRadioButton>>(this, new QRadioButton);
}

// Siblings under the same parent are cleared first, so when the inherited call clicks, the handler
// finds the others already unchecked. They are cleared through the field, so they do not click
// themselves.
void TRadioButton::SetChecked(bool v) {
  if (v && !FChecked && Parent())
    for (int i = 0; i < Parent()->ControlCount(); ++i)
      if (auto* r = dynamic_cast<TRadioButton*>(Parent()->Controls(i)); r && r != this && r->FChecked) {
        r->FChecked = false;
        r->PeerChanged(TPeerChange::State);
      }
  inherited::SetChecked(v);
}

// A click on a radio button checks it; a click on a checked one changes nothing.
void TRadioButton::UserToggle() {
  // With Qt's exclusivity off, clicking a checked button unchecks it in Qt. The State change makes
  // the peer check it again.
  if (FChecked) {
    PeerChanged(TPeerChange::State);
    return;
  }
  SetChecked(true);
}

}  // namespace qx
