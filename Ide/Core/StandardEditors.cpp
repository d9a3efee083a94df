// The standard editors of each kind of published property. Each parses and checks a typed text
// completely before it sets anything, so a bad value changes nothing.
#include "Ide/Core/DesignTexts.h"
#include "Ide/Editors.h"
#include "Ide/Designer.h"

#include "Platform/Format.h"
#include "Platform/StrUtils.h"
#include "Platform/Variant.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qx {

using namespace qx::internal;

namespace {

// Strips only spaces and tabs, so line breaks stay. A text of blanks alone comes back empty, which
// the number parsers reject and TComponentProperty::SetValue takes as nil.
std::string TrimText(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

// A decimal or "$"-hex integer, the whole text; EConvertError otherwise.
std::int64_t ParseInteger(const std::string& text) {
  const std::string t = TrimText(text);
  std::string_view v(t);
  bool negative = false;
  // The sign is taken off first because from_chars accepts none for an unsigned type. It therefore
  // goes before the hex prefix: "-$10" gives -16, while "--5" fails on its second sign.
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  // The prefix is removed because from_chars does not skip one in base 16. "0x" with no digit
  // after it stays decimal, stops at the x and is rejected.
  if (!v.empty() && v[0] == '$') {
    base = 16;
    v.remove_prefix(1);
  } else if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), magnitude, base);
  // The negative range reaches one further: 9223372036854775808 is accepted with a minus sign and
  // refused without.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  // Comparing end with the end of the text rejects trailing characters, so "12a" fails instead of
  // giving 12. The message quotes the text as typed, not the trimmed one.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || magnitude > limit)
    throw EConvertError(Format(SInvalidInteger, {text}));
  // Negating while still unsigned avoids signed overflow for the lowest value. For "-5", 0 - 5
  // wraps to 2^64 - 5, which converts to -5.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// Reads with a point as decimal separator whatever the locale. from_chars also understands "inf"
// and "nan", so the isfinite test is what keeps these out of properties. Unlike ParseInteger it
// takes no leading plus sign.
long double ParseFloat(const std::string& text) {
  const std::string t = TrimText(text);
  long double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value))
    throw EConvertError(Format(SInvalidFloat, {text}));
  return value;
}

// The largest magnitude of each float type.
long double FloatLimit(const TTypeInfo* t) {
  // Without type information the widest type is assumed, so the range check in
  // TFloatProperty::SetValue then refuses no finite value.
  switch (t ? t->FloatType : ftExtended) {
    case ftSingle: return std::numeric_limits<float>::max();
    case ftDouble: return std::numeric_limits<double>::max();
    case ftComp: return 9223372036854775807.0L;
    case ftCurr: return 922337203685477.5807L;
    default: return std::numeric_limits<long double>::max();
  }
}

std::string ObjectText(TObject* o) {
  return o ? std::string("(").append(o->ClassName()).append(")") : std::string();
}

// The editors of the published properties of objects (the values of one object property of
// every edited object), for sub-properties.
void SubObjectProperties(TPropertyEditor& self, const TGetPropProc& proc) {
  // The objects are collected completely before proc sees any editor, so an early return offers no
  // partial list. One value that is nil or no TPersistent is enough to offer nothing.
  TDesignerSelections objects;
  for (int i = 0; i < self.PropCount(); ++i) {
    TObject* o = self.GetObjectValueAt(i);
    auto* p = dynamic_cast<TPersistent*>(o);
    if (!p) return;  // a nil value in one of them: no sub-properties
    objects.Add(p);
  }
  if (objects.Count() != self.PropCount()) return;
  GetComponentProperties(objects, TSet<TTypeKind>(), self.Designer(), proc);
}

}  // namespace

// --- Ordinals

bool TOrdinalProperty::AllEqual() {
  // Starts at 1 because the others are compared with the first value; a single object therefore
  // counts as equal. The other AllEqual methods work the same way.
  for (int i = 1; i < PropCount(); ++i)
    if (GetOrdValueAt(i) != GetOrdValue()) return false;
  return true;
}

std::string TIntegerProperty::GetValue() { return std::to_string(GetOrdValue()); }
void TIntegerProperty::SetValue(const std::string& value) { SetOrdValue(ParseInteger(value)); }

// Printable characters show as themselves, the rest by code: 65 gives "A", a space "#32" and a
// line feed "#10". SetValue reads both forms back.
std::string TCharProperty::GetValue() {
  const std::int64_t v = GetOrdValue();
  if (v > 32 && v < 127) return std::string(1, static_cast<char>(v));
  return std::string("#").append(std::to_string(v));
}
void TCharProperty::SetValue(const std::string& value) {
  // The length is tested before the "#", so a lone "#" means that character itself. The text is
  // not trimmed here, so that one typed space sets 32. The cast keeps bytes above 127 from
  // becoming negative.
  if (value.size() == 1) {
    SetOrdValue(static_cast<unsigned char>(value[0]));
  } else if (value.size() > 1 && value[0] == '#') {
    // The code goes through ParseInteger, so hex works too: "#$41" sets 65.
    SetOrdValue(ParseInteger(value.substr(1)));
  } else {
    throw EPropertyError(SInvalidPropertyValue);
  }
}

TPropertyAttributes TEnumProperty::GetAttributes() {
  return {paMultiSelect, paValueList, paSortList, paRevertable};
}
std::string TEnumProperty::GetValue() {
  const std::int64_t v = GetOrdValue();
  // A value outside the named ones has no name and shows as its number instead of an empty text.
  std::string name = GetEnumName(GetPropType(), v);
  return name.empty() ? std::to_string(v) : name;
}
void TEnumProperty::GetValues(const TGetStrProc& proc) {
  for (const std::string& n : GetPropType()->Names) proc(n);
}
void TEnumProperty::SetValue(const std::string& value) {
  const std::int64_t v = GetEnumValue(GetPropType(), TrimText(value));
  if (v < 0) throw EPropertyError(SInvalidPropertyValue);
  SetOrdValue(v);
}

// Leaves out paSortList, which TEnumProperty has, so the values are not marked for sorting.
TPropertyAttributes TBoolProperty::GetAttributes() {
  return {paMultiSelect, paValueList, paRevertable};
}

TPropertyAttributes TSetProperty::GetAttributes() {
  return {paMultiSelect, paSubProperties, paReadOnly, paRevertable};
}
std::string TSetProperty::GetValue() { return SetToString(GetPropType(), GetOrdValue(), true); }
void TSetProperty::SetValue(const std::string& value) {
  std::int64_t bits;
  // Only the exception class changes; the message is passed on. The bits are converted before
  // SetOrdValue, so a failure leaves the property alone.
  try {
    bits = StringToSet(GetPropType(), value);
  } catch (const EPropertyConvertError& e) {
    throw EPropertyError(e.Message());
  }
  SetOrdValue(bits);
}
void TSetProperty::GetProperties(const TGetPropProc& proc) {
  const TTypeInfo* comp = GetPropType()->CompType;
  if (!comp) return;
  // Makes one editor per element name. The index i is both the position in Names and the bit
  // number in the set's value.
  for (std::size_t i = 0; i < comp->Names.size(); ++i) {
    auto e = NewInterfaced<TSetElementProperty, IProperty>(Designer(), PropCount(), static_cast<int>(i));
    auto* editor = dynamic_cast<TSetElementProperty*>(e.Get());
    // Every entry points at the set property itself, not at a part of it, and all are filled
    // before proc receives the editor, which can then read and write at once.
    for (int k = 0; k < PropCount(); ++k) editor->SetPropEntry(k, GetComponent(k), GetPropInfo());
    proc(e);
  }
}

TSetElementProperty::TSetElementProperty(IDesigner* designer, int propCount, int element)
    : TPropertyEditor(designer, propCount), FElement(element) {}
TPropertyAttributes TSetElementProperty::GetAttributes() {
  return {paMultiSelect, paValueList, paSortList};
}
std::string TSetElementProperty::GetName() {
  return GetPropType()->CompType->Names.at(static_cast<std::size_t>(FElement));
}
std::string TSetElementProperty::GetValue() {
  // With a value of 5 (binary 101), elements 0 and 2 show "True" and element 1 "False".
  return (GetOrdValue() >> FElement) & 1 ? "True" : "False";
}
void TSetElementProperty::GetValues(const TGetStrProc& proc) {
  proc("False");
  proc("True");
}
void TSetElementProperty::SetValue(const std::string& value) {
  const std::string v = TrimText(value);
  bool on;
  if (SameText(v, "True")) on = true;
  else if (SameText(v, "False")) on = false;
  else throw EPropertyError(SInvalidPropertyValue);
  // Each object keeps its other elements.
  const std::int64_t bit = std::int64_t{1} << FElement;
  // The reader returns the whole set, while the value to spread is a single bool. The writer
  // therefore takes two types: a bool changes one bit, anything else is written back as a complete
  // value.
  SpreadValue(on, [](const TEntry& e) { return GetOrdProp(e.Instance, e.Prop); },
              [bit](const TEntry& e, auto v) {
                if constexpr (std::is_same_v<decltype(v), bool>) {
                  // Read afresh from each object, so that sets which differ in other elements stay
                  // different. With cur at 5, turning element 1 on gives 7, and turning element 0
                  // off gives 4.
                  const std::int64_t cur = GetOrdProp(e.Instance, e.Prop);
                  SetOrdProp(e.Instance, e.Prop, v ? cur | bit : cur & ~bit);
                } else {
                  SetOrdProp(e.Instance, e.Prop, v);
                }
              });
}
bool TSetElementProperty::AllEqual() {
  // XOR leaves the differing bits and the shift picks this element's. Sets 5 and 7 are equal for
  // element 0 but not for element 1.
  for (int i = 1; i < PropCount(); ++i)
    if (((GetOrdValueAt(i) ^ GetOrdValue()) >> FElement) & 1) return false;
  return true;
}

// --- Int64, floats, strings

bool TInt64Property::AllEqual() {
  for (int i = 1; i < PropCount(); ++i)
    if (GetInt64ValueAt(i) != GetInt64Value()) return false;
  return true;
}
std::string TInt64Property::GetValue() { return std::to_string(GetInt64Value()); }
void TInt64Property::SetValue(const std::string& value) { SetInt64Value(ParseInteger(value)); }

bool TFloatProperty::AllEqual() {
  // NaN compares unequal to itself, so several objects that hold NaN do not count as equal.
  for (int i = 1; i < PropCount(); ++i)
    if (GetFloatValueAt(i) != GetFloatValue()) return false;
  return true;
}
std::string TFloatProperty::GetValue() {
  return GetPropValueText(GetComponent(0), GetPropInfo()->Name);
}
void TFloatProperty::SetValue(const std::string& value) {
  const long double v = ParseFloat(value);
  const long double limit = FloatLimit(GetPropType());
  // Checked in long double, before the value is narrowed to the property's type: 1e39 is refused
  // for a single but accepted for a double.
  if (v > limit || v < -limit)
    throw EPropertyError(Format("Value must be between %g and %g", {-limit, limit}));
  SetFloatValue(v);
}

TPropertyAttributes TStringProperty::GetAttributes() { return {paMultiSelect, paRevertable}; }
bool TStringProperty::AllEqual() {
  for (int i = 1; i < PropCount(); ++i)
    if (GetStrValueAt(i) != GetStrValue()) return false;
  return true;
}
std::string TStringProperty::GetValue() { return GetStrValue(); }
void TStringProperty::SetValue(const std::string& value) {
  // The editor works in UTF-8 and converts only for wide string properties. The text is not
  // trimmed, since blanks may be part of the value.
  if (GetPropType()->Kind == tkWString) SetWideStrValue(Utf8ToUtf16(value));
  else SetStrValue(value);
}

// Without paMultiSelect, since SetValue renames only the first component and one name cannot serve
// several in the same owner.
TPropertyAttributes TComponentNameProperty::GetAttributes() { return {paRevertable}; }
void TComponentNameProperty::SetValue(const std::string& value) {
  auto* c = dynamic_cast<TComponent*>(GetComponent(0));
  IDesigner* d = Designer();
  // A designer of another kind, or none, falls through to the plain SetName below, which renames
  // the component alone and has to report the change itself.
  if (auto* designer = dynamic_cast<TDesigner*>(d); designer && c) {
    // The root's name is its class's and its unit's too; a component's default-named handlers
    // follow its name.
    designer->RenameComponent(c, TrimText(value));
    return;
  }
  if (c) {
    c->SetName(TrimText(value));  // EComponentError keeps the old name
    Modified();
  }
}

// --- Objects

TPropertyAttributes TClassProperty::GetAttributes() { return {paMultiSelect, paSubProperties, paReadOnly}; }
std::string TClassProperty::GetValue() { return ObjectText(GetObjectValue()); }
void TClassProperty::GetProperties(const TGetPropProc& proc) { SubObjectProperties(*this, proc); }

TPropertyAttributes TComponentProperty::GetAttributes() {
  return {paMultiSelect, paValueList, paSortList, paRevertable};
}
std::string TComponentProperty::GetValue() {
  auto* c = dynamic_cast<TComponent*>(GetObjectValue());
  if (!c) return {};
  TComponent* root = Designer() ? Designer()->GetRoot() : nullptr;
  // A component of another design is shown with its owner's name, as in "DataModule2.Ticker1".
  // GetValues offers this form and SetValue resolves it.
  if (root && c != root && c->Owner() && c->Owner() != root) return c->Owner()->Name() + "." + c->Name();
  return c->Name();
}
void TComponentProperty::GetValues(const TGetStrProc& proc) {
  TComponent* root = Designer() ? Designer()->GetRoot() : nullptr;
  TClassRef want = GetPropType()->ClassType;
  if (!root) return;
  auto offer = [&](TComponent* r, const std::string& prefix) {
    for (int i = 0; i < r->ComponentCount(); ++i) {
      TComponent* c = r->Components(i);
      // Unnamed components are skipped because SetValue finds its target by name. Without a class
      // in the type information, every named component is offered.
      if (!c->Name().empty() && (!want || c->InheritsFrom(want))) proc(prefix + c->Name());
    }
  };
  offer(root, {});
  for (TDesigner* d : TDesigner::OpenDesigners())
    if (TComponent* other = d->GetRoot(); other && other != root && !other->Name().empty())
      offer(other, other->Name() + ".");
}
void TComponentProperty::SetValue(const std::string& value) {
  const std::string name = TrimText(value);
  // An empty text clears the reference, so it has to be handled before the lookup, where a name
  // that is not found is an error.
  if (name.empty()) {
    SetObjectValue(nullptr);
    return;
  }
  TComponent* c = nullptr;
  TDesigner* home = nullptr;
  if (const std::size_t dot = name.find('.'); dot == std::string::npos) {
    c = Designer() ? Designer()->GetComponent(name) : nullptr;
  } else {
    for (TDesigner* d : TDesigner::OpenDesigners())
      if (TComponent* r = d->GetRoot(); r && SameText(r->Name(), name.substr(0, dot)) && d != Designer()) {
        c = r->FindComponent(name.substr(dot + 1));
        home = d;
      }
  }
  TClassRef want = GetPropType()->ClassType;
  // The class is checked here because a name can be typed without being among those GetValues
  // offers.
  if (!c || (want && !c->InheritsFrom(want))) throw EPropertyError(SInvalidPropertyValue);
  SetObjectValue(c);
  // A reference into another design needs that unit's header in this one. It is added only after
  // the value was accepted, so a refused name leaves no include behind.
  if (home && Designer()) Designer()->AddUnit(home->Unit().UnitName() + ".h");
}
bool TComponentProperty::AllEqual() {
  for (int i = 1; i < PropCount(); ++i)
    if (GetObjectValueAt(i) != GetObjectValue()) return false;
  return true;
}

namespace {
TCollectionEditorHook& CollectionHook() {
  // Made at first use, so it can be set during start-up in whatever order, and never destroyed, so
  // it stays valid while the process shuts down.
  static auto* hook = new TCollectionEditorHook;
  return *hook;
}
}  // namespace

// Replaces the previous hook. An empty one brings back the plain behaviour of
// TCollectionProperty::Edit.
void SetCollectionEditorHook(TCollectionEditorHook hook) { CollectionHook() = std::move(hook); }

TPropertyAttributes TCollectionProperty::GetAttributes() { return {paDialog, paReadOnly}; }
void TCollectionProperty::Edit() {
  auto* collection = dynamic_cast<TCollection*>(GetObjectValue());
  if (!collection) return;
  if (CollectionHook()) {
    CollectionHook()(Designer(), GetComponent(0), collection, GetName());
    return;
  }
  if (!Designer()) return;
  TDesignerSelections items;
  // Without a hook, editing means selecting the collection's items in the designer; an empty
  // collection yields an empty selection.
  for (int i = 0; i < collection->Count(); ++i) items.Add(collection->Items(i));
  Designer()->SetSelections(items);
}
// Offers no sub-properties: the items are reached through Edit.
void TCollectionProperty::GetProperties(const TGetPropProc&) {}

TPropertyAttributes TDynArrayProperty::GetAttributes() { return {paReadOnly, paRevertable}; }
// Shows the type's name in brackets, or "(array)" when it has none, and never the elements.
std::string TDynArrayProperty::GetValue() {
  const TTypeInfo* t = GetPropType();
  return "(" + (t && !t->Name.empty() ? t->Name : std::string("array")) + ")";
}

std::string TVariantProperty::GetValue() {
  return GetPropValueText(GetComponent(0), GetPropInfo()->Name);
}
// The typed text is stored as a string, whatever the variant held before: typing 5 stores the text
// "5", not a number.
void TVariantProperty::SetValue(const std::string& value) { SetVarValue(Variant(value)); }

}  // namespace qx
