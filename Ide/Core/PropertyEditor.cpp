// The base property editor: the edited objects and the typed access that spreads a value over
// all of them, putting the earlier ones back when a later one refuses it.
#include "Ide/Core/DesignTexts.h"
#include "Ide/Editors.h"

#include "Platform/Format.h"
#include "Platform/StrUtils.h"
#include "Platform/Variant.h"

namespace qx {

using namespace qx::internal;

// Holds one entry per edited object, pairing the instance with its own property info, and gives
// derived editors typed reads and writes over them. The count is fixed here, a negative one
// becoming zero, and SetPropEntry must fill each entry before values are read. Reads take one
// entry by index, while writes go to all entries through SpreadValue. The text side is only a
// fallback: it shows a placeholder and refuses input until a derived editor overrides it.
TPropertyEditor::TPropertyEditor(IDesigner* designer, int propCount)
    : FDesigner(designer), FEntries(static_cast<std::size_t>(propCount > 0 ? propCount : 0)) {}

// Valid indexes run from 0 to PropCount() - 1: with two objects, index 2 throws. An entry left
// without property info makes CheckWritable refuse the whole edit.
void TPropertyEditor::SetPropEntry(int index, TPersistent* instance, const TPropInfo* propInfo) {
  if (index < 0 || index >= PropCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  FEntries[static_cast<std::size_t>(index)] = {instance, propInfo};
}

// Without paMultiSelect, GetComponentProperties leaves the property out when several objects are
// selected. As paValueList is missing, the base Edit returns at once.
TPropertyAttributes TPropertyEditor::GetAttributes() { return {paMultiSelect, paRevertable}; }
std::string TPropertyEditor::GetName() { return GetPropInfo() ? GetPropInfo()->Name : std::string(); }
std::string TPropertyEditor::GetValue() { return "(unknown)"; }
void TPropertyEditor::SetValue(const std::string&) { throw EPropertyError(SPropertyReadOnly); }

// A getter that throws an Exception yields its message in parentheses, so a caller showing values
// gets text to display instead of an error.
std::string TPropertyEditor::GetEditValue() {
  try {
    return GetValue();
  } catch (const Exception& e) {
    return "(" + e.Message() + ")";
  }
}

void TPropertyEditor::GetValues(const TGetStrProc&) {}

// Steps to the value after the current one and wraps round: with three values and the last one
// current, (2 + 1) % 3 gives index 0. A current value not in the list, compared without regard to
// case, also leads to the first.
void TPropertyEditor::Edit() {
  if (!GetAttributes().Contains(paValueList)) return;
  std::vector<std::string> values;
  GetValues([&](const std::string& v) { values.push_back(v); });
  if (values.empty()) return;
  const std::string current = GetValue();
  std::size_t next = 0;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (SameText(values[i], current)) next = (i + 1) % values.size();
  SetValue(values[next]);
}

void TPropertyEditor::GetProperties(const TGetPropProc&) {}

// The base class does not know how to compare values, so several objects never count as equal
// here; derived editors such as TMethodProperty override this with a real comparison.
bool TPropertyEditor::AllEqual() { return PropCount() == 1; }

const TTypeInfo* TPropertyEditor::GetPropType() {
  return GetPropInfo() ? GetPropInfo()->PropType : nullptr;
}

// Resets through the typed setters, so the new value reaches all the edited objects. Only ordinal
// kinds use a declared default; the others go to zero, empty or null, and kinds not listed stay
// unchanged.
void TPropertyEditor::Revert() {
  const TPropInfo* p = GetPropInfo();
  if (!p || p->IsReadOnly()) return;
  switch (p->Kind()) {
    case tkInteger: case tkChar: case tkWChar: case tkEnumeration: case tkSet:
      SetOrdValue(p->HasDefault() ? p->Default : 0);
      break;
    case tkInt64: SetInt64Value(0); break;
    case tkFloat: SetFloatValue(0); break;
    case tkLString: SetStrValue({}); break;
    case tkWString: SetWideStrValue({}); break;
    case tkClass: SetObjectValue(nullptr); break;
    case tkMethod: SetMethodValue(TClosure()); break;
    case tkVariant: SetVarValue(Variant()); break;
    default: break;
  }
}

TPersistent* TPropertyEditor::GetComponent(int index) const {
  if (index < 0 || index >= PropCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FEntries[static_cast<std::size_t>(index)].Instance;
}

void TPropertyEditor::Modified() {
  if (FDesigner) FDesigner->Modified();
}

// One read-only or unfilled entry is enough to refuse, even if the other objects could take the
// value.
void TPropertyEditor::CheckWritable() const {
  for (const TEntry& e : FEntries)
    if (!e.Prop || e.Prop->IsReadOnly()) throw EPropertyError(SPropertyReadOnly);
}


// The cast turns a negative index into a huge one, so at() rejects it as well as one past the end,
// by throwing std::out_of_range.
#define QX_ENTRY_AT(index) FEntries.at(static_cast<std::size_t>(index))

std::int64_t TPropertyEditor::GetOrdValueAt(int index) {
  const TEntry& e = QX_ENTRY_AT(index);
  return GetOrdProp(e.Instance, e.Prop);
}
void TPropertyEditor::SetOrdValue(std::int64_t value) {
  const TTypeInfo* t = GetPropType();
  // Both bounds are allowed: for a range of 0 to 255, 255 passes and 256 throws before any object
  // is touched. A set's value is a bit mask rather than a number within the bounds, so sets skip
  // the check, as do tkInt64 properties.
  if (t && t->Kind != tkSet && t->Kind != tkInt64 && (value < t->MinValue || value > t->MaxValue))
    throw EPropertyError(Format(SOutOfRange, {t->MinValue, t->MaxValue}));
  SpreadValue(value, [](const TEntry& e) { return GetOrdProp(e.Instance, e.Prop); },
              [](const TEntry& e, std::int64_t v) { SetOrdProp(e.Instance, e.Prop, v); });
}
std::int64_t TPropertyEditor::GetInt64ValueAt(int index) {
  const TEntry& e = QX_ENTRY_AT(index);
  return GetInt64Prop(e.Instance, e.Prop);
}
void TPropertyEditor::SetInt64Value(std::int64_t value) {
  SpreadValue(value, [](const TEntry& e) { return GetInt64Prop(e.Instance, e.Prop); },
              [](const TEntry& e, std::int64_t v) { SetInt64Prop(e.Instance, e.Prop, v); });
}
long double TPropertyEditor::GetFloatValueAt(int index) {
  const TEntry& e = QX_ENTRY_AT(index);
  return GetFloatProp(e.Instance, e.Prop);
}
void TPropertyEditor::SetFloatValue(long double value) {
  SpreadValue(value, [](const TEntry& e) { return GetFloatProp(e.Instance, e.Prop); },
              [](const TEntry& e, long double v) { SetFloatProp(e.Instance, e.Prop, v); });
}
// The kind is taken from the indexed entry. Wide strings are converted to UTF-8, so callers can
// treat both string kinds as std::string.
std::string TPropertyEditor::GetStrValueAt(int index) {
  const TEntry& e = QX_ENTRY_AT(index);
  return e.Prop->Kind() == tkWString ? Utf16ToUtf8(GetWideStrProp(e.Instance, e.Prop))
                                     : GetStrProp(e.Instance, e.Prop);
}
void TPropertyEditor::SetStrValue(const std::string& value) {
  SpreadValue(value, [](const TEntry& e) { return GetStrProp(e.Instance, e.Prop); },
              [](const TEntry& e, const std::string& v) { SetStrProp(e.Instance, e.Prop, v); });
}
// Returns the UTF-16 text unconverted, for editors that must not go through UTF-8.
std::u16string TPropertyEditor::GetWideStrValueAt(int index) {
  const TEntry& e = QX_ENTRY_AT(index);
  return GetWideStrProp(e.Instance, e.Prop);
}
void TPropertyEditor::SetWideStrValue(const std::u16string& value) {
  SpreadValue(value, [](const TEntry& e) { return GetWideStrProp(e.Instance, e.Prop); },
              [](const TEntry& e, const std::u16string& v) { SetWideStrProp(e.Instance, e.Prop, v); });
}
TObject* TPropertyEditor::GetObjectValueAt(int index) {
  const TEntry& e = QX_ENTRY_AT(index);
  return GetObjectProp(e.Instance, e.Prop);
}
// Null is a valid value and clears the reference, which is how Revert resets class properties.
void TPropertyEditor::SetObjectValue(TObject* value) {
  SpreadValue(value, [](const TEntry& e) { return GetObjectProp(e.Instance, e.Prop); },
              [](const TEntry& e, TObject* v) { SetObjectProp(e.Instance, e.Prop, v); });
}
TClosure TPropertyEditor::GetMethodValueAt(int index) {
  const TEntry& e = QX_ENTRY_AT(index);
  return GetMethodProp(e.Instance, e.Prop);
}
void TPropertyEditor::SetMethodValue(const TClosure& value) {
  SpreadValue(value, [](const TEntry& e) { return GetMethodProp(e.Instance, e.Prop); },
              [](const TEntry& e, const TClosure& v) { SetMethodProp(e.Instance, e.Prop, v); });
}
// Reads the first object only; check AllEqual before taking it as the value of the whole
// selection.
Variant TPropertyEditor::GetVarValue() { return GetVarValueAt(0); }
Variant TPropertyEditor::GetVarValueAt(int index) {
  const TEntry& e = QX_ENTRY_AT(index);
  return GetVariantProp(e.Instance, e.Prop);
}
void TPropertyEditor::SetVarValue(const Variant& value) {
  SpreadValue(value, [](const TEntry& e) { return GetVariantProp(e.Instance, e.Prop); },
              [](const TEntry& e, const Variant& v) { SetVariantProp(e.Instance, e.Prop, v); });
}

#undef QX_ENTRY_AT

}  // namespace qx
