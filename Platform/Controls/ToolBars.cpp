// Tool bars and tool buttons. The bar places its buttons itself (left to right, in the order of
// their Left), so the layout is the same with or without Qt; each button's peer is a QToolButton.
#include "Platform/Controls/QtPeer.h"

#include <QFrame>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionToolButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>

namespace qx {

using internal::GuiAvailable;
using internal::TControlPeer;
using internal::TPeerChange;
using internal::TQtPeer;

namespace {

constexpr int kSeparatorWidth = 8;

// A press on a drop-down button's arrow opens the button's own menu there and then. Qt would open
// the placeholder menu instead and run its loop until that empty menu closed, with the button's
// menu behind it out of the user's reach.
class TToolButtonWidget : public QToolButton {
 public:
  // Set by the button's peer and cleared again when that peer goes. While it is empty, presses get
  // Qt's ordinary handling.
  std::function<void()> OnArrow;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (OnArrow && popupMode() == MenuButtonPopup && event->button() == Qt::LeftButton) {
      QStyleOptionToolButton option;
      initStyleOption(&option);
      // The style decides whether the point lies on the arrow, so the test matches what is drawn.
      // It needs the filled-in option, which carries the button's rectangle and its menu feature.
      if (style()->hitTestComplexControl(QStyle::CC_ToolButton, &option, event->position().toPoint(), this) ==
          QStyle::SC_ToolButtonMenu) {
        OnArrow();
        // Skipping the base handler also keeps Qt from marking the button as pressed, so the
        // release emits no clicked signal and Click does not run as well as the menu.
        return;
      }
    }
    QToolButton::mousePressEvent(event);
  }
};

// Copies the control's state to the widget and sends user input back. ApplyState always pushes the
// complete state, reading images, flatness and captions from the parent bar, so it must run again
// whenever the button or the bar changes.
class TToolButtonPeer : public TQtPeer {
 public:
  TToolButtonPeer(TToolButton* c, TToolButtonWidget* w) : TQtPeer(c, w), FButton(c) {
    w->OnArrow = [this] { FButton->CheckMenuDropdown(); };
    ApplyState();
    QObject::connect(w, &QToolButton::clicked, this, [this] {
      if (!FApplying) FButton->Click();
    });
  }
  // OnArrow captures this peer and, unlike the clicked connection, Qt does not end it with the
  // peer, so it has to be cleared here.
  ~TToolButtonPeer() override {
    // The widget may outlive the peer by a turn of the loop (freed from a handler).
    if (auto* w = static_cast<TToolButtonWidget*>(W())) w->OnArrow = nullptr;
  }
  void ApplyText() override { ApplyState(); }
  void ApplyState() override {
    auto* b = static_cast<QToolButton*>(W());
    TToolBar* bar = FButton->ToolBar();
    const bool separator = FButton->Style() == tbsSeparator || FButton->Style() == tbsDivider;
    // A separator is disabled and blank in the widget only; the control's own Enabled and Caption
    // keep their values.
    b->setEnabled(FButton->Enabled() && !separator);
    b->setAutoRaise(!bar || bar->Flat());
    b->setText(separator ? QString() : QString::fromStdString(FButton->Caption()));
    // Must come before setChecked, which Qt ignores on a button that is not checkable.
    b->setCheckable(FButton->Style() == tbsCheck);
    b->setChecked(FButton->Down());
    QIcon icon;
    if (bar && bar->Images() && FButton->ImageIndex() >= 0)
      if (auto* pm = static_cast<const QPixmap*>(bar->Images()->Pixmap(FButton->ImageIndex()))) icon = QIcon(*pm);
    // Set even when no image was found, so that an icon from an earlier state is cleared.
    b->setIcon(icon);
    if (bar && bar->Images()) b->setIconSize(QSize(bar->Images()->Width(), bar->Images()->Height()));
    b->setToolButtonStyle(bar && bar->ShowCaptions() ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    if (FButton->Style() == tbsDropDown) {
      // The arrow part opens the drop-down menu; the QMenu is only a placeholder that Qt shows
      // the arrow for, so the button's own menu (built when it opens) is used instead. A press
      // on the arrow never opens the placeholder (TToolButtonWidget); should Qt open it another
      // way (showMenu), its loop runs until it can be closed, then the button's menu opens.
      b->setPopupMode(QToolButton::MenuButtonPopup);
      // ApplyState runs on every state change; without this test each run would add another
      // placeholder menu to the button.
      if (!b->menu()) {
        auto* placeholder = new QMenu(b);
        QObject::connect(placeholder, &QMenu::aboutToShow, this, [this, placeholder] {
          // aboutToShow fires before the menu is visible, so closing it has to wait for the next
          // turn of the loop. By then a style change may have deleted the placeholder, hence the
          // QPointer; with the peer as context, the call is dropped if the peer is gone.
          QTimer::singleShot(0, this, [this, menu = QPointer<QMenu>(placeholder)] {
            if (menu) menu->close();
            FButton->CheckMenuDropdown();
          });
        });
        b->setMenu(placeholder);
      }
    } else {
      b->setPopupMode(QToolButton::DelayedPopup);
      if (QMenu* m = b->menu()) {
        // Detached first, then deleted later, because this code may be running from inside the
        // menu's own event loop.
        b->setMenu(nullptr);
        m->deleteLater();
      }
    }
  }
  TToolButton* FButton;
};

class TToolBarPeer : public TQtPeer {
 public:
  TToolBarPeer(TToolBar* c, QFrame* w) : TQtPeer(c, w), FBar(c) { ApplyState(); }
  void ApplyState() override {
    auto* f = static_cast<QFrame*>(W());
    // Any edge at all gives the full panel frame; which edges are set matters only to the offsets
    // in ArrangeButtons.
    f->setFrameStyle(FBar->EdgeBorders().Empty() ? QFrame::NoFrame : (QFrame::StyledPanel | QFrame::Plain));
  }
  TToolBar* FBar;
};

}  // namespace

QX_PUBLISHED(TToolButton) {
  P.Str("Caption", &TToolButton::Caption, &TToolButton::SetCaption);
  P.Enum("Style", &TToolButton::Style, &TToolButton::SetStyle).Default(tbsButton);
  P.Int("ImageIndex", &TToolButton::ImageIndex, &TToolButton::SetImageIndex).Default(-1);
  P.Object("DropdownMenu", &TToolButton::DropdownMenu, &TToolButton::SetDropdownMenu);
  P.Bool("Down", &TToolButton::Down, &TToolButton::SetDown).Default(false);
  P.Bool("Grouped", &TToolButton::Grouped, &TToolButton::SetGrouped).Default(false);
}

TToolButton::TToolButton(TComponent* owner) : TControl(owner) { SetBounds(0, 0, 23, 22); }

std::unique_ptr<TControlPeer> TToolButton::CreatePeer() {
  // Without a GUI there is no peer, so code that uses Peer() has to allow for null, as
  // CheckMenuDropdown does.
  if (!GuiAvailable()) return nullptr;
  return std::make_unique<TToolButtonPeer>(this, new TToolButtonWidget);
}

// Null when the button has no parent or sits on some other kind of control.
TToolBar* TToolButton::ToolBar() const { return dynamic_cast<TToolBar*>(Parent()); }

void TToolButton::SetStyle(TToolButtonStyle v) {
  if (v == FStyle) return;
  FStyle = v;
  PeerChanged(TPeerChange::State);
  // The style affects the width: a separator takes 8 pixels and a drop-down button 14 more than a
  // plain one, so the buttons after it move.
  if (auto* bar = ToolBar()) bar->ArrangeButtons();
}

void TToolButton::SetImageIndex(int v) {
  if (v == FImageIndex) return;
  FImageIndex = v;
  PeerChanged(TPeerChange::State);
}

// The peer needs no update: the arrow depends on Style alone, and the menu is looked up when it
// opens. The free notification lets Notification clear the pointer before it dangles.
void TToolButton::SetDropdownMenu(TPopupMenu* v) {
  if (v == FDropdownMenu) return;
  if (FDropdownMenu) RemoveFreeNotification(FDropdownMenu);
  FDropdownMenu = v;
  if (v) FreeNotification(v);
}

void TToolButton::SetDown(bool v) {
  if (v == FDown) return;
  FDown = v;
  PeerChanged(TPeerChange::State);
}

// Icon, flatness and caption placement come from the bar, so a new parent means the widget's state
// must be applied again.
void TToolButton::SetParent(TWinControl* parent) {
  inherited::SetParent(parent);
  PeerChanged(TPeerChange::State);
}

// Opens the menu at the button's lower left corner and returns false if there is none. With a peer
// the point is in screen coordinates; without one it is simply (0, Height()).
bool TToolButton::CheckMenuDropdown() {
  if (!FDropdownMenu) return false;
  int x = 0, y = Height();
  if (auto* p = Peer()) {
    const QPoint g = static_cast<QWidget*>(p->Widget())->mapToGlobal(QPoint(0, Height()));
    x = g.x();
    y = g.y();
  }
  FDropdownMenu->SetPopupComponent(this);
  internal::CallHandler(FDropdownMenu, [&] { FDropdownMenu->Popup(x, y); });
  return true;
}

void TToolButton::Click() {
  if (FStyle == tbsSeparator || FStyle == tbsDivider || !IsEnabledInParents()) return;
  // Flipped before the inherited Click, so whatever that runs already sees the new Down. Qt has
  // toggled its own checked state before emitting clicked, so the two agree.
  if (FStyle == tbsCheck) SetDown(!FDown);
  inherited::Click();
}

void TToolButton::ActionChange(TBasicAction* action, bool checkDefaults) {
  inherited::ActionChange(action, checkDefaults);
  if (auto* a = dynamic_cast<TAction*>(action)) {
    // The fields are written directly so that one PeerChanged covers both. The action's Checked
    // counts only for a tbsCheck button.
    FImageIndex = a->ImageIndex();
    if (FStyle == tbsCheck) FDown = a->Checked();
    PeerChanged(TPeerChange::State);
  }
  if (auto* bar = ToolBar()) bar->ArrangeButtons();
}

void TToolButton::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component == FDropdownMenu) FDropdownMenu = nullptr;
}

// ---------------------------------------------------------------------------------------------

QX_PUBLISHED(TToolBar) {
  P.Bool("AutoSize", &TToolBar::AutoSize, &TToolBar::SetAutoSize).Default(false);
  P.Int("ButtonHeight", &TToolBar::ButtonHeight, &TToolBar::SetButtonHeight).Default(22);
  P.Int("ButtonWidth", &TToolBar::ButtonWidth, &TToolBar::SetButtonWidth).Default(23);
  P.Set("EdgeBorders", &TToolBar::EdgeBorders, &TToolBar::SetEdgeBorders).Default(TEdgeBorders{ebTop});
  P.Bool("Flat", &TToolBar::Flat, &TToolBar::SetFlat).Default(false);
  P.Object("Images", &TToolBar::Images, &TToolBar::SetImages);
  P.Bool("ShowCaptions", &TToolBar::ShowCaptions, &TToolBar::SetShowCaptions).Default(false);
}

TToolBar::TToolBar(TComponent* owner) : TWinControl(owner), FCanvas(std::make_unique<TCanvas>()) {
  SetBounds(0, 0, 150, 29);
  SetAlign(alTop);
}

std::unique_ptr<TControlPeer> TToolBar::CreatePeer() {
  if (!GuiAvailable()) return nullptr;
  return std::make_unique<TToolBarPeer>(this, new QFrame);
}

void TToolBar::SetAutoSize(bool v) {
  if (v == FAutoSize) return;
  FAutoSize = v;
  ArrangeButtons();
}

void TToolBar::SetButtonHeight(int v) {
  // Zero stands for an automatic height (see EffectiveButtonHeight), and negative values become
  // zero before the comparison.
  v = std::max(v, 0);
  if (v == FButtonHeight) return;
  FButtonHeight = v;
  ArrangeButtons();
}

void TToolBar::SetButtonWidth(int v) {
  // A width of at least 1 makes each button's Left greater than the one before, so the next sort
  // by Left keeps the order.
  v = std::max(v, 1);
  if (v == FButtonWidth) return;
  FButtonWidth = v;
  ArrangeButtons();
}

void TToolBar::SetEdgeBorders(TEdgeBorders v) {
  if (v == FEdgeBorders) return;
  FEdgeBorders = v;
  PeerChanged(TPeerChange::State);
  ArrangeButtons();
}

void TToolBar::SetFlat(bool v) {
  if (v == FFlat) return;
  FFlat = v;
  for (int i = 0; i < ButtonCount(); ++i) Buttons(i)->Peer() ? Buttons(i)->Peer()->Changed(TPeerChange::State) : void();
}

// Registers twice with the list: for its changes, to refresh the buttons, and for its destruction,
// to drop the pointer. The old list is released from both before the field is replaced.
void TToolBar::SetImages(TImageList* v) {
  if (v == FImages) return;
  if (FImages) {
    FImages->UnRegisterChanges(Bind(this, &TToolBar::ImagesChanged));
    RemoveFreeNotification(FImages);
  }
  FImages = v;
  if (v) {
    FreeNotification(v);
    v->RegisterChanges(Bind(this, &TToolBar::ImagesChanged));
  }
  ImagesChanged(nullptr);
}

void TToolBar::ImagesChanged(TObject*) {
  for (int i = 0; i < ButtonCount(); ++i)
    if (auto* p = Buttons(i)->Peer()) p->Changed(TPeerChange::State);
  ArrangeButtons();
}

void TToolBar::SetShowCaptions(bool v) {
  if (v == FShowCaptions) return;
  FShowCaptions = v;
  // Captions alter every button's widget style and possibly its width, which is the same refresh
  // that new images need.
  ImagesChanged(nullptr);
}

int TToolBar::ButtonCount() const {
  int n = 0;
  for (int i = 0; i < ControlCount(); ++i) n += dynamic_cast<TToolButton*>(Controls(i)) != nullptr;
  return n;
}

// Counts tool buttons only, in Controls order rather than by position on screen. A negative index
// never reaches zero and so raises EListError, like one past the end.
TToolButton* TToolBar::Buttons(int index) const {
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* b = dynamic_cast<TToolButton*>(Controls(i)); b && index-- == 0) return b;
  throw EListError("List index out of bounds");
}

TCanvas* TToolBar::Canvas() const {
  // Set on each call so that text is measured in the bar's current font. The canvas stays owned by
  // the bar.
  FCanvas->SetFont(Font());
  return FCanvas.get();
}

int TToolBar::EffectiveButtonHeight() const {
  if (FButtonHeight > 0) return FButtonHeight;
  // Without images a 16-pixel icon is assumed, giving 22; captions with a text height of 13 raise
  // that to 37.
  int h = (FImages ? FImages->Height() : 16) + 6;
  if (FShowCaptions) h += Canvas()->TextHeight("A") + 2;
  return h;
}

// Lays out the visible buttons in one row. FArranging turns away calls made while a pass is
// running, such as those caused by its own SetBounds and SetHeight. Nothing is placed during
// loading, when properties and buttons are still arriving; Loaded makes up for it.
void TToolBar::ArrangeButtons() {
  if (FArranging || ComponentState().Contains(csLoading) || ComponentState().Contains(csDestroying)) return;
  FArranging = true;
  std::vector<TToolButton*> buttons;
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* b = dynamic_cast<TToolButton*>(Controls(i)); b && b->Visible()) buttons.push_back(b);
  // Stable, so buttons with the same Left keep their Controls order. To move a button, give it a
  // Left between those of its new neighbours and arrange again.
  std::stable_sort(buttons.begin(), buttons.end(), [](TToolButton* a, TToolButton* b) { return a->Left() < b->Left(); });
  const int h = EffectiveButtonHeight();
  const int top = FEdgeBorders.Contains(ebTop) ? 2 : 0;
  int x = FEdgeBorders.Contains(ebLeft) ? 2 : 0;
  for (TToolButton* b : buttons) {
    int w = FButtonWidth;
    if (b->Style() == tbsSeparator || b->Style() == tbsDivider) w = kSeparatorWidth;
    else if (FShowCaptions) w = std::max(w, Canvas()->TextWidth(b->Caption()) + 8);
    // With ButtonWidth 23, no captions and no left edge, a plain button, a drop-down button, a
    // separator and another button get Left 0, 23, 60 and 68.
    if (b->Style() == tbsDropDown) w += 14;
    b->SetBounds(x, top, w, h);
    x += w;
  }
  if (FAutoSize) {
    const int height = h + top + (FEdgeBorders.Contains(ebBottom) ? 2 : 0);
    SetHeight(height);
  }
  FArranging = false;
}

void TToolBar::InsertControl(TControl* control) {
  // The inherited call goes first so that the Controls list already holds the new button when the
  // row is laid out.
  inherited::InsertControl(control);
  ArrangeButtons();
}

void TToolBar::RemoveControl(TControl* control) {
  inherited::RemoveControl(control);
  ArrangeButtons();
}

void TToolBar::Loaded() {
  inherited::Loaded();
  // Has an effect only once csLoading is gone, so it must follow the inherited call.
  ArrangeButtons();
}

void TToolBar::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component == FImages) {
    // Cleared before the refresh, so the buttons drop their icons instead of asking the departing
    // list for them.
    FImages = nullptr;
    ImagesChanged(nullptr);
  }
}

}  // namespace qx
