// The design surface of a root: its non-visual components as icons with their names, at the
// places their DesignInfo keeps.
//
// Click selects (Shift or Ctrl adds or takes away), dragging on the free surface selects with a
// rubber band, dragging a selected icon moves the selection, Delete deletes it, a double-click
// runs the component editor's Edit, the context menu holds the component editor's verbs and the
// selection editors' verbs. With a class chosen on the palette, a click makes a component of it
// there. Everything goes through the designer; the surface keeps no component pointers between
// events (it reads the root each time it paints). Main thread only.
#pragma once

#include "Ide/Designer.h"

#include <QWidget>

#include <functional>

namespace qx {

class TPackageIcons;

class TDesignSurface : public QWidget {
  Q_OBJECT
 public:
  static constexpr int TileSize = 28;   // the icon's frame
  static constexpr int CellWidth = 88;  // frame and name

  TDesignSurface(TPackageIcons& icons, QWidget* parent = nullptr);
  // The design shown (nil: none). Not owned.
  void SetDesigner(TDesigner* designer);
  // Asked for the palette's class when the surface is clicked; then told it was used.
  void SetPaletteHooks(std::function<TClassRef()> current, std::function<void()> used);

  // The components shown: the root's components that have no parent component.
  std::vector<TComponent*> Shown() const;
  // Where a component's icon (frame and name) is.
  static QRect CellOf(TComponent* component);
  static QPoint PlaceOf(TComponent* component);
  // A place for a new icon that overlaps none.
  QPoint FreePlace() const;
  TComponent* ComponentAt(QPoint point) const;
  // Makes a component of cls at place (errors shown); answers it or nil.
  TComponent* CreateAt(TClassRef cls, QPoint place);
  // Fills menu with the verbs for the selection (component editor, selection editors) and the
  // Edit commands; each chosen entry runs and then tells ActionDone.
  void FillContextMenu(QMenu& menu);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  // A user action ran through the designer (the host syncs its other views).
  void ActionDone();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  enum class TDrag { None, Move, Band };
  TDesignerSelections Selection() const;
  void Done();

  TPackageIcons& FIcons;
  TDesigner* FDesigner = nullptr;
  std::function<TClassRef()> FCurrentClass;
  std::function<void()> FClassUsed;
  TDrag FDrag = TDrag::None;
  QPoint FPressAt;
  QPoint FDragTo;
};

}  // namespace qx
