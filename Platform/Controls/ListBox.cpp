// List boxes on QListWidget. The control keeps the entries, the chosen index and the selection;
// the user's choices come back through UserSelect, which fires OnClick.
#include "Platform/Controls/QtPeer.h"

#include <QListWidget>

namespace qx {

using internal::GuiAvailable;
using internal::TControlPeer;
using internal::TPeerChange;
using internal::TQtPeer;

namespace {

// Shows a list of strings with single or multiple selection and keeps the control and its
// QListWidget in step. Changes made in code update FSelected and FItemIndex, then PeerChanged
// leads to ApplyState, which copies them into the widget. A user's choice travels the other way,
// from Qt's signal to UserSelect and on to FOnClick. FSelected must hold one flag per entry, which
// ItemsChanged restores whenever the strings change.
class TListBoxPeer : public TQtPeer {
 public:
  TListBoxPeer(TListBox* c, QListWidget* w) : TQtPeer(c, w), FList(c) {
    WatchInput(w->viewport());
    ApplyState();
    QObject::connect(w, &QListWidget::itemSelectionChanged, this, [this] {
      // ApplyState's own edits raise this signal too; without the test they would come back as
      // user clicks.
      if (FApplying) return;
      auto* l = static_cast<QListWidget*>(W());
      std::vector<bool> selected(static_cast<std::size_t>(l->count()));
      for (int i = 0; i < l->count(); ++i) selected[static_cast<std::size_t>(i)] = l->item(i)->isSelected();
      // Qt moves the current row after it reports the selection: the chosen entry is the
      // selected one (with multi-select the current row when it is selected).
      int index = -1;
      // With multi-select and rows 1 and 3 selected, a current row of 3 gives 3, while a current
      // row of 0 is not selected and the loop below gives 1. With nothing selected the index stays
      // -1.
      const int current = l->currentRow();
      if (FList->MultiSelect() && current >= 0 && current < l->count() && selected[static_cast<std::size_t>(current)])
        index = current;
      for (int i = 0; index < 0 && i < l->count(); ++i)
        if (selected[static_cast<std::size_t>(i)]) index = i;
      FList->UserSelect(index, selected);
    });
  }
  void ApplyState() override {
    FApplying = true;
    auto* l = static_cast<QListWidget*>(W());
    l->setSelectionMode(FList->MultiSelect() ? QAbstractItemView::ExtendedSelection
                                             : QAbstractItemView::SingleSelection);
    const auto& items = FList->Items()->Items();
    // The rows are rebuilt only when a text or the count differs, so a mere selection change
    // doesn't clear the widget.
    bool same = l->count() == static_cast<int>(items.size());
    for (int i = 0; same && i < l->count(); ++i) same = l->item(i)->text().toStdString() == items[static_cast<std::size_t>(i)];
    if (!same) {
      l->clear();
      for (const auto& s : items) l->addItem(QString::fromStdString(s));
    }
    for (int i = 0; i < l->count(); ++i) l->item(i)->setSelected(FList->Selected(i));
    // NoUpdate moves the current row without disturbing the selection set just above.
    if (FList->ItemIndex() >= 0) l->setCurrentRow(FList->ItemIndex(), QItemSelectionModel::NoUpdate);
    FApplying = false;
  }
  TListBox* FList;
};

}  // namespace

QX_PUBLISHED(TListBox) {
  P.Object("Items", &TListBox::Items, &TListBox::SetItems);
  P.Bool("MultiSelect", &TListBox::MultiSelect, &TListBox::SetMultiSelect).Default(false);
}

TListBox::TListBox(TComponent* owner) : TWinControl(owner), FItems(std::make_unique<TStrings>()) {
  SetBounds(0, 0, 121, 97);
  SetTabStop(true);
  SetColor(clWindow);
  FItems->SetOnChange(Bind(this, &TListBox::ItemsChanged));
}

TListBox::~TListBox() = default;

std::unique_ptr<TControlPeer> TListBox::CreatePeer() {
  if (!GuiAvailable()) return nullptr;
  return std::make_unique<TListBoxPeer>(this, new QListWidget);
}

void TListBox::ItemsChanged(TObject*) {
  // Entries changed wholesale: the framework's list box forgets its selection.
  FSelected.assign(static_cast<std::size_t>(FItems->Count()), false);
  FItemIndex = -1;
  PeerChanged(TPeerChange::State);
}

// Replaces the whole selection, also with multi-select. An index out of range means none: with 5
// entries, 7 becomes -1. OnClick does not fire.
void TListBox::SetItemIndex(int v) {
  if (v < 0 || v >= Count()) v = -1;
  FSelected.assign(static_cast<std::size_t>(Count()), false);
  if (v >= 0) FSelected[static_cast<std::size_t>(v)] = true;
  FItemIndex = v;
  PeerChanged(TPeerChange::State);
}

bool TListBox::Selected(int index) const {
  return index >= 0 && index < static_cast<int>(FSelected.size()) && FSelected[static_cast<std::size_t>(index)];
}

void TListBox::SetSelected(int index, bool v) {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds");
  if (!FMultiSelect) {
    // Deselecting the chosen entry leaves none chosen; deselecting another entry keeps the choice
    // as it is.
    SetItemIndex(v ? index : (FItemIndex == index ? -1 : FItemIndex));
    return;
  }
  FSelected[static_cast<std::size_t>(index)] = v;
  if (v) FItemIndex = index;
  PeerChanged(TPeerChange::State);
}

int TListBox::SelCount() const {
  int n = 0;
  for (bool s : FSelected) n += s;
  return FMultiSelect ? n : -1;  // the framework's answer for a single-select list
}

void TListBox::SetMultiSelect(bool v) {
  if (v == FMultiSelect) return;
  FMultiSelect = v;
  // Going to single-select reduces the selection to the chosen entry: with 1 and 3 selected and
  // FItemIndex 3, only 3 remains.
  if (!v) SetItemIndex(FItemIndex);
  PeerChanged(TPeerChange::State);
}

// A report whose size doesn't match the current entries is dropped, and one that changes nothing
// fires no click. The new state is stored before the handler runs, so OnClick reads the new
// selection. The widget already shows it, so PeerChanged isn't needed.
void TListBox::UserSelect(int index, const std::vector<bool>& selected) {
  if (selected.size() != FSelected.size()) return;
  if (selected == FSelected && index == FItemIndex) return;
  FSelected = selected;
  FItemIndex = index >= 0 && index < Count() ? index : -1;
  internal::CallHandler(this, [&] { FOnClick(this); });
}

}  // namespace qx
