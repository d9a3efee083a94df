/*
 * Draws a root's parentless components as icons and turns mouse, key and menu input into calls on
 * the designer. Components and selection are read afresh through Shown and Selection whenever they
 * are needed, so nothing has to be kept in step. A press starts a move or a band in FDrag, moves
 * of the mouse only shift FDragTo, and the release applies the result. Actions end in Done, which
 * resizes, repaints and emits ActionDone.
 */
#include "Ide/Designer/DesignSurface.h"

#include "Ide/Designer/PackageIcons.h"
#include "Ide/Designer/QtText.h"
#include "Ide/Designer/Report.h"
#include "Ide/Editors.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstdint>

namespace qx {

namespace {
constexpr int kLabelHeight = 16;
constexpr int kMaxCoordinate = 0xFFFF;  // DesignInfo keeps each coordinate in 16 bits

// Packs x into the low and y into the high 16 bits: (40, 16) becomes 40 + 16 * 65536 = 1048616.
// Clamping comes first, since a negative or too large x would spill into the bits of y.
std::int32_t PackPlace(QPoint p) {
  const auto x = static_cast<std::uint32_t>(std::clamp(p.x(), 0, kMaxCoordinate));
  const auto y = static_cast<std::uint32_t>(std::clamp(p.y(), 0, kMaxCoordinate));
  return static_cast<std::int32_t>(x | (y << 16));
}
}  // namespace

TDesignSurface::TDesignSurface(TPackageIcons& icons, QWidget* parent) : QWidget(parent), FIcons(icons) {
  setObjectName("designSurface");
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(250, 250, 246));
  setPalette(pal);
}

void TDesignSurface::SetDesigner(TDesigner* designer) {
  FDesigner = designer;
  // A drag begun on the former design must not be applied to the new one.
  FDrag = TDrag::None;
  updateGeometry();
  update();
}

void TDesignSurface::SetPaletteHooks(std::function<TClassRef()> current, std::function<void()> used) {
  FCurrentClass = std::move(current);
  FClassUsed = std::move(used);
}

// The order is the root's own component order. Painting follows it and hit testing runs it
// backwards, so both must use this list. The pointers are good only until the design changes.
std::vector<TComponent*> TDesignSurface::Shown() const {
  std::vector<TComponent*> shown;
  TComponent* root = (FDesigner && FDesigner->IsOpen()) ? FDesigner->GetRoot() : nullptr;
  if (!root) return shown;
  for (int i = 0; i < root->ComponentCount(); ++i) {
    TComponent* c = root->Components(i);
    if (!c->HasParent()) shown.push_back(c);
  }
  return shown;
}

QPoint TDesignSurface::PlaceOf(TComponent* component) {
  // Unsigned, so that a y of 32768 or more, which makes the packed value negative, still comes out
  // positive after the shift.
  const auto info = static_cast<std::uint32_t>(component->DesignInfo());
  return QPoint(static_cast<int>(info & 0xFFFF), static_cast<int>(info >> 16));
}

QRect TDesignSurface::CellOf(TComponent* component) {
  const QPoint p = PlaceOf(component);
  // The frame's top-left corner is the component's place; the name is centred below it.
  return QRect(p.x() - (CellWidth - TileSize) / 2, p.y(), CellWidth, TileSize + kLabelHeight);
}

// Tries places row by row, 8 to a row, in steps of 96 across and 60 down, starting at (32, 16).
// Rows have no limit, and a finite number of icons can't cover them all, so the search ends.
QPoint TDesignSurface::FreePlace() const {
  const std::vector<TComponent*> shown = Shown();
  for (int row = 0;; ++row)
    for (int col = 0; col < 8; ++col) {
      const QPoint p(32 + col * (CellWidth + 8), 16 + row * (TileSize + kLabelHeight + 16));
      const QRect cell(p.x() - (CellWidth - TileSize) / 2, p.y(), CellWidth, TileSize + kLabelHeight);
      if (std::none_of(shown.begin(), shown.end(), [&](TComponent* c) { return CellOf(c).intersects(cell); }))
        return p;
    }
}

TComponent* TDesignSurface::ComponentAt(QPoint point) const {
  const std::vector<TComponent*> shown = Shown();
  // The last one painted is on top.
  for (auto it = shown.rbegin(); it != shown.rend(); ++it)
    if (CellOf(*it).contains(point)) return *it;
  return nullptr;
}

TComponent* TDesignSurface::CreateAt(TClassRef cls, QPoint place) {
  if (!FDesigner || !FDesigner->IsOpen() || !cls) return nullptr;
  // Stays null unless CreateComponent returns, which is how a failed creation reaches the caller.
  TComponent* made = nullptr;
  Guarded([&] {
    made = FDesigner->CreateComponent(cls, nullptr, std::max(0, place.x()), std::max(0, place.y()), 0, 0);
  });
  Done();
  return made;
}

TDesignerSelections TDesignSurface::Selection() const {
  TDesignerSelections s;
  if (FDesigner && FDesigner->IsOpen()) FDesigner->GetSelections(s);
  return s;
}

void TDesignSurface::Done() {
  updateGeometry();
  update();
  emit ActionDone();
}

QSize TDesignSurface::sizeHint() const {
  // The least size; icons only enlarge it. One at (300, 100) has its cell end at x 358, and with
  // the margin of 24 the width becomes 382 while the height stays 200.
  QRect all(0, 0, 240, 200);
  for (TComponent* c : Shown()) all |= CellOf(c).adjusted(0, 0, 24, 24);
  return all.size();
}

void TDesignSurface::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // A dotted grid, as a design surface has.
  p.setPen(QColor(205, 205, 200));
  for (int x = 8; x < width(); x += 8)
    for (int y = 8; y < height(); y += 8) p.drawPoint(x, y);
  if (!FDesigner || !FDesigner->IsOpen()) {
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(rect(), Qt::AlignCenter, tr("No design is open. File > New Data Module starts one."));
    return;
  }
  const TDesignerSelections sel = Selection();
  // The selected icons are only drawn shifted during a drag; their DesignInfo stays unchanged
  // until the release.
  const QPoint offset = FDrag == TDrag::Move ? FDragTo - FPressAt : QPoint();
  for (TComponent* c : Shown()) {
    const bool selected = sel.Contains(c);
    QRect cell = CellOf(c);
    if (selected) cell.translate(offset);
    if (!cell.intersects(event->rect())) continue;  // a large design is mostly out of view
    const QRect tile(cell.x() + (CellWidth - TileSize) / 2, cell.y(), TileSize, TileSize);
    p.setPen(selected ? QColor(30, 90, 200) : QColor(150, 150, 150));
    p.setBrush(QColor(255, 255, 255));
    // An outline is drawn one pixel beyond the rectangle's size, so it is shrunk to stay inside
    // the tile.
    p.drawRect(tile.adjusted(0, 0, -1, -1));
    p.drawPixmap(tile.topLeft() + QPoint(2, 2), FIcons.PixmapOf(c->ClassType(), TileSize - 4));
    if (selected) {
      // Grab handles at the corners, as the selection of a designer shows.
      p.setBrush(QColor(30, 90, 200));
      for (QPoint corner : {tile.topLeft(), tile.topRight(), tile.bottomLeft(), tile.bottomRight()})
        p.drawRect(QRect(corner - QPoint(2, 2), QSize(5, 5)));
    }
    p.setPen(palette().color(QPalette::WindowText));
    const QRect label(cell.x(), tile.bottom() + 2, CellWidth, kLabelHeight - 2);
    p.drawText(label, Qt::AlignHCenter | Qt::AlignTop,
               p.fontMetrics().elidedText(ToQt(c->Name()), Qt::ElideRight, CellWidth));
  }
  if (FDrag == TDrag::Band) {
    p.setPen(QPen(QColor(30, 90, 200), 1, Qt::DashLine));
    p.setBrush(QColor(30, 90, 200, 30));
    p.drawRect(QRect(FPressAt, FDragTo).normalized());
  }
}

void TDesignSurface::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (!FDesigner || !FDesigner->IsOpen() || event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  // A class chosen on the palette comes before selecting, so this click makes a component even on
  // top of an icon and starts no drag.
  if (TClassRef cls = FCurrentClass ? FCurrentClass() : nullptr) {
    if (FClassUsed) FClassUsed();
    // Half a tile is taken off so that the icon's middle lies under the mouse.
    CreateAt(cls, at - QPoint(TileSize / 2, TileSize / 2));
    return;
  }
  const bool adding = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
  TComponent* hit = ComponentAt(at);
  TDesignerSelections sel = Selection();
  FPressAt = FDragTo = at;
  if (hit) {
    // With Shift or Ctrl a click on an icon only toggles it; no move starts.
    if (adding) {
      if (sel.Contains(hit)) sel.Remove(hit);
      else sel.Add(hit);
      FDesigner->SetSelections(sel);
    } else {
      // An icon already selected keeps the whole selection, so that a group can be dragged by one
      // of its members.
      if (!sel.Contains(hit)) FDesigner->SelectComponent(hit);
      FDrag = TDrag::Move;
    }
  } else {
    if (!adding && sel.Count() > 0) FDesigner->ClearSelection();
    FDrag = TDrag::Band;
  }
  Done();
}

void TDesignSurface::mouseMoveEvent(QMouseEvent* event) {
  if (FDrag == TDrag::None) return;
  FDragTo = event->position().toPoint();
  update();
}

void TDesignSurface::mouseReleaseEvent(QMouseEvent* event) {
  if (FDrag == TDrag::None || event->button() != Qt::LeftButton) return;
  const TDrag drag = FDrag;
  // Ended before the designer is called or any return below, so that later mouse moves and
  // repaints see no drag.
  FDrag = TDrag::None;
  FDragTo = event->position().toPoint();
  if (!FDesigner || !FDesigner->IsOpen()) return;
  if (drag == TDrag::Move) {
    const QPoint offset = FDragTo - FPressAt;
    // A shorter way counts as a click: the repaint puts the icons back where they were, and the
    // design is not marked as modified.
    if (offset.manhattanLength() < QApplication::startDragDistance()) {
      update();
      return;
    }
    const TDesignerSelections sel = Selection();
    for (TComponent* c : Shown())
      if (sel.Contains(c)) c->SetDesignInfo(PackPlace(PlaceOf(c) + offset));
    FDesigner->Modified();
  } else {
    // Normalized because a band may be drawn up or to the left. Touching a cell is enough to
    // select it.
    const QRect band = QRect(FPressAt, FDragTo).normalized();
    TDesignerSelections sel;
    // The keys held at the release decide whether the band adds to the selection or replaces it.
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) sel = Selection();
    for (TComponent* c : Shown())
      if (CellOf(c).intersects(band)) sel.Add(c);
    FDesigner->SetSelections(sel);
  }
  Done();
}

void TDesignSurface::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!FDesigner || !FDesigner->IsOpen() || event->button() != Qt::LeftButton) return;
  // The release that follows a double-click would otherwise finish a drag.
  FDrag = TDrag::None;
  TComponent* hit = ComponentAt(event->position().toPoint());
  if (!hit) return;
  FDesigner->SelectComponent(hit);
  Guarded([&] {
    IComponentEditorPtr editor = GetComponentEditor(hit, FDesigner);
    if (editor) editor->Edit();
  });
  Done();
}

void TDesignSurface::FillContextMenu(QMenu& menu) {
  if (!FDesigner || !FDesigner->IsOpen()) return;
  const TDesignerSelections sel = Selection();
  // The entry runs after this function has returned, so the callers' lambdas hold copies of the
  // editor and the index, not references to locals.
  auto addVerb = [&](const std::string& caption, TDesignMenuItem item, std::function<void()> run) {
    if (!item.Visible) return;
    QAction* a = menu.addAction(ToQt(item.Caption.empty() ? caption : item.Caption));
    a->setEnabled(item.Enabled);
    // Only an entry that is checked now is made checkable; the others show as plain commands.
    a->setCheckable(item.Checked);
    a->setChecked(item.Checked);
    connect(a, &QAction::triggered, this, [this, run] {
      Guarded(run);
      Done();
    });
  };
  bool any = false;
  if (sel.Count() == 1)
    if (auto* c = dynamic_cast<TComponent*>(sel[0]); c && c != FDesigner->GetRoot()) {
      IComponentEditorPtr editor = GetComponentEditor(c, FDesigner);
      for (int i = 0; editor && i < editor->GetVerbCount(); ++i) {
        TDesignMenuItem item{editor->GetVerb(i)};
        editor->PrepareItem(i, item);
        addVerb(item.Caption, item, [editor, i] { editor->ExecuteVerb(i); });
        any = true;
      }
    }
  for (const ISelectionEditorPtr& editor : GetSelectionEditors(FDesigner, sel)) {
    if (editor->GetVerbCount() > 0 && any) menu.addSeparator();
    for (int i = 0; i < editor->GetVerbCount(); ++i) {
      TDesignMenuItem item{editor->GetVerb(i)};
      editor->PrepareItem(i, item);
      // The selection is copied, so the verb gets the one the menu was built for.
      addVerb(item.Caption, item, [editor, i, sel] { editor->ExecuteVerb(i, sel); });
      any = true;
    }
  }
  if (any) menu.addSeparator();
  QAction* del = menu.addAction(tr("&Delete"));
  del->setEnabled(sel.Count() > 0);
  connect(del, &QAction::triggered, this, [this] {
    Guarded([this] { FDesigner->DeleteSelection(); });
    Done();
  });
  QAction* all = menu.addAction(tr("Select &All"));
  connect(all, &QAction::triggered, this, [this] {
    TDesignerSelections everything;
    // Takes in just the components shown as icons; those with a parent component are left out.
    for (TComponent* c : Shown()) everything.Add(c);
    FDesigner->SetSelections(everything);
    Done();
  });
}

void TDesignSurface::contextMenuEvent(QContextMenuEvent* event) {
  if (!FDesigner || !FDesigner->IsOpen()) return;
  TComponent* hit = ComponentAt(event->pos());
  // A right click on an unselected icon selects it first, so the menu is about the icon under the
  // mouse. On a selected icon or free surface the selection stays.
  if (hit && !Selection().Contains(hit)) FDesigner->SelectComponent(hit);
  update();
  QMenu menu(this);
  FillContextMenu(menu);
  // Returns when the menu closes, so the menu can live on the stack.
  menu.exec(event->globalPos());
}

void TDesignSurface::keyPressEvent(QKeyEvent* event) {
  if (FDesigner && FDesigner->IsOpen() && event->key() == Qt::Key_Delete) {
    Guarded([this] { FDesigner->DeleteSelection(); });
    Done();
    return;
  }
  // Other keys, and Delete with no open design, get the widget's default handling.
  QWidget::keyPressEvent(event);
}

}  // namespace qx
