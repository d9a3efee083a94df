// The property grid of the object inspector: the selection's properties and events (two tabs, name and value
// columns), edited through their property editors.
//
// A value is edited in place: a list for paValueList (sorted for paSortList; typing allowed
// except for enumerations), a "..." button for paDialog that runs the editor's Edit, nothing for
// paReadOnly (shown dimmed). paSubProperties rows expand into their editor's sub-properties. A
// double-click on an event (or on a value with a list or a dialog) runs the editor's Edit. A
// value SetValue refuses is reported in an error box and the old value is shown again.
//
// The inspector holds the editors of the selection it shows; Fill replaces them, Clear drops
// them. While one of its own edits runs, a refill asked for by a notification waits until the
// edit is over (the editor being used stays whole). Main thread only.
#pragma once

#include "Ide/Designer.h"
#include "Ide/Editors.h"

#include <QTabWidget>

#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace qx {

class TPropertyGrid : public QTabWidget {
  Q_OBJECT
 public:
  explicit TPropertyGrid(QWidget* parent = nullptr);
  // Shows the editors of designer's current selection (nil: nothing). Not owned.
  void Fill(TDesigner* designer);
  // Drops every editor (the objects they edit may be going).
  void Clear();
  // Drops the editors now (or, during an edit of the inspector's, once it is over) and fills
  // the inspector again once the event loop runs: for an object of the selection that is going.
  void Drop();
  // Reads every shown value again (after a change elsewhere).
  void RefreshValues();

  QTreeWidget* Properties() const noexcept { return FProperties; }
  QTreeWidget* Events() const noexcept { return FEvents; }
  // The row of a top-level property or event by name, or nullptr.
  QTreeWidgetItem* RowOf(const std::string& name) const;
  // The editor behind a row (nil for none).
  IPropertyPtr PropertyOf(const QTreeWidgetItem* row) const;
  // Applies text to the row's property as if typed; answers whether the editor took it (the
  // refusal is reported as the inspector reports it).
  bool Apply(QTreeWidgetItem* row, const std::string& text);
  // Runs the row's editor's Edit (the double-click and the "..." button).
  void EditRow(QTreeWidgetItem* row);

 signals:
  // An edit of the user's went through the property editors (the host syncs its other views).
  void ActionDone();

 private:
  friend class TInspectorDelegate;
  QTreeWidget* MakeTree(const QString& nameHeader, const QString& valueHeader);
  QTreeWidgetItem* AddRow(QTreeWidget* tree, QTreeWidgetItem* parent, const IPropertyPtr& prop);
  void ShowValue(QTreeWidgetItem* row);
  void Expand(QTreeWidgetItem* row);
  void BeginAction() { ++FBusy; }
  void EndAction();

  QTreeWidget* FProperties;
  QTreeWidget* FEvents;
  std::vector<IPropertyPtr> FProps;  // row data holds the index
  TDesigner* FDesigner = nullptr;
  int FBusy = 0;
  bool FRefillPending = false;
};

}  // namespace qx
