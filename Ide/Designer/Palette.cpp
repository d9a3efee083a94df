/*
 * Shows the registered classes as checkable buttons on tabs and keeps track of the chosen one.
 * Reload fills FButtons, which ties each button to its class; the click handler, ClearCurrent and
 * the event filter all look classes up there. Each change of the choice ends in CurrentChanged,
 * with nil for none.
 */
#include "Ide/Designer/Palette.h"

#include "Ide/Designer/PackageIcons.h"
#include "Ide/Designer/QtText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace qx {

TPaletteView::TPaletteView(TPackageIcons& icons, QWidget* parent)
    : QTabWidget(parent), FIcons(icons), FGroup(new QButtonGroup(this)) {
  setObjectName("palette");
  setDocumentMode(true);
  FGroup->setExclusive(false);  // a second click on the chosen class clears it
  // The click arrives after the button has toggled: a first click finds it checked and chooses its
  // class, a second finds it unchecked and leaves nil. Unchecking the others from code raises no
  // buttonClicked, so the handler does not call itself.
  connect(FGroup, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) {
    TClassRef chosen = nullptr;
    for (auto& [button, cls] : FButtons) {
      if (button == b && b->isChecked()) chosen = cls;
      if (button != b) button->setChecked(false);
    }
    FCurrent = chosen;
    emit CurrentChanged(FCurrent);
  });
  Reload();
}

void TPaletteView::Reload() {
  FCurrent = nullptr;
  for (auto& [button, cls] : FButtons) FGroup->removeButton(button);
  FButtons.clear();
  while (count() > 0) {
    // removeTab only takes the page out; deleting it ends its buttons too, which is why FButtons
    // is emptied beforehand.
    QWidget* page = widget(0);
    removeTab(0);
    delete page;
  }
  for (const TPalettePage& page : PalettePages()) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    for (TClassRef cls : page.Classes) {
      auto* b = new QToolButton(w);
      b->setObjectName(ToQt(cls->ClassName()));
      b->setIcon(FIcons.IconOf(cls));
      b->setIconSize(QSize(24, 24));
      b->setCheckable(true);
      b->setAutoRaise(true);
      b->setToolTip(ToQt(cls->ClassName()));
      b->installEventFilter(this);
      FGroup->addButton(b);
      FButtons.emplace_back(b, cls);
      row->addWidget(b);
    }
    row->addStretch(1);
    addTab(w, ToQt(page.Name));
  }
  if (count() == 0) {
    auto* none = new QLabel(tr("No design-time package is loaded."));
    none->setContentsMargins(8, 4, 8, 4);
    addTab(none, tr("(none)"));
  }
  emit CurrentChanged(FCurrent);
}

void TPaletteView::ClearCurrent() {
  for (auto& [button, cls] : FButtons) button->setChecked(false);
  FCurrent = nullptr;
  emit CurrentChanged(FCurrent);
}

QAbstractButton* TPaletteView::ButtonOf(TClassRef cls) const {
  for (auto& [button, c] : FButtons)
    if (c == cls) return button;
  return nullptr;
}

bool TPaletteView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    for (auto& [button, cls] : FButtons)
      if (button == watched) {
        // The first click of the pair has already toggled the button, so the choice is cleared
        // before the component is asked for. Returning true keeps the second press from the
        // button, which would toggle it again.
        ClearCurrent();
        emit CreateAtFreePlace(cls);
        return true;
      }
  }
  return QTabWidget::eventFilter(watched, event);
}

}  // namespace qx
