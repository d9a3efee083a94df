/*
 * Shows the designer's object tree as rows and turns selecting, dragging and deleting rows into
 * calls on the designer and its nodes. A row stores only the address of its item; NodesOf looks up
 * the matching nodes for each operation. Selection runs both ways, and FShowing marks changes made
 * by the view itself so that they are not sent back to the designer. Rows are not edited in place
 * after a change: ActionDone tells the owner, which is expected to call Rebuild.
 */
#include "Ide/Designer/ObjectTreeView.h"

#include "Ide/Designer/PackageIcons.h"
#include "Ide/Designer/QtText.h"
#include "Ide/Designer/Report.h"

#include <QDragMoveEvent>
#include <QItemSelection>
#include <QDropEvent>
#include <QKeyEvent>

namespace qx {

namespace {
// The item's address is kept under this role as an integer. It is not an owning pointer, so the
// rows must be cleared before an item is freed.
constexpr int kItemRole = Qt::UserRole + 1;
}

TObjectTreeView::TObjectTreeView(TPackageIcons& icons, QWidget* parent) : QTreeWidget(parent), FIcons(icons) {
  setObjectName("objectTree");
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  // The nodes move the items; the view itself never takes rows away after a drag.
  setDefaultDropAction(Qt::CopyAction);
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Without the FShowing test, filling or clearing the tree would overwrite the designer's
    // selection.
    if (FShowing || !FDesigner || !FDesigner->IsOpen()) return;
    TDesignerSelections sel;
    for (QTreeWidgetItem* row : SelectedRows())
      if (TPersistent* p = ItemOf(row); p && p != FDesigner->GetRoot()) sel.Add(p);
    // The root is left out above, so choosing just its row gives the designer an empty selection.
    FDesigner->SetSelections(sel);
    emit ActionDone();
  });
}

// Null is allowed and leaves an empty tree.
void TObjectTreeView::SetDesigner(TDesigner* designer) {
  FDesigner = designer;
  Rebuild();
}

void TObjectTreeView::Clear() {
  // Removing selected rows can signal a selection change, which would otherwise deselect
  // everything in the designer.
  FShowing = true;
  clear();
  FShowing = false;
}

void TObjectTreeView::Rebuild() {
  Clear();
  if (!FDesigner || !FDesigner->IsOpen()) return;
  TRootSprig* root = nullptr;
  // If the tree cannot be built, the error is reported and the view stays empty.
  if (!Guarded([&] { root = FDesigner->ObjectTree(); }) || !root) return;
  FShowing = true;
  AddNode(root, nullptr);
  expandAll();
  FShowing = false;
  // The new rows start out unselected, so the designer's selection is put back onto them.
  ShowSelection();
}

// Adds the node's row and then, by recursion, its children in node order. A null parent makes a
// top-level row.
void TObjectTreeView::AddNode(TSprig* node, QTreeWidgetItem* parent) {
  auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  row->setText(0, ToQt(node->Caption()));
  row->setData(0, kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(node->Item())));
  if (node->Item()) row->setIcon(0, FIcons.IconOf(node->Item()->ClassType()));
  if (node->Ghosted()) row->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
  // The top row stands for the root: it accepts drops but cannot be dragged.
  if (parent) flags |= Qt::ItemIsDragEnabled;
  row->setFlags(flags);
  for (int i = 0; i < node->Count(); ++i) AddNode(node->Items(i), row);
}

// Copies the designer's selection to the rows without reporting it back. An empty selection clears
// the highlight.
void TObjectTreeView::ShowSelection() {
  if (!FDesigner || !FDesigner->IsOpen()) return;
  TDesignerSelections sel;
  FDesigner->GetSelections(sel);
  // One change of the selection model for all rows: a large design has many.
  QItemSelection rows;
  QTreeWidgetItemIterator it(this);
  for (; *it; ++it)
    if (sel.Contains(ItemOf(*it))) {
      const QModelIndex index = indexFromItem(*it);
      rows.select(index, index);
    }
  FShowing = true;
  selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FShowing = false;
}

// Searches row by row and answers null when no row has the item.
QTreeWidgetItem* TObjectTreeView::RowOf(const TPersistent* item) const {
  QTreeWidgetItemIterator it(const_cast<TObjectTreeView*>(this));
  for (; *it; ++it)
    if (ItemOf(*it) == item) return *it;
  return nullptr;
}

TPersistent* TObjectTreeView::ItemOf(const QTreeWidgetItem* row) const {
  return row ? reinterpret_cast<TPersistent*>(row->data(0, kItemRole).value<quintptr>()) : nullptr;
}

std::vector<QTreeWidgetItem*> TObjectTreeView::SelectedRows() const {
  const QList<QTreeWidgetItem*> rows = selectedItems();
  return {rows.begin(), rows.end()};
}

// Rows whose item has no node are skipped, so the result can be shorter than rows; a caller that
// needs them all must compare the sizes. Lookups may throw, so callers run this inside Guarded.
std::vector<TSprig*> TObjectTreeView::NodesOf(const std::vector<QTreeWidgetItem*>& rows) {
  std::vector<TSprig*> nodes;
  if (!FDesigner || !FDesigner->IsOpen()) return nodes;
  TRootSprig* root = FDesigner->ObjectTree();
  for (QTreeWidgetItem* row : rows) {
    TPersistent* item = ItemOf(row);
    TSprig* node = item == FDesigner->GetRoot() ? root : root->Find(item);
    if (node) nodes.push_back(node);
  }
  return nodes;
}

bool TObjectTreeView::CanDrop(const std::vector<QTreeWidgetItem*>& rows, QTreeWidgetItem* target) {
  if (!target || rows.empty()) return false;
  for (QTreeWidgetItem* r : rows)
    if (r == target) return false;
  bool ok = false;
  Guarded([&] {
    std::vector<TSprig*> sources = NodesOf(rows);
    std::vector<TSprig*> onto = NodesOf({target});
    // Three rows that yield two nodes are refused as a whole, so a drop never moves just part of
    // the selection. Whether the target takes them is for its node to decide.
    ok = !onto.empty() && sources.size() == rows.size() && onto[0]->DragOver(sources);
  });
  return ok;
}

bool TObjectTreeView::Drop(const std::vector<QTreeWidgetItem*>& rows, QTreeWidgetItem* target) {
  if (!CanDrop(rows, target)) return false;
  bool moved = false;
  Guarded([&] {
    // Nodes are looked up afresh; CanDrop has just shown that the target has one, so onto[0]
    // exists.
    std::vector<TSprig*> sources = NodesOf(rows);
    std::vector<TSprig*> onto = NodesOf({target});
    moved = onto[0]->DragDrop(sources);
  });
  // Sent even if the move failed, so the rows are brought back in step with whatever the nodes
  // did.
  emit ActionDone();
  return moved;
}

void TObjectTreeView::DeleteRows(const std::vector<QTreeWidgetItem*>& rows) {
  if (!FDesigner || !FDesigner->IsOpen() || rows.empty()) return;
  Guarded([&] {
    std::vector<TSprig*> nodes = NodesOf(rows);
    std::string refused;
    // The captions are collected before DeleteItems, after which nodes may no longer exist. The
    // others are still deleted, and the message names the refused ones, as in "Cannot delete A,
    // B".
    for (TSprig* n : nodes)
      if (n->DeleteStyle() == dsAbort) refused += (refused.empty() ? "" : ", ") + n->Caption();
    FDesigner->ObjectTree()->DeleteItems(nodes);
    if (!refused.empty()) ShowDesignError("Cannot delete " + refused);
  });
  emit ActionDone();
}

// Only drags that began in this tree are taken, since the drop works on its own selected rows.
void TObjectTreeView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->source() == this) event->acceptProposedAction();
  else event->ignore();
}

void TObjectTreeView::dragMoveEvent(QDragMoveEvent* event) {
  if (event->source() != this) {
    event->ignore();
    return;
  }
  QTreeWidget::dragMoveEvent(event);  // scrolling and the drop indicator
  // Comes after the base class call, whose own verdict on the drop it replaces with that of the
  // nodes.
  if (CanDrop(SelectedRows(), itemAt(event->position().toPoint()))) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TObjectTreeView::dropEvent(QDropEvent* event) {
  QTreeWidgetItem* target = itemAt(event->position().toPoint());
  const std::vector<QTreeWidgetItem*> rows = SelectedRows();
  // Accepted as a copy, so the view takes no rows away itself: the tree is rebuilt from the
  // nodes once they moved.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // The base class is not called, as it would insert copies of the rows itself.
  if (event->source() == this) Drop(rows, target);
}

void TObjectTreeView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    DeleteRows(SelectedRows());
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

}  // namespace qx
