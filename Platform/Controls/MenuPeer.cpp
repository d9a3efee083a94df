// Pop-up menus on QMenu: built from the items each time the menu opens, so it always shows the
// items' (and their actions') current state. The chosen item clicks from Qt's loop when the
// menu reports it; an item or menu freed while the menu is open clicks nothing.
#include "Platform/Controls/QtPeer.h"

#include <QMenu>
#include <QPixmap>

namespace qx::internal {

namespace {

// Forgets the menu when it is freed while its QMenu is open.
class TMenuWatch : public TComponent {
 public:
  explicit TMenuWatch(TPopupMenu* menu) : TComponent(nullptr), Menu(menu) { FreeNotification(menu); }
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == opRemove && c == Menu) Menu = nullptr;
  }
  TPopupMenu* Menu;
};

bool Holds(TMenuItem* tree, TMenuItem* item) {
  for (int k = 0; k < tree->Count(); ++k)
    if (tree->Items(k) == item || Holds(tree->Items(k), item)) return true;
  return false;
}

void Fill(QMenu* qmenu, TMenuItem* item, TImageList* images, TMenuWatch* watch) {
  for (int i = 0; i < item->Count(); ++i) {
    TMenuItem* sub = item->Items(i);
    if (!sub->Visible()) continue;
    if (sub->Caption() == "-") {
      qmenu->addSeparator();
      continue;
    }
    const QString text = QString::fromStdString(sub->Caption());
    if (sub->Count() > 0) {
      Fill(qmenu->addMenu(text), sub, images, watch);
      continue;
    }
    QAction* a = qmenu->addAction(text);
    a->setEnabled(sub->Enabled());
    if (sub->Checked()) {
      a->setCheckable(true);
      a->setChecked(true);
    }
    if (images && sub->ImageIndex() >= 0)
      if (auto* pm = static_cast<const QPixmap*>(images->Pixmap(sub->ImageIndex()))) a->setIcon(QIcon(*pm));
    // The menu or the item may be freed while the menu is open: click only what is still there.
    QObject::connect(a, &QAction::triggered, qmenu, [sub, watch] {
      if (!watch->Menu || !Holds(watch->Menu->Items(), sub)) return;
      CallHandler(sub, [&] { sub->Click(); });
    });
  }
}

}  // namespace

void PopupMenuQt(TPopupMenu* menu, int x, int y) {
  if (!GuiAvailable()) return;
  // Items update from their actions first, as the framework does before a menu opens.
  for (int i = 0; i < menu->Items()->Count(); ++i)
    if (auto* a = menu->Items()->Items(i)->Action()) a->Update();
  auto* qmenu = new QMenu;
  qmenu->setAttribute(Qt::WA_DeleteOnClose);
  auto* watch = New<TMenuWatch>(menu);
  QObject::connect(qmenu, &QObject::destroyed, [watch] { watch->Free(); });
  Fill(qmenu, menu->Items(), dynamic_cast<TImageList*>(menu->Images()), watch);
  qmenu->popup(QPoint(x, y));
}

}  // namespace qx::internal
