/*
 * Shows the property editors of a designer's selection as rows of two trees and passes the user's
 * edits to them. Fill gets the editors and AddRow stores them in FProps, whose index each row
 * carries; the delegate finds the editor by that index and hands typed text to Apply, while
 * dialogs run through EditRow. Both raise FBusy around the editor call. Meanwhile Fill only notes
 * FRefillPending, so the rows and editors in use stay, and EndAction schedules the refill.
 */
#include "Ide/Designer/PropertyGrid.h"

#include "Ide/Designer/QtText.h"
#include "Ide/Designer/Report.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

namespace qx {

namespace {
constexpr int kPropRole = Qt::UserRole + 1;      // index into FProps
constexpr int kPendingRole = Qt::UserRole + 2;   // sub-properties not yet made
constexpr const char* kDialogEditorName = "inspectorDialogEditor";

bool TypingAllowed(const IPropertyPtr& prop) {
  // An enumeration takes only its names; other lists (handlers, suggested strings) also take
  // what the user types.
  const TTypeInfo* t = prop->GetPropType();
  // A property without type information counts as no enumeration and takes typing; paValueEditable
  // allows it for an enumeration too.
  return !(t && t->Kind == tkEnumeration) || prop->GetAttributes().Contains(paValueEditable);
}
}  // namespace

// The in-place editors of the value column.
class TInspectorDelegate : public QStyledItemDelegate {
 public:
  TInspectorDelegate(TPropertyGrid* inspector, QTreeWidget* tree)
      : QStyledItemDelegate(tree), FInspector(inspector), FTree(tree) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    if (index.column() != 1) return nullptr;
    IPropertyPtr prop = Prop(index);
    if (!prop) return nullptr;
    const TPropertyAttributes attrs = prop->GetAttributes();
    // paDialog is tested first, so a read-only property with a dialog still gets its button, and
    // only its text is locked.
    if (attrs.Contains(paDialog)) {
      auto* box = new QWidget(parent);
      box->setObjectName(kDialogEditorName);
      auto* row = new QHBoxLayout(box);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(0);
      auto* edit = new QLineEdit(box);
      edit->setReadOnly(attrs.Contains(paReadOnly));
      auto* button = new QToolButton(box);
      button->setText(QString::fromUtf8("\u2026"));
      button->setObjectName("inspectorEllipsis");
      row->addWidget(edit, 1);
      row->addWidget(button);
      box->setFocusProxy(edit);
      // The persistent index follows its row and turns invalid when the row goes, so a click whose
      // row is gone by the time the timer fires does nothing.
      const QPersistentModelIndex at(index);
      QObject::connect(button, &QToolButton::clicked, FInspector, [inspector = FInspector, tree = FTree, at] {
        // The editor runs once this click is over: what it changes may rebuild the rows.
        QTimer::singleShot(0, inspector, [inspector, tree, at] {
          if (QTreeWidgetItem* r = at.isValid() ? FindRow(tree, at) : nullptr) inspector->EditRow(r);
        });
      });
      return box;
    }
    if (attrs.Contains(paReadOnly)) return nullptr;
    if (attrs.Contains(paValueList)) {
      auto* combo = new QComboBox(parent);
      combo->setEditable(TypingAllowed(prop));
      QStringList values;
      prop->GetValues([&](const std::string& s) { values << ToQt(s); });
      if (attrs.Contains(paSortList)) values.sort(Qt::CaseInsensitive);
      combo->addItems(values);
      return combo;
    }
    return new QLineEdit(parent);
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    const QString text = index.data(Qt::DisplayRole).toString();
    // The combo box must be tested first: an editable one has a QLineEdit child, which the next
    // test would find. The edit text is set last, so a value that is not in the list still shows
    // as it is.
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      const int at = combo->findText(text);
      if (at >= 0) combo->setCurrentIndex(at);
      if (combo->isEditable()) combo->setEditText(text);
    } else if (auto* edit = editor->findChild<QLineEdit*>()) {
      edit->setText(text);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      line->setText(text);
    }
  }

  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    QString text;
    if (auto* combo = qobject_cast<QComboBox*>(editor)) text = combo->currentText();
    else if (auto* line = qobject_cast<QLineEdit*>(editor)) text = line->text();
    else return;  // the dialog editor's text is shown only
    // Text left as it was is not applied. For a selection with differing values the cell is blank,
    // and a line edit closed untouched must not write that blank to every object.
    if (text == index.data(Qt::DisplayRole).toString()) return;
    if (QTreeWidgetItem* row = FindRow(FTree, index)) FInspector->Apply(row, FromQt(text));
  }

  static QTreeWidgetItem* FindRow(QTreeWidget* tree, const QModelIndex& index) {
    // Items are reached through the tree's public face: walk from the top-level row down.
    std::vector<int> path;
    // Parents hang off column 0, so the path starts from the row's first cell. For the third child
    // of the sixth top-level row it is {2, 5}; read backwards, that is topLevelItem(5), then
    // child(2).
    for (QModelIndex i = index.sibling(index.row(), 0); i.isValid(); i = i.parent()) path.push_back(i.row());
    QTreeWidgetItem* item = nullptr;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      item = item ? item->child(*it) : tree->topLevelItem(*it);
      if (!item) return nullptr;
    }
    return item;
  }

 private:
  IPropertyPtr Prop(const QModelIndex& index) const {
    QTreeWidgetItem* row = FindRow(FTree, index);
    return row ? FInspector->PropertyOf(row) : IPropertyPtr();
  }
  TPropertyGrid* FInspector;
  QTreeWidget* FTree;
};

TPropertyGrid::TPropertyGrid(QWidget* parent) : QTabWidget(parent) {
  setObjectName("objectInspector");
  FProperties = MakeTree(tr("Property"), tr("Value"));
  FProperties->setObjectName("inspectorProperties");
  FEvents = MakeTree(tr("Event"), tr("Handler"));
  FEvents->setObjectName("inspectorEvents");
  addTab(FProperties, tr("Properties"));
  addTab(FEvents, tr("Events"));
}

QTreeWidget* TPropertyGrid::MakeTree(const QString& nameHeader, const QString& valueHeader) {
  auto* tree = new QTreeWidget;
  tree->setColumnCount(2);
  tree->setHeaderLabels({nameHeader, valueHeader});
  tree->setRootIsDecorated(true);
  tree->setUniformRowHeights(true);
  tree->setAlternatingRowColors(true);
  tree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
  tree->header()->resizeSection(0, 130);
  tree->header()->setStretchLastSection(true);
  // A double-click belongs to the editor's Edit; a click on the chosen row's value edits it.
  tree->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
  tree->setItemDelegate(new TInspectorDelegate(this, tree));
  connect(tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* row) { Expand(row); });
  connect(tree, &QTreeWidget::itemDoubleClicked, this, [this, tree](QTreeWidgetItem* row, int column) {
    IPropertyPtr prop = PropertyOf(row);
    if (!prop) return;
    const TPropertyAttributes attrs = prop->GetAttributes();
    const bool isEvent = prop->GetPropType() && prop->GetPropType()->Kind == tkMethod;
    // Events, dialogs and writable lists run Edit from either column; a plain value opens its
    // in-place editor only from the value column.
    if (isEvent || attrs.Contains(paDialog) || (attrs.Contains(paValueList) && !attrs.Contains(paReadOnly)))
      EditRow(row);
    else if (column == 1 && !attrs.Contains(paReadOnly))
      tree->editItem(row, 1);
  });
  return tree;
}

// FProps must be emptied together with both trees: the row indexes count across the two, and the
// next fill starts again at 0.
void TPropertyGrid::Clear() {
  FProperties->clear();
  FEvents->clear();
  FProps.clear();
}

void TPropertyGrid::Drop() {
  if (FBusy == 0) Clear();
  FRefillPending = true;
  // FBusy is tested again when the timer fires, as an Edit with a modal dialog runs an event loop
  // of its own; the refill is then left to EndAction. After several calls in a row the first timer
  // to fill clears the flag and the others do nothing.
  QTimer::singleShot(0, this, [this] {
    if (FRefillPending && FBusy == 0) Fill(FDesigner);
  });
}

void TPropertyGrid::Fill(TDesigner* designer) {
  // Stored before the busy test, so that a postponed refill shows the designer asked for last.
  FDesigner = designer;
  if (FBusy > 0) {
    FRefillPending = true;
    return;
  }
  FRefillPending = false;
  Clear();
  if (!designer || !designer->IsOpen()) return;
  TDesignerSelections sel;
  designer->GetSelections(sel);
  if (sel.Count() == 0) sel.Add(designer->GetRoot());  // nothing chosen: the root itself
  FProperties->setUpdatesEnabled(false);
  FEvents->setUpdatesEnabled(false);
  for (const IPropertyPtr& prop : GetComponentProperties(sel, designer)) {
    const bool isEvent = prop->GetPropType() && prop->GetPropType()->Kind == tkMethod;
    AddRow(isEvent ? FEvents : FProperties, nullptr, prop);
  }
  FProperties->setUpdatesEnabled(true);
  FEvents->setUpdatesEnabled(true);
}

QTreeWidgetItem* TPropertyGrid::AddRow(QTreeWidget* tree, QTreeWidgetItem* parent, const IPropertyPtr& prop) {
  auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
  // The index is taken before the editor is appended: the first row gets 0. Later rows,
  // sub-properties included, only append, so earlier indexes stay valid.
  row->setData(0, kPropRole, static_cast<int>(FProps.size()));
  FProps.push_back(prop);
  row->setText(0, ToQt(prop->GetName()));
  row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
  const TPropertyAttributes attrs = prop->GetAttributes();
  if (attrs.Contains(paSubProperties)) {
    // Sub-rows are made on the first expansion. Without the forced indicator a childless row would
    // show no arrow to open it with.
    row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    row->setData(0, kPendingRole, true);
  }
  ShowValue(row);
  return row;
}

void TPropertyGrid::ShowValue(QTreeWidgetItem* row) {
  IPropertyPtr prop = PropertyOf(row);
  if (!prop) return;
  const TPropertyAttributes attrs = prop->GetAttributes();
  // Objects that differ give a blank cell: values 75 and 100 show nothing, 75 and 75 show "75".
  row->setText(1, prop->AllEqual() ? ToQt(prop->GetEditValue()) : QString());
  const bool readOnly = attrs.Contains(paReadOnly) && !attrs.Contains(paDialog);
  row->setForeground(1, readOnly ? row->treeWidget()->palette().brush(QPalette::Disabled, QPalette::Text)
                                 : row->treeWidget()->palette().brush(QPalette::Active, QPalette::Text));
  row->setToolTip(1, readOnly ? tr("Read-only") : QString());
}

void TPropertyGrid::Expand(QTreeWidgetItem* row) {
  if (!row->data(0, kPendingRole).toBool()) return;
  // Cleared before the sub-properties are fetched, so opening the row again never adds them twice,
  // even when GetProperties raised an exception.
  row->setData(0, kPendingRole, false);
  IPropertyPtr prop = PropertyOf(row);
  if (!prop) return;
  Guarded([&] { prop->GetProperties([&](const IPropertyPtr& sub) { AddRow(row->treeWidget(), row, sub); }); });
  if (row->childCount() == 0) row->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

void TPropertyGrid::RefreshValues() {
  // While a refill waits, the rows' editors may name objects that are gone.
  if (FBusy > 0 || FRefillPending) return;
  for (QTreeWidget* tree : {FProperties, FEvents}) {
    QTreeWidgetItemIterator it(tree);
    // Guarded row by row: a value that cannot be read is reported and the remaining rows are still
    // refreshed. The iterator also visits the sub-rows made so far.
    for (; *it; ++it) Guarded([&] { ShowValue(*it); });
  }
}

QTreeWidgetItem* TPropertyGrid::RowOf(const std::string& name) const {
  // Properties are searched before events, so a name present in both gives the property's row.
  for (QTreeWidget* tree : {FProperties, FEvents})
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(0) == ToQt(name)) return tree->topLevelItem(i);
  return nullptr;
}

IPropertyPtr TPropertyGrid::PropertyOf(const QTreeWidgetItem* row) const {
  if (!row) return {};
  bool ok = false;
  const int index = row->data(0, kPropRole).toInt(&ok);
  // A row without an index, or with one outside FProps, gives nil, which callers take as nothing
  // to do.
  if (!ok || index < 0 || index >= static_cast<int>(FProps.size())) return {};
  return FProps[static_cast<std::size_t>(index)];
}

bool TPropertyGrid::Apply(QTreeWidgetItem* row, const std::string& text) {
  IPropertyPtr prop = PropertyOf(row);
  if (!prop) return false;
  BeginAction();
  std::string error;
  try {
    prop->SetValue(text);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // The action must end before RefreshValues, which does nothing while FBusy is above zero. If a
  // refill was asked for during SetValue, the refresh is skipped and the refill brings the new
  // values.
  EndAction();
  RefreshValues();  // the old value again after a refusal; the new one (and its effects) otherwise
  if (!error.empty()) {
    // Reported once the editor has closed: a modal box inside the commit would run under it.
    QTimer::singleShot(0, this, [error] { ShowDesignError(error); });
    return false;
  }
  emit ActionDone();
  return true;
}

void TPropertyGrid::EditRow(QTreeWidgetItem* row) {
  IPropertyPtr prop = PropertyOf(row);
  if (!prop) return;
  BeginAction();
  // Guarded keeps an exception from skipping EndAction, which would leave FBusy raised and block
  // every later refill. ActionDone follows even when Edit failed, unlike in Apply.
  Guarded([&] { prop->Edit(); });
  EndAction();
  RefreshValues();
  emit ActionDone();
}

void TPropertyGrid::EndAction() {
  // Actions can nest: with FBusy at 2 the inner end leaves 1 and returns, and only the outermost
  // schedules the refill.
  if (--FBusy > 0 || !FRefillPending) return;
  // The editor that ran is still on the stack of whoever called it: refill afterwards.
  QTimer::singleShot(0, this, [this] {
    // If another action has begun by now, Fill sees FBusy and leaves the refill pending for that
    // action's end.
    if (FRefillPending) Fill(FDesigner);
  });
}

}  // namespace qx
