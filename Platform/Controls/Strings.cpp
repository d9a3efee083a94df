// String lists, streamed as the defined property "Strings" (a list of strings).
#include "Platform/Controls.h"

#include "Platform/Format.h"
#include "Platform/Streaming.h"
#include "Platform/StrUtils.h"

namespace qx {

void TStrings::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TStrings*>(source)) {
    // SetItems ignores an equal list, so assigning a list to itself or to an equal one notifies
    // nobody.
    SetItems(s->FItems);
    return;
  }
  inherited::Assign(source);
}

void TStrings::DefineProperties(TFiler* filer) {
  inherited::DefineProperties(filer);
  bool hasData = !FItems.empty();
  // With an ancestor, only a difference is written. An emptied list whose ancestor has items is
  // therefore still written, as an empty list.
  if (auto* anc = dynamic_cast<TStrings*>(filer->Ancestor())) hasData = anc->FItems != FItems;
  filer->DefineProperty(
      "Strings",
      [this](TReader& r) {
        // Items are gathered apart and set at once, giving one notification at most; a read that
        // throws leaves the old list intact.
        std::vector<std::string> items;
        r.ReadListBegin();
        while (!r.EndOfList()) items.push_back(r.ReadString());
        r.ReadListEnd();
        SetItems(std::move(items));
      },
      [this](TWriter& w) {
        w.WriteListBegin();
        for (const auto& s : FItems) w.WriteString(s);
        w.WriteListEnd();
      },
      hasData);
}

const std::string& TStrings::Strings(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError(Format("List index out of bounds (%d)", {index}));
  return FItems[static_cast<std::size_t>(index)];
}

void TStrings::SetStrings(int index, const std::string& value) {
  // Called only for its range check, which throws before anything is changed.
  Strings(index);
  FItems[static_cast<std::size_t>(index)] = value;
  Changed();
}

int TStrings::Add(const std::string& s) {
  FItems.push_back(s);
  Changed();
  return Count() - 1;
}

void TStrings::Insert(int index, const std::string& s) {
  // Unlike the other methods, index == Count() is allowed here and appends.
  if (index < 0 || index > Count()) throw EStringListError(Format("List index out of bounds (%d)", {index}));
  FItems.insert(FItems.begin() + index, s);
  Changed();
}

void TStrings::Delete(int index) {
  Strings(index);
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TStrings::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

// Returns the first match, as SameText compares, or -1.
int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(FItems[static_cast<std::size_t>(i)], s)) return i;
  return -1;
}

void TStrings::SetItems(std::vector<std::string> items) {
  if (items == FItems) return;
  FItems = std::move(items);
  Changed();
}

void TStrings::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedInUpdate) {
    // Cleared before the handler runs, so an update block opened inside it starts without a
    // leftover change. With FUpdateCount at 2, three Adds give one call, at the second EndUpdate.
    FChangedInUpdate = false;
    FOnChange(this);
  }
}

void TStrings::Changed() {
  if (FUpdateCount > 0) {
    FChangedInUpdate = true;
    return;
  }
  FOnChange(this);
}

}  // namespace qx
