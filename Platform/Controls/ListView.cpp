// List views on QTreeWidget: the control owns the rows (TListItem) and their state; the peer
// mirrors them row for row (each QTreeWidgetItem knows its TListItem) and reports the user's
// selection, which the control turns into OnChange calls (see Platform/Controls.h). Rows are
// re-synchronised wholesale when they are added, removed or reordered, once per outermost
// EndUpdate; a state or text change touches only its row.
#include "Platform/Controls/QtPeer.h"

#include "Platform/Format.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <algorithm>

namespace qx {

using internal::GuiAvailable;
using internal::TControlPeer;
using internal::TPeerChange;
using internal::TQtPeer;

namespace {

Qt::Alignment ToQt(TAlignment a) {
  switch (a) {
    case taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// The item pointer is stored only in column 0, under Qt::UserRole (FillRow writes it), so an index
// of another column is moved there first. A row without a pointer reads as 0 and gives null, which
// callers must expect.
TListItem* ItemOf(const QModelIndex& index) {
  return reinterpret_cast<TListItem*>(index.siblingAtColumn(0).data(Qt::UserRole).value<quintptr>());
}

// Draws from the control's state at paint time: custom font and colour, the drop-target mark and
// the grid lines are not model data, so a change to one of them shows only after a repaint.
class TListViewDelegate : public QStyledItemDelegate {
 public:
  TListViewDelegate(TListView* view, QObject* parent) : QStyledItemDelegate(parent), FView(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    TListItem* item = ItemOf(index);
    QStyleOptionViewItem opt(option);
    if (item && Assigned(FView->OnCustomDrawItem())) {
      TCustomDrawState state;
      if (item->Selected()) state += cdsSelected;
      if (item->Focused()) state += cdsFocused;
      // Qt paints cell by cell, so the handler runs for each painted cell, not once per row. A
      // false result ends the cell here: no drop mark, text or grid lines follow.
      if (!FView->CustomDrawItem(item, state)) return;
      const TFont& f = *FView->Canvas()->Font();
      opt.font = internal::ToQFont(f);
      const QColor c = internal::ToQColor(f.Color());
      // System colours convert to an invalid QColor and leave the palette alone. HighlightedText
      // is set as well, or a selected row would lose the custom colour.
      if (c.isValid()) {
        opt.palette.setColor(QPalette::Text, c);
        opt.palette.setColor(QPalette::HighlightedText, c);
      }
    }
    // Filled before the base paint, so that the text and icon land on top of it.
    if (item && item->DropTarget()) painter->fillRect(opt.rect, opt.palette.color(QPalette::Highlight).lighter(160));
    QStyledItemDelegate::paint(painter, opt, index);
    if (FView->GridLines()) {
      // Each cell draws only its bottom and right edge, so neighbours do not draw a shared border
      // twice. The painter is shared with the other cells, hence the save and restore.
      painter->save();
      painter->setPen(opt.palette.color(QPalette::Mid));
      painter->drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
      painter->drawLine(opt.rect.topRight(), opt.rect.bottomRight());
      painter->restore();
    }
  }

  // The custom-draw font (bold, say) is measured too, so the row fits it.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
  }

 private:
  TListView* FView;
};

}  // namespace

namespace internal {

// Works in both directions. The control's changes arrive through Changed, RowChanged and EndUpdate
// and are written into the tree; the user's changes arrive as three Qt signals and are written
// into the control. FApplying and FSyncing keep the two apart: while either is set, a signal is
// the echo of our own write and is dropped.
class TListViewPeer : public TQtPeer {
 public:
  TListViewPeer(TListView* c, QTreeWidget* w) : TQtPeer(c, w), FView(c) {
    // The mouse events of a scrolling view go to its viewport, so the filter on the tree alone
    // would miss them.
    WatchInput(w->viewport());
    // setItemDelegate takes no ownership; the tree as parent is what frees the delegate.
    w->setItemDelegate(new TListViewDelegate(c, w));
    w->setRootIsDecorated(false);
    w->setUniformRowHeights(true);
    w->setAllColumnsShowFocus(true);
    w->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The base constructor does not apply the state, and the control may hold columns and rows
    // before its peer exists. Runs before the signals are connected, so this first fill reports
    // nothing.
    ApplyState();
    QObject::connect(w, &QTreeWidget::itemSelectionChanged, this, [this] {
      if (FApplying || FSyncing) return;
      auto* t = Tree();
      // One flag per tree row, in row order, because UserSelect compares the whole selection with
      // the items. With three rows and only the second selected it gets {false, true, false}. The
      // focused index is -1 when the tree has no current row.
      std::vector<bool> selected(static_cast<std::size_t>(t->topLevelItemCount()));
      for (int i = 0; i < t->topLevelItemCount(); ++i) selected[static_cast<std::size_t>(i)] = t->topLevelItem(i)->isSelected();
      FView->UserSelect(selected, t->indexOfTopLevelItem(t->currentItem()));
    });
    QObject::connect(w, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* qi, int column) {
      // Column 0 holds the caption. SetCaption comes back through RowChanged to FillRow, whose
      // FSyncing guard keeps the rewritten text from entering here again.
      if (FApplying || FSyncing || column != 0) return;
      if (TListItem* item = ItemOf(Tree()->indexFromItem(qi))) item->SetCaption(qi->text(0).toStdString());
    });
    QObject::connect(w->header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
      if (FApplying || FSyncing || section >= FView->Columns()->Count()) return;
      // The user's resize, kept within the column's bounds.
      TListColumn* col = FView->Columns()->Items(section);
      FSyncing = true;
      int width = size;
      // The same order as in ShownWidth: the maximum first, then the minimum, so the minimum wins
      // if the two conflict. With bounds 20 and 100, a drag to 150 gives 100 and a drag to 5 gives
      // 20.
      if (col->MaxWidth() > 0) width = std::min(width, col->MaxWidth());
      width = std::max(width, col->MinWidth());
      col->SetWidth(width);
      // The header already shows the dragged size and needs correcting only when the bounds
      // changed it.
      if (width != size) Tree()->header()->resizeSection(section, width);
      FSyncing = false;
    });
  }

  QTreeWidget* Tree() const { return static_cast<QTreeWidget*>(W()); }

  void Changed(TPeerChange what) override {
    if (what == TPeerChange::State) {
      if (!W()) return;
      // The flag also makes the event filter pass events by, so nothing Qt sends while the state
      // is applied reaches the control's input methods.
      FApplying = true;
      ApplyState();
      FApplying = false;
      return;
    }
    TQtPeer::Changed(what);
  }

  // Columns, options and every row.
  void ApplyState() override {
    // Between BeginUpdate and EndUpdate the request is only remembered. A thousand inserts in one
    // update thus lead to a single pass over the rows instead of a thousand.
    if (FView->Updating()) {
      FPending = true;
      return;
    }
    FPending = false;
    auto* t = Tree();
    const bool report = FView->ViewStyle() == vsReport;
    // The tree needs at least one column to show the captions, so a report without columns gets
    // one, and so does every other view style.
    const int columns = report ? std::max(1, FView->Columns()->Count()) : 1;
    t->setColumnCount(columns);
    t->header()->setVisible(report && FView->ShowColumnHeaders());
    // Otherwise Qt would widen the last column to fill the view and override its own width.
    t->header()->setStretchLastSection(false);
    QStringList labels;
    for (int c = 0; c < columns; ++c) {
      if (report && c < FView->Columns()->Count()) {
        TListColumn* col = FView->Columns()->Items(c);
        labels << QString::fromStdString(col->Caption());
        // Qt sizes a Stretch section itself, so a width is set only for the Interactive ones.
        t->header()->setSectionResizeMode(c, col->AutoSize() ? QHeaderView::Stretch : QHeaderView::Interactive);
        if (!col->AutoSize()) t->header()->resizeSection(c, col->ShownWidth());
      } else {
        labels << QString();
        t->header()->setSectionResizeMode(c, QHeaderView::Stretch);
      }
    }
    t->setHeaderLabels(labels);
    for (int c = 0; report && c < FView->Columns()->Count(); ++c)
      t->headerItem()->setTextAlignment(c, ToQt(FView->Columns()->Items(c)->Alignment()));
    t->setSelectionMode(FView->MultiSelect() ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    t->setEditTriggers(FView->ReadOnly() ? QAbstractItemView::NoEditTriggers
                                         : QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    QPalette p = t->palette();
    // The inactive colours decide how the selection looks when the view is not active. Without
    // HideSelection they are copied from the active group, so it stays as visible as before; with
    // it, the highlight becomes the plain background below.
    const QPalette::ColorGroup shown = FView->HideSelection() ? QPalette::Inactive : QPalette::Active;
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(shown, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(shown, QPalette::HighlightedText));
    if (FView->HideSelection()) p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Inactive, QPalette::Base));
    t->setPalette(p);
    SyncRows();
  }

  // Rows are not matched to items by identity: the tree is trimmed or extended at its end until
  // the counts agree, then each row is refilled by position. Inserting B between A and C adds a
  // third tree row, rewrites row 1 as B and row 2 as C.
  void SyncRows() {
    auto* t = Tree();
    FSyncing = true;
    const int n = FView->Items()->Count();
    while (t->topLevelItemCount() > n) delete t->takeTopLevelItem(t->topLevelItemCount() - 1);
    while (t->topLevelItemCount() < n) t->addTopLevelItem(new QTreeWidgetItem);
    for (int i = 0; i < n; ++i) FillRow(t->topLevelItem(i), FView->Items()->Item(i));
    FSyncing = false;
  }

  void FillRow(QTreeWidgetItem* qi, TListItem* item) {
    // SyncRows calls this with the guard already set; restoring the old value instead of clearing
    // it keeps the guard up for the remaining rows.
    const bool was = FSyncing;
    FSyncing = true;
    // Written on each fill, since after an insert or a delete the same tree row stands for another
    // item.
    qi->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!FView->ReadOnly()) flags |= Qt::ItemIsEditable;
    qi->setFlags(flags);
    qi->setText(0, QString::fromStdString(item->Caption()));
    const int columns = Tree()->columnCount();
    // Tree column c shows sub-item c - 1, so column 2 shows SubItems 1. Missing sub-items are
    // written as empty text, or the row would keep the text of the item it showed before.
    for (int c = 1; c < columns; ++c) {
      const int s = c - 1;
      qi->setText(c, s < item->SubItems()->Count() ? QString::fromStdString(item->SubItems()->Strings(s)) : QString());
    }
    for (int c = 0; c < columns && c < FView->Columns()->Count(); ++c)
      qi->setTextAlignment(c, ToQt(FView->Columns()->Items(c)->Alignment()));
    // Starts out empty, so that an item without an image clears the icon left from an earlier
    // fill.
    QIcon icon;
    if (FView->SmallImages() && item->ImageIndex() >= 0)
      if (auto* pm = static_cast<const QPixmap*>(FView->SmallImages()->Pixmap(item->ImageIndex()))) icon = QIcon(*pm);
    qi->setIcon(0, icon);
    qi->setSelected(item->Selected());
    // NoUpdate moves the current row without touching the selection, which has just been set from
    // the items.
    if (item->Focused()) Tree()->setCurrentItem(qi, 0, QItemSelectionModel::NoUpdate);
    FSyncing = was;
  }

  void RowChanged(TListItem* item) {
    // A pending pass refills each row anyway. While an update is open with nothing pending, the
    // row is still written at once, since its position is valid.
    if (FView->Updating() && FPending) return;
    auto* t = Tree();
    const int i = item->Index();
    // The tree has no row for this item, so the two lists are out of step and one row cannot be
    // patched; the full pass brings them together.
    if (i < 0 || i >= t->topLevelItemCount()) {
      ApplyState();
      return;
    }
    FillRow(t->topLevelItem(i), item);
    // The drop mark and custom drawing are not model data, so Qt would not see by itself that the
    // row needs repainting.
    t->viewport()->update();
  }

  // Called by the view once its update count is back at zero; any earlier, ApplyState would only
  // postpone itself again.
  void EndUpdate() {
    if (FPending) ApplyState();
    Tree()->viewport()->update();
  }

  TListItem* ItemAt(int x, int y) const {
    // The caller's point is relative to the whole control, but itemAt expects viewport
    // coordinates, which start below the header and inside the frame. With a header of 20 pixels
    // and no frame, y = 25 becomes 5.
    const QPoint p = Tree()->viewport()->mapFrom(Tree(), QPoint(x, y));
    QTreeWidgetItem* qi = Tree()->itemAt(p);
    return qi ? ItemOf(Tree()->indexFromItem(qi)) : nullptr;
  }

  void MakeVisible(TListItem* item) {
    const int i = item->Index();
    // During an update the item may have no tree row yet; the request is then dropped.
    if (i >= 0 && i < Tree()->topLevelItemCount()) Tree()->scrollToItem(Tree()->topLevelItem(i));
  }

 private:
  TListView* FView;
  // Set while rows or a user's column width are being written, so that the signals this raises are
  // not taken for the user's.
  bool FSyncing = false;
  bool FPending = false;  // rows changed during an update
};

}  // namespace internal

using internal::TListViewPeer;

// ---------------------------------------------------------------------------------------------
// Columns

QX_PUBLISHED(TListColumn) {
  P.Enum("Alignment", &TListColumn::Alignment, &TListColumn::SetAlignment).Default(taLeftJustify);
  P.Bool("AutoSize", &TListColumn::AutoSize, &TListColumn::SetAutoSize).Default(false);
  P.Str("Caption", &TListColumn::Caption, &TListColumn::SetCaption);
  P.Int("MaxWidth", &TListColumn::MaxWidth, &TListColumn::SetMaxWidth).Default(0);
  P.Int("MinWidth", &TListColumn::MinWidth, &TListColumn::SetMinWidth).Default(0);
  P.Int("Width", &TListColumn::Width, &TListColumn::SetWidth).Default(50);
}

TListColumn::TListColumn(TCollection* collection) : TCollectionItem(collection) {}

// Null for a column outside a collection, or in one whose owner is not a list view.
TListView* TListColumn::ListView() const {
  return Collection() ? dynamic_cast<TListView*>(Collection()->GetOwner()) : nullptr;
}

// The setters and Assign call this after the fields hold their new values, because the peer reads
// them back when it applies the columns.
void TListColumn::Changed() { TCollectionItem::Changed(false); }

void TListColumn::SetCaption(const std::string& v) {
  if (v == FCaption) return;
  FCaption = v;
  Changed();
}

void TListColumn::SetWidth(int v) {
  // Clamped before the comparison, so a negative width on a column already at 0 counts as no
  // change. The bounds are not applied here: FWidth keeps the requested value and ShownWidth
  // limits it.
  v = std::max(v, 0);
  if (v == FWidth) return;
  FWidth = v;
  Changed();
}

void TListColumn::SetMinWidth(int v) {
  v = std::max(v, 0);
  if (v == FMinWidth) return;
  FMinWidth = v;
  Changed();
}

void TListColumn::SetMaxWidth(int v) {
  v = std::max(v, 0);
  if (v == FMaxWidth) return;
  FMaxWidth = v;
  Changed();
}

// A maximum of 0 means no upper limit. With width 50, minimum 60 and maximum 0 the result is 60;
// with width 200 and maximum 120 it is 120.
int TListColumn::ShownWidth() const {
  int w = FWidth;
  if (FMaxWidth > 0) w = std::min(w, FMaxWidth);
  return std::max(w, FMinWidth);
}

void TListColumn::SetAlignment(TAlignment v) {
  if (v == FAlignment) return;
  FAlignment = v;
  Changed();
}

void TListColumn::SetAutoSize(bool v) {
  if (v == FAutoSize) return;
  FAutoSize = v;
  Changed();
}

void TListColumn::Assign(TPersistent* source) {
  if (auto* c = dynamic_cast<TListColumn*>(source)) {
    // The fields are copied directly rather than through the setters, so the view is told once and
    // not up to six times.
    FCaption = c->FCaption;
    FWidth = c->FWidth;
    FMinWidth = c->FMinWidth;
    FMaxWidth = c->FMaxWidth;
    FAlignment = c->FAlignment;
    FAutoSize = c->FAutoSize;
    Changed();
    return;
  }
  inherited::Assign(source);
}

TListColumns::TListColumns(TListView* owner) : TOwnedCollection(owner, TListColumn::StaticClass()) {}

void TListColumns::Update(TCollectionItem*) {
  // Which column changed does not matter: the peer applies all columns and rows again.
  if (auto* v = dynamic_cast<TListView*>(GetOwner())) v->ColumnsChanged();
}

// ---------------------------------------------------------------------------------------------
// Rows

TListItem::TListItem(TListView* owner) : FOwner(owner), FSubItems(std::make_unique<TStrings>()) {
  FSink.Item = this;
  // The binding holds the address of FSink, so an item must stay where it was created. The list
  // keeps items by unique_ptr, which lets its vector grow without moving them.
  FSubItems->SetOnChange(Bind(&FSink, &TSink::Changed));
}

// A linear search, so the cost grows with the row count. Gives -1 for an item that is not in the
// list.
int TListItem::Index() const { return FOwner->Items()->IndexOf(this); }

void TListItem::SetCaption(const std::string& v) {
  if (v == FCaption) return;
  FCaption = v;
  FOwner->ItemChanged(this, ctText);
}

void TListItem::SubItemsChanged(TObject*) {
  // Only refreshes the row; unlike a caption change, this raises no OnChange.
  if (auto* p = static_cast<TListViewPeer*>(FOwner->Peer())) p->RowChanged(this);
}

void TListItem::SetImageIndex(int v) {
  if (v == FImageIndex) return;
  FImageIndex = v;
  FOwner->ItemChanged(this, ctImage);
}

void TListItem::SetSelected(bool v) {
  if (v == FSelected) return;
  if (v && !FOwner->MultiSelect())
    for (TListItem* other = FOwner->GetNextSelected(nullptr); other; other = FOwner->GetNextSelected(other))
      if (other != this) {
        // Goes through the setter, so OnChange reports the row that loses the selection before the
        // one that gains it.
        other->SetSelected(false);
        break;  // single select: at most one other
      }
  FSelected = v;
  FOwner->ItemChanged(this, ctState);
}

void TListItem::SetFocused(bool v) {
  if (v == FFocused) return;
  // At most one row has the focus: the previous holder is cleared and reported before this one is
  // set.
  if (v)
    for (int i = 0; i < FOwner->Items()->Count(); ++i)
      if (TListItem* other = FOwner->Items()->Item(i); other != this && other->FFocused) {
        other->FFocused = false;
        FOwner->ItemChanged(other, ctState);
      }
  FFocused = v;
  FOwner->ItemChanged(this, ctState);
}

bool TListItem::DropTarget() const { return FOwner->DropTarget() == this; }

void TListItem::SetDropTarget(bool v) {
  // The view holds the single drop target. Clearing works only from the row that is the target, so
  // a late false from another row does no harm.
  if (v) FOwner->SetDropTarget(this);
  else if (DropTarget()) FOwner->SetDropTarget(nullptr);
}

void TListItem::MakeVisible(bool) {
  if (auto* p = static_cast<TListViewPeer*>(FOwner->Peer())) p->MakeVisible(this);
}

// Destroys this item: neither the caller nor anything after the list's Delete may use it again.
void TListItem::Delete() {
  const int i = Index();
  if (i >= 0) FOwner->Items()->Delete(i);
}

TListItems::~TListItems() = default;

TListItem* TListItems::Item(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return FItems[static_cast<std::size_t>(index)].get();
}

TListItem* TListItems::Insert(int index) {
  // An index out of range is moved to the nearest end: with three rows, 10 appends at 3 and -1
  // inserts at 0.
  index = std::clamp(index, 0, Count());
  auto* item = new TListItem(FOwner);
  FItems.insert(FItems.begin() + index, std::unique_ptr<TListItem>(item));
  FOwner->ItemsChanged();
  // The list keeps ownership; the pointer is valid until the row is deleted or the list is
  // cleared.
  return item;
}

void TListItems::Delete(int index) {
  TListItem* item = Item(index);
  if (FOwner->FDropTarget == item) FOwner->FDropTarget = nullptr;
  // Taken out of the list but kept alive until this method returns, because the tree row still
  // holds its raw pointer while ItemsChanged has the rows rewritten.
  std::unique_ptr<TListItem> gone = std::move(FItems[static_cast<std::size_t>(index)]);
  FItems.erase(FItems.begin() + index);
  FOwner->ItemsChanged();
}

void TListItems::Clear() {
  if (FItems.empty()) return;
  FOwner->FDropTarget = nullptr;
  std::vector<std::unique_ptr<TListItem>> gone = std::move(FItems);
  // A moved-from vector is not guaranteed to be empty, and the peer reads Count during
  // ItemsChanged.
  FItems.clear();
  FOwner->ItemsChanged();
}

// Compares addresses without reading the item, so it may be asked about a row that is already
// freed; UserSelect depends on this.
int TListItems::IndexOf(const TListItem* item) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int>(i);
  return -1;
}

void TListItems::BeginUpdate() { FOwner->BeginUpdate(); }
void TListItems::EndUpdate() { FOwner->EndUpdate(); }

// ---------------------------------------------------------------------------------------------
// The view

QX_PUBLISHED(TListView) {
  P.Object("Columns", &TListView::Columns, &TListView::SetColumns);
  P.Enum("ViewStyle", &TListView::ViewStyle, &TListView::SetViewStyle).Default(vsIcon);
  P.Bool("MultiSelect", &TListView::MultiSelect, &TListView::SetMultiSelect).Default(false);
  P.Bool("RowSelect", &TListView::RowSelect, &TListView::SetRowSelect).Default(false);
  P.Bool("GridLines", &TListView::GridLines, &TListView::SetGridLines).Default(false);
  P.Bool("ReadOnly", &TListView::ReadOnly, &TListView::SetReadOnly).Default(false);
  P.Bool("HideSelection", &TListView::HideSelection, &TListView::SetHideSelection).Default(true);
  P.Bool("ShowColumnHeaders", &TListView::ShowColumnHeaders, &TListView::SetShowColumnHeaders).Default(true);
  P.Object("SmallImages", &TListView::SmallImages, &TListView::SetSmallImages);
  P.Event("OnChange", &TListView::FOnChange);
  P.Event("OnCustomDrawItem", &TListView::FOnCustomDrawItem);
}

TListView::TListView(TComponent* owner)
    : TWinControl(owner),
      FColumns(std::make_unique<TListColumns>(this)),
      FItems(std::make_unique<TListItems>(this)),
      FCanvas(std::make_unique<TCanvas>()) {
  SetBounds(0, 0, 250, 150);
  SetTabStop(true);
  SetColor(clWindow);
}

TListView::~TListView() = default;

void TListView::BeforeDestruction() {
  inherited::BeforeDestruction();  // the peer goes first, then the rows (without events)
  FItems->Clear();
}

std::unique_ptr<TControlPeer> TListView::CreatePeer() {
  // Without a GUI the control has no peer and lives on its own state, so each use of Peer() in the
  // view and its rows tests for null.
  if (!GuiAvailable()) return nullptr;
  return std::make_unique<TListViewPeer>(this, new QTreeWidget);
}

void TListView::SetViewStyle(TViewStyle v) {
  if (v == FViewStyle) return;
  FViewStyle = v;
  PeerChanged(TPeerChange::State);
}

void TListView::SetMultiSelect(bool v) {
  if (v == FMultiSelect) return;
  FMultiSelect = v;
  if (!v) {  // keep the first selected row only
    TListItem* first = Selected();
    // Each search starts again behind the first selected row, as the row just cleared is no longer
    // found. With rows 1, 3 and 5 selected, 3 and 5 are cleared. With none selected, first is null
    // and the loop ends at once.
    for (TListItem* s = GetNextSelected(first); s; s = GetNextSelected(first)) s->SetSelected(false);
  }
  PeerChanged(TPeerChange::State);
}

void TListView::SetRowSelect(bool v) { FRowSelect = v; }

void TListView::SetGridLines(bool v) {
  if (v == FGridLines) return;
  FGridLines = v;
  PeerChanged(TPeerChange::State);
}

void TListView::SetHideSelection(bool v) {
  if (v == FHideSelection) return;
  FHideSelection = v;
  PeerChanged(TPeerChange::State);
}

void TListView::SetShowColumnHeaders(bool v) {
  if (v == FShowColumnHeaders) return;
  FShowColumnHeaders = v;
  PeerChanged(TPeerChange::State);
}

void TListView::SetSmallImages(TImageList* v) {
  if (v == FSmallImages) return;
  if (FSmallImages) {
    // Both registrations with the old list are undone before the pointer changes, or that list
    // would go on calling this view.
    FSmallImages->UnRegisterChanges(Bind(this, &TListView::ImagesChanged));
    RemoveFreeNotification(FSmallImages);
  }
  FSmallImages = v;
  if (v) {
    FreeNotification(v);
    v->RegisterChanges(Bind(this, &TListView::ImagesChanged));
  }
  PeerChanged(TPeerChange::State);
}

TListItem* TListView::GetNextSelected(TListItem* start) const {
  // Null starts at the first row. So does an item that is not in the list, since -1 + 1 is 0.
  int i = start ? FItems->IndexOf(start) + 1 : 0;
  for (; i < FItems->Count(); ++i)
    if (FItems->Item(i)->Selected()) return FItems->Item(i);
  return nullptr;
}

TListItem* TListView::Selected() const { return GetNextSelected(nullptr); }

void TListView::SetSelected(TListItem* item) {
  if (item) {
    // Adds to the selection under MultiSelect rather than replacing it, and ignores a row of
    // another view. Only null clears the selection.
    if (item->ListView() == this) item->SetSelected(true);
    return;
  }
  for (TListItem* s = GetNextSelected(nullptr); s; s = GetNextSelected(s)) s->SetSelected(false);
}

int TListView::SelCount() const {
  int n = 0;
  for (int i = 0; i < FItems->Count(); ++i) n += FItems->Item(i)->Selected();
  return n;
}

TListItem* TListView::ItemFocused() const {
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Item(i)->Focused()) return FItems->Item(i);
  return nullptr;
}

void TListView::SetItemFocused(TListItem* item) {
  // Null and a row of another view are treated alike: both take the focus away from the row that
  // has it.
  if (item && item->ListView() == this) item->SetFocused(true);
  else if (TListItem* f = ItemFocused()) f->SetFocused(false);
}

TListItem* TListView::GetItemAt(int x, int y) const {
  if (auto* p = static_cast<TListViewPeer*>(Peer())) return p->ItemAt(x, y);
  return nullptr;
}

void TListView::SetDropTarget(TListItem* item) {
  if (item && item->ListView() != this) item = nullptr;
  if (item == FDropTarget) return;
  TListItem* old = FDropTarget;
  // Set before the rows are refreshed, because the delegate asks the view for the target when it
  // paints. Both the old and the new row need it, one to lose the mark and one to get it.
  FDropTarget = item;
  if (auto* p = static_cast<TListViewPeer*>(Peer())) {
    if (old) p->RowChanged(old);
    if (item) p->RowChanged(item);
  }
}

void TListView::BeginUpdate() { ++FUpdateCount; }

void TListView::EndUpdate() {
  // An EndUpdate without its BeginUpdate is ignored, which keeps the count from going negative. In
  // nested pairs only the last one reaches the peer.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0)
    if (auto* p = static_cast<TListViewPeer*>(Peer())) p->EndUpdate();
}

void TListView::ItemChanged(TListItem* item, TItemChange change) {
  // The row is refreshed before OnChange, so a handler finds the tree in step with the item.
  // Loading and destruction still refresh the row but raise no event.
  if (auto* p = static_cast<TListViewPeer*>(Peer())) p->RowChanged(item);
  if (ComponentState().Contains(csLoading) || ComponentState().Contains(csDestroying)) return;
  internal::CallHandler(this, [&] { FOnChange(this, item, change); });
}

void TListView::ItemsChanged() { PeerChanged(TPeerChange::State); }

void TListView::ColumnsChanged() { PeerChanged(TPeerChange::State); }

void TListView::UserSelect(const std::vector<bool>& selected, int focused) {
  // Rows that lost the selection report first, then those that gained it, in row order. A
  // handler may change the list: each step looks the row up again.
  std::vector<TListItem*> rows;
  for (int i = 0; i < FItems->Count(); ++i) rows.push_back(FItems->Item(i));
  // The flags are matched to the items by position, so they mean nothing if the counts differ.
  if (selected.size() != rows.size()) return;
  if (focused >= 0 && focused < static_cast<int>(rows.size())) {
    TListItem* f = rows[static_cast<std::size_t>(focused)];
    // The focus moves without an event of its own. It is written before the first OnChange, so
    // handlers already see the new focused row.
    for (TListItem* r : rows) r->FFocused = r == f;
  }
  for (int pass = 0; pass < 2; ++pass) {
    const bool gain = pass == 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The lookup must come before FSelected is read, as a handler may have freed the row. The
      // last test skips rows that already have the wanted state, including those a handler changed
      // meanwhile.
      if (selected[i] != gain || FItems->IndexOf(rows[i]) < 0 || rows[i]->FSelected == gain) continue;
      rows[i]->FSelected = gain;
      ItemChanged(rows[i], ctState);
    }
  }
}

bool TListView::CustomDrawItem(TListItem* item, TCustomDrawState state) {
  // Reset for each call, so a font the handler sets for one cell does not carry over to the next.
  FCanvas->SetFont(Font());
  bool defaultDraw = true;
  if (!internal::CallHandler(this, [&] { FOnCustomDrawItem(this, item, state, defaultDraw); })) return true;
  return defaultDraw;
}

void TListView::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  // The list is being freed, so only the pointer is dropped, and the rows are applied again
  // without icons.
  if (operation == opRemove && component == FSmallImages) {
    FSmallImages = nullptr;
    PeerChanged(TPeerChange::State);
  }
}

}  // namespace qx
