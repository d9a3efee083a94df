// The text form of published properties for the object inspector (GetPropValueText /
// SetPropValueText).
#include "Platform/Components.h"
#include "Platform/TypInfo.h"
#include "Platform/Variant.h"
#include "Platform/WideStrings.h"

#include <charconv>
#include <cstdio>


namespace qx {

using qx::internal::RaiseConvert;
using qx::internal::SameName;

namespace {

// Converts one published property, addressed by a dotted path, to text and back. Both directions
// find the root of the object they are given, let Resolve walk the path to the object that holds
// the property, then switch on the property's kind; the root serves only to name components and
// handlers. The parse and text helpers mirror each other, except that an object which is no plain
// component reference shows as a bracketed class name for display. Text that cannot be parsed ends
// in BadValue before a setter has run.
[[noreturn]] void BadValue(std::string_view text) {
  RaiseConvert("Invalid property value: '" + std::string(text) + "'");
}

// The result is a view into the caller's text and must not outlive it. Line breaks are kept, so
// the number parsers reject them.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The topmost owner of obj: the root whose components and handlers names refer to.
TComponent* LookupRoot(TObject* obj) {
  TComponent* c = dynamic_cast<TComponent*>(obj);
  // A persistent object that is no component is followed up its GetOwner chain to the first
  // component. With none above it the result is null, which callers must allow for.
  for (auto* p = dynamic_cast<TPersistent*>(obj); !c && p; p = p->GetOwner())
    c = dynamic_cast<TComponent*>(p);
  while (c && c->Owner()) c = c->Owner();
  return c;
}

// Walks all but the last segment of path through object-valued properties; gives the object and
// the last segment's property.
std::pair<TObject*, const TPropInfo*> Resolve(TObject* obj, std::string_view path) {
  for (;;) {
    std::size_t dot = path.find('.');
    // With no dot left, substr(0, npos) is the whole path. "Font.Size" looks up Font, moves obj to
    // that object, then looks up Size there.
    const TPropInfo* p = FindPropInfo(obj, path.substr(0, dot));
    if (dot == std::string_view::npos) return {obj, p};
    if (p->Kind() != tkClass) throw EPropertyError("Invalid property path: " + std::string(path));
    obj = GetObjectProp(obj, p);
    // A null object in mid-path has no properties to search, so the path fails here.
    if (!obj) throw EPropertyError("Invalid property path: " + std::string(path));
    path.remove_prefix(dot + 1);
  }
}

// Takes an optional sign, then decimal digits, or hex digits after $ or 0x: "-$10" gives -16. The
// magnitude is read unsigned because that of INT64_MIN does not fit a signed value.
std::int64_t ParseInt(std::string_view text) {
  std::string_view t = Trimmed(text);
  bool neg = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (!t.empty() && t.front() == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  // from_chars stops at the first character it cannot use, so the end test rejects "12a". It takes
  // no sign for an unsigned value, so "--5" fails too.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) BadValue(text);
  // Unsigned hex may fill all 64 bits and wraps: $FFFFFFFFFFFFFFFF gives -1. Decimal has no such
  // licence.
  if (!neg && base == 10 && v > static_cast<std::uint64_t>(INT64_MAX)) BadValue(text);
  if (neg && v > static_cast<std::uint64_t>(INT64_MAX) + 1) BadValue(text);
  // Subtracting unsigned avoids the signed overflow of negating INT64_MIN.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

std::string FloatText(long double v, TFloatType ft) {
  char buf[64];
  std::to_chars_result r{};
  switch (ft) {
    // Plain to_chars gives the shortest text that reads back as the same value of its type.
    // Narrowing first keeps a single 0.1 as "0.1" instead of showing digits beyond its precision.
    case ftSingle: r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v)); break;
    case ftDouble: case ftComp: r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v)); break;
    case ftCurr: {
      // Four fixed decimals, then trailing zeros and a bare point are cut: 12.5 goes from
      // "12.5000" to "12.5", 100 from "100.0000" to "100". The point stops the loop before it
      // reaches zeros of the whole part.
      int n = std::snprintf(buf, sizeof buf, "%.4Lf", v);
      std::string s(buf, static_cast<std::size_t>(n));
      // snprintf follows the C locale, which may print a comma, while ParseFloat reads only a
      // point.
      for (char& c : s)
        if (c == ',') c = '.';
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
      return s;
    }
    case ftExtended: r = std::to_chars(buf, buf + sizeof buf, v); break;
  }
  return std::string(buf, r.ptr);
}

long double ParseFloat(std::string_view text) {
  std::string_view t = Trimmed(text);
  // from_chars accepts a leading minus but not a plus.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  long double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) BadValue(text);
  return v;
}

std::string CharText(std::int64_t v, bool wide) {
  // A space is left out on purpose of the range: it shows as "#32", which can be seen.
  if (v > 32 && v < 127) return std::string(1, static_cast<char>(v));
  if (wide && v >= 160) return WideToUTF8(std::u16string(1, static_cast<char16_t>(v)));
  // Appended rather than "#" + ...: g++ 12 reports that form as an overlapping copy.
  std::string text = "#";
  text += std::to_string(v);
  return text;
}

// The text is not trimmed, since a single space is a valid character. A lone "#" has size 1 and
// stands for itself, while "#65" gives 65.
std::int64_t ParseChar(std::string_view text, bool wide) {
  if (text.size() > 1 && text.front() == '#') return ParseInt(text.substr(1));
  if (text.size() == 1) return static_cast<unsigned char>(text.front());
  if (wide) {
    // One wide character may take several UTF-8 bytes, so the count is made in UTF-16 units. A
    // character that needs a surrogate pair gives two units and is refused.
    std::u16string w = UTF8ToWide(text);
    if (w.size() == 1) return w.front();
  }
  BadValue(text);
}

std::string ReferenceText(TObject* value, TComponent* root) {
  if (!value) return {};
  auto* c = dynamic_cast<TComponent*>(value);
  if (!c || c->ComponentStyle().Contains(csSubComponent)) {
    std::string text = "(";
    text += value->ClassName();
    text += ')';
    return text;
  }
  TComponent* itsRoot = LookupRoot(c);
  // Names inside the same root need no qualifier, nor does a root itself. Others become
  // "Root.Name", the form FindReference splits at the dot.
  if (itsRoot == root || itsRoot == c) return c->Name();
  return itsRoot->Name() + "." + c->Name();
}

TComponent* FindReference(std::string_view text, TComponent* root) {
  std::size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    std::string_view rootName = text.substr(0, dot);
    // The object's own root is tried first, so it wins over a global component of the same name.
    TComponent* r = root && SameName(root->Name(), rootName) ? root : FindGlobalComponent(rootName);
    return r ? r->FindComponent(text.substr(dot + 1)) : nullptr;
  }
  if (root) {
    if (TComponent* c = root->FindComponent(text)) return c;
    if (SameName(root->Name(), text)) return root;
  }
  return FindGlobalComponent(text);
}

}  // namespace

std::string GetPropValueText(TObject* obj, std::string_view path) {
  // The root comes from the starting object, before the path leads into nested ones, so names stay
  // relative to it.
  TComponent* root = LookupRoot(obj);
  auto [target, p] = Resolve(obj, path);
  switch (p->Kind()) {
    case tkInteger: return std::to_string(GetOrdProp(target, p));
    case tkInt64: return std::to_string(GetInt64Prop(target, p));
    case tkChar: return CharText(GetOrdProp(target, p), false);
    case tkWChar: return CharText(GetOrdProp(target, p), true);
    case tkEnumeration: return GetEnumName(p->PropType, GetOrdProp(target, p));
    case tkSet: return SetToString(p->PropType, GetOrdProp(target, p));
    case tkFloat: return FloatText(GetFloatProp(target, p), p->PropType->FloatType);
    case tkLString: case tkWString: return GetStrProp(target, p);
    case tkClass: return ReferenceText(GetObjectProp(target, p), root);
    case tkMethod: return MethodName(root, GetMethodProp(target, p));
    case tkVariant: return GetVariantProp(target, p).AsString();
    default: throw EPropertyConvertError("Property " + p->Name + " has no text form");
  }
}

void SetPropValueText(TObject* obj, std::string_view path, std::string_view text) {
  TComponent* root = LookupRoot(obj);
  auto [target, p] = Resolve(obj, path);
  switch (p->Kind()) {
    case tkInteger: SetOrdProp(target, p, ParseInt(text)); return;
    case tkInt64: SetInt64Prop(target, p, ParseInt(text)); return;
    case tkChar: SetOrdProp(target, p, ParseChar(text, false)); return;
    case tkWChar: SetOrdProp(target, p, ParseChar(text, true)); return;
    case tkEnumeration: {
      std::int64_t v = GetEnumValue(p->PropType, Trimmed(text));
      // A negative result means the name is not in the enumeration.
      if (v < 0) BadValue(text);
      SetOrdProp(target, p, v);
      return;
    }
    case tkSet: SetOrdProp(target, p, StringToSet(p->PropType, text)); return;
    case tkFloat: SetFloatProp(target, p, ParseFloat(text)); return;
    // Strings are stored as typed, with their outer spaces.
    case tkLString: case tkWString: SetStrProp(target, p, std::string(text)); return;
    case tkClass: {
      std::string_view t = Trimmed(text);
      // Empty text clears the reference and must be caught before the lookup, which would treat it
      // as a name.
      if (t.empty()) {
        SetObjectProp(target, p, nullptr);
        return;
      }
      TComponent* c = FindReference(t, root);
      if (!c) BadValue(text);
      SetObjectProp(target, p, c);
      return;
    }
    case tkMethod: {
      std::string_view t = Trimmed(text);
      if (t.empty()) {
        SetMethodProp(target, p, TClosure());
        return;
      }
      if (!qx::internal::IsValidComponentName(t)) BadValue(text);
      TClosure c = root ? FindMethodClosure(root, t) : TClosure();
      // A form being designed may name a handler that has no code yet.
      if (!c.IsAssigned() && root && root->ComponentState().Contains(csDesigning))
        c = TClosure::NameOnly(t);
      if (!c.IsAssigned()) BadValue(text);
      SetMethodProp(target, p, c);
      return;
    }
    case tkVariant: SetVariantProp(target, p, Variant(std::string(text))); return;
    default: throw EPropertyConvertError("Property " + p->Name + " has no text form");
  }
}

}  // namespace qx
