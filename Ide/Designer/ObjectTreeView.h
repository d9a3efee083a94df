// The object tree of a design: the designer's sprig tree as a tree view.
//
// Rows stand for the nodes' items; the nodes themselves are looked up afresh in the designer's
// tree for every use, as the tree is rebuilt after each change. Choosing rows selects their
// items in the designer; dragging rows onto another asks the target node (DragOver) and drops
// through it (DragDrop); Delete deletes through the nodes' delete styles. Main thread only.
#pragma once

#include "Ide/Designer.h"

#include <QTreeWidget>

namespace qx {

class TPackageIcons;

class TObjectTreeView : public QTreeWidget {
  Q_OBJECT
 public:
  TObjectTreeView(TPackageIcons& icons, QWidget* parent = nullptr);
  void SetDesigner(TDesigner* designer);
  // Builds the rows afresh from the designer's tree and shows its selection.
  void Rebuild();
  // Drops the rows (their items may be going); Rebuild brings them back.
  void Clear();
  // Marks the rows of the designer's selection.
  void ShowSelection();

  QTreeWidgetItem* RowOf(const TPersistent* item) const;
  TPersistent* ItemOf(const QTreeWidgetItem* row) const;
  // Whether the rows may be dropped on target, and the drop itself (what the mouse does).
  bool CanDrop(const std::vector<QTreeWidgetItem*>& rows, QTreeWidgetItem* target);
  bool Drop(const std::vector<QTreeWidgetItem*>& rows, QTreeWidgetItem* target);
  // Deletes the items of the rows through their nodes; refused ones are reported.
  void DeleteRows(const std::vector<QTreeWidgetItem*>& rows);

 signals:
  void ActionDone();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<TSprig*> NodesOf(const std::vector<QTreeWidgetItem*>& rows);
  void AddNode(TSprig* node, QTreeWidgetItem* parent);
  std::vector<QTreeWidgetItem*> SelectedRows() const;

  TPackageIcons& FIcons;
  TDesigner* FDesigner = nullptr;
  bool FShowing = false;  // selection marked from the designer, not by the user
};

}  // namespace qx
