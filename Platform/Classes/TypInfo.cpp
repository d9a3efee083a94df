// Type info objects, the published-property tables and typed property access.
//
// Type info objects and tables are made once and never freed: they are identities that any code
// may hold until the process ends, unit shut-down code included.
#include "Platform/TypInfo.h"

#include "Platform/Components.h"
#include "Platform/Currency.h"
#include "Platform/Variant.h"
#include "Platform/WideStrings.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <mutex>
#include <unordered_map>


namespace qx {

namespace internal {
namespace {

// The caller fills in the remaining fields before handing the object out as const; nobody frees
// it.
TTypeInfo* NewInfo(TTypeKind kind, std::string name) {
  auto* t = new TTypeInfo;
  t->Kind = kind;
  t->Name = std::move(name);
  return t;
}

// Picks the first type that holds lo..hi, trying the signed one before the unsigned one at each
// size: 0..100 gives otSByte, 0..200 otUByte and -1..200 otSWord. Whatever fits none of the tests
// ends as otULong.
TOrdType OrdTypeFor(std::int64_t lo, std::int64_t hi) {
  if (lo >= -128 && hi <= 127) return otSByte;
  if (lo >= 0 && hi <= 255) return otUByte;
  if (lo >= -32768 && hi <= 32767) return otSWord;
  if (lo >= 0 && hi <= 65535) return otUWord;
  if (lo >= INT32_MIN && hi <= INT32_MAX) return otSLong;
  return otULong;
}

// The static belongs to T, not to the name, so each T has one info object and the name passed on
// the first call stays.
template <class T>
const TTypeInfo* IntegerInfo(const char* name) {
  static const TTypeInfo* info = [name] {
    constexpr bool wide = sizeof(T) == 8;
    TTypeInfo* t = NewInfo(wide ? tkInt64 : tkInteger, name);
    t->MinValue = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    // MaxValue is signed, so the unsigned 64-bit types are capped at the largest std::int64_t.
    t->MaxValue = std::is_same_v<T, std::uint64_t> || std::is_same_v<T, unsigned long>
                      ? std::numeric_limits<std::int64_t>::max()
                      : static_cast<std::int64_t>(std::numeric_limits<T>::max());
    t->OrdType = OrdTypeFor(t->MinValue, t->MaxValue);
    return t;
  }();
  return info;
}

// Makes a new object on every call. A caller that needs one identity per type must keep the
// result, as the static locals below do.
const TTypeInfo* FloatInfo(const char* name, TFloatType ft) {
  TTypeInfo* t = NewInfo(tkFloat, name);
  t->FloatType = ft;
  return t;
}

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

// Never returns; callers count on that and carry on as if the value were valid.
void RaiseConvert(const std::string& message) { throw EPropertyConvertError(message); }

// The position in the comma-separated list is the ordinal value: "False, True" gives 0 and 1 and a
// MaxValue of 1. Blanks around names are dropped, and a comma at the very end adds no name.
const TTypeInfo* MakeEnumInfo(const char* name, const char* names) {
  TTypeInfo* t = NewInfo(tkEnumeration, name);
  std::string_view all(names);
  while (!all.empty()) {
    std::size_t comma = all.find(',');
    t->Names.push_back(Trim(all.substr(0, comma)));
    all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
  }
  t->MinValue = 0;
  t->MaxValue = static_cast<std::int64_t>(t->Names.size()) - 1;
  t->OrdType = OrdTypeFor(t->MinValue, t->MaxValue);
  return t;
}

const TTypeInfo* MakeSubrangeInfo(const char* name, TTypeKind kind, std::int64_t lo, std::int64_t hi) {
  TTypeInfo* t = NewInfo(kind, name);
  t->MinValue = lo;
  t->MaxValue = hi;
  t->OrdType = OrdTypeFor(lo, hi);
  return t;
}

const TTypeInfo* MakeFloatInfo(const char* name, TFloatType ft) { return FloatInfo(name, ft); }

// The storage size follows from the highest element: a MaxValue of 4 fits a byte, 9 needs a word.
// MinValue and MaxValue of the set itself are not filled in; CheckRange works from CompType.
const TTypeInfo* MakeSetInfo(const TTypeInfo* comp) {
  TTypeInfo* t = NewInfo(tkSet, "set of " + comp->Name);
  t->CompType = comp;
  t->OrdType = comp->MaxValue < 8 ? otUByte : comp->MaxValue < 16 ? otUWord : otULong;
  return t;
}

const TTypeInfo* MakeClassInfo(TClassRef cls) {
  TTypeInfo* t = NewInfo(tkClass, cls->ClassName());
  t->ClassType = cls;
  return t;
}

// Without event info the name falls back to "TEvent". Keeping the address of the signature is
// sound because type_info objects last until the program ends. SetMethodProp compares handlers
// against it.
const TTypeInfo* MakeMethodInfo(const TEventTypeInfo* ev, const std::type_info& signature) {
  TTypeInfo* t = NewInfo(tkMethod, ev ? ev->Name : "TEvent");
  t->EventType = ev;
  t->Signature = &signature;
  return t;
}

// A null name gives a derived one, such as "array of Integer".
const TTypeInfo* MakeDynArrayInfo(const TTypeInfo* element, const char* name) {
  TTypeInfo* t = NewInfo(tkDynArray, name ? std::string(name) : "array of " + element->Name);
  t->ElementType = element;
  return t;
}

const TTypeInfo* VariantTypeInfo() noexcept {
  static const TTypeInfo* info = NewInfo(tkVariant, "Variant");
  return info;
}

// Must be the same object as BooleanTypeInfo, since IsBooleanType compares addresses.
const TTypeInfo* TTypeInfoOf<bool>::Get() noexcept { return BooleanTypeInfo(); }
// The range is 0..255 whether or not plain char is signed on the platform.
const TTypeInfo* TTypeInfoOf<char>::Get() noexcept {
  static const TTypeInfo* info = MakeSubrangeInfo("Char", tkChar, 0, 255);
  return info;
}
const TTypeInfo* TTypeInfoOf<char16_t>::Get() noexcept {
  static const TTypeInfo* info = MakeSubrangeInfo("WideChar", tkWChar, 0, 65535);
  return info;
}
const TTypeInfo* TTypeInfoOf<signed char>::Get() noexcept { return IntegerInfo<signed char>("ShortInt"); }
const TTypeInfo* TTypeInfoOf<unsigned char>::Get() noexcept { return IntegerInfo<unsigned char>("Byte"); }
const TTypeInfo* TTypeInfoOf<short>::Get() noexcept { return IntegerInfo<short>("SmallInt"); }
const TTypeInfo* TTypeInfoOf<unsigned short>::Get() noexcept { return IntegerInfo<unsigned short>("Word"); }
const TTypeInfo* TTypeInfoOf<int>::Get() noexcept { return IntegerInfo<int>("Integer"); }
const TTypeInfo* TTypeInfoOf<unsigned int>::Get() noexcept { return IntegerInfo<unsigned int>("Cardinal"); }
// Goes through the long long instantiation on purpose of identity: long and long long share one
// info object, and a comparison by address treats them as the same type. The unsigned pair does
// likewise.
const TTypeInfo* TTypeInfoOf<long>::Get() noexcept { return IntegerInfo<long long>("Int64"); }
const TTypeInfo* TTypeInfoOf<unsigned long>::Get() noexcept { return IntegerInfo<unsigned long long>("UInt64"); }
const TTypeInfo* TTypeInfoOf<long long>::Get() noexcept { return IntegerInfo<long long>("Int64"); }
const TTypeInfo* TTypeInfoOf<unsigned long long>::Get() noexcept {
  return IntegerInfo<unsigned long long>("UInt64");
}
const TTypeInfo* TTypeInfoOf<float>::Get() noexcept {
  static const TTypeInfo* info = FloatInfo("Single", ftSingle);
  return info;
}
const TTypeInfo* TTypeInfoOf<double>::Get() noexcept {
  static const TTypeInfo* info = FloatInfo("Double", ftDouble);
  return info;
}
const TTypeInfo* TTypeInfoOf<long double>::Get() noexcept {
  static const TTypeInfo* info = FloatInfo("Extended", ftExtended);
  return info;
}
const TTypeInfo* TTypeInfoOf<Currency>::Get() noexcept {
  static const TTypeInfo* info = FloatInfo("Currency", ftCurr);
  return info;
}
const TTypeInfo* TTypeInfoOf<std::string>::Get() noexcept {
  static const TTypeInfo* info = NewInfo(tkLString, "string");
  return info;
}
const TTypeInfo* TTypeInfoOf<std::u16string>::Get() noexcept {
  static const TTypeInfo* info = NewInfo(tkWString, "WideString");
  return info;
}

// ---------------------------------------------------------------------------------------------
// Tables

TPublishedRegistration::TPublishedRegistration(TClassRef cls, void (*build)(TPublishedTable&)) {
  // Only the builder is recorded here; the properties are filled in when OwnTable first needs
  // them. The release store pairs with the acquire load there, so a reader that sees the pointer
  // also sees Class and Build.
  auto* t = new TPublishedTable;
  t->Class = cls;
  t->Build = build;
  cls->FPublished.store(t, std::memory_order_release);
}

// Covers only what the class itself registered, without its ancestors, and is null when it
// registered nothing.
const TPublishedTable* OwnTable(TClassRef cls) {
  auto* t = static_cast<TPublishedTable*>(
      const_cast<void*>(cls->FPublished.load(std::memory_order_acquire)));
  if (!t) return nullptr;
  // Threads arriving together wait until the table is complete. If Build throws, the once flag
  // stays open and the next call runs it again.
  std::call_once(t->Once, [t] { t->Build(*t); });
  return t;
}

namespace {

// Lock guards the map, not the lists, which do not change once they are in it. The map holds
// pointers so that a rehash leaves the lists where they are, as GetPropList hands out references
// to them.
struct TListCache {
  std::mutex Lock;
  std::unordered_map<TClassRef, TPropList*> Lists;
};

TListCache& Cache() {
  static TListCache* c = new TListCache;
  return *c;
}

// Starts from a copy of the parent's list. A property of the same name replaces the inherited
// entry in place, and a new one goes to the end: a parent with Left, Top and a class publishing
// Top, Width give Left, the class's own Top, Width.
TPropList* BuildList(TClassRef cls) {
  auto* list = cls->ClassParent() ? new TPropList(GetPropList(cls->ClassParent())) : new TPropList;
  if (const TPublishedTable* t = OwnTable(cls)) {
    for (const auto& p : t->Props) {
      auto same = std::find_if(list->begin(), list->end(),
                               [&](const TPropInfo* q) { return SameName(q->Name, p->Name); });
      if (same != list->end())
        *same = p.get();
      else
        list->push_back(p.get());
    }
  }
  return list;
}

}  // namespace

// The predicate runs under the cache lock, so it must not call GetPropList, which takes the same
// non-recursive mutex. References to a dropped list are dangling afterwards. A descendant has its
// own copy, which stays unless the predicate accepts that class too.
void ForgetPropListsOf(const std::function<bool(TClassRef)>& gone) {
  TListCache& c = Cache();
  std::lock_guard g(c.Lock);
  for (auto it = c.Lists.begin(); it != c.Lists.end();) {
    if (gone(it->first)) {
      delete it->second;
      it = c.Lists.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace internal

using namespace qx::internal;

const TTypeInfo* BooleanTypeInfo() noexcept {
  static const TTypeInfo* info = MakeEnumInfo("Boolean", "False, True");
  return info;
}

// Compares identity, so another enumeration with the names False and True is not a Boolean.
bool IsBooleanType(const TTypeInfo* info) noexcept { return info == BooleanTypeInfo(); }

// The reference stays valid after the lock is released, until ForgetPropListsOf drops the class. A
// null class gives a shared empty list.
const TPropList& GetPropList(TClassRef cls) {
  static const TPropList empty;
  if (!cls) return empty;
  TListCache& c = Cache();
  {
    std::lock_guard g(c.Lock);
    auto it = c.Lists.find(cls);
    if (it != c.Lists.end()) return *it->second;
  }
  // Built outside the lock (it recurses into the ancestors); a racing builder's list is dropped.
  TPropList* list = BuildList(cls);
  std::lock_guard g(c.Lock);
  // emplace leaves an existing entry alone, so after a race all callers get the list that went in
  // first.
  auto [it, inserted] = c.Lists.emplace(cls, list);
  if (!inserted) delete list;
  return *it->second;
}

const TPropList& GetPropList(const TObject* obj) {
  static const TPropList empty;
  return obj ? GetPropList(obj->ClassType()) : empty;
}

// A redeclared property needs no special care here, because BuildList keeps a single entry per
// name.
const TPropInfo* GetPropInfo(TClassRef cls, std::string_view name) {
  for (const TPropInfo* p : GetPropList(cls))
    if (SameName(p->Name, name)) return p;
  return nullptr;
}

const TPropInfo* GetPropInfo(const TObject* obj, std::string_view name) {
  return obj ? GetPropInfo(obj->ClassType(), name) : nullptr;
}

// Never returns null: a null object and an unknown name both end in the exception.
const TPropInfo* FindPropInfo(const TObject* obj, std::string_view name) {
  if (const TPropInfo* p = GetPropInfo(obj, name)) return p;
  throw EPropertyError("Unknown property: '" + std::string(name) + "'");
}

// ---------------------------------------------------------------------------------------------
// Typed access

namespace {

// tkInt64 is left out, so GetOrdProp and SetOrdProp refuse 64-bit properties; the Int64 accessors
// take both sorts.
bool IsOrdinalKind(TTypeKind k) {
  return k == tkInteger || k == tkChar || k == tkWChar || k == tkEnumeration || k == tkSet;
}

// Call this before Read or Write. The condition is evaluated before the call, so callers have to
// guard it against a null prop themselves; the null is then reported here.
void CheckKind(const TPropInfo* prop, bool ok) {
  if (!prop) throw EPropertyError("Unknown property");
  if (!ok) RaiseConvert("Invalid property type: " + prop->Name + " is of type " + prop->PropType->Name);
}

// GetProc writes through an untyped pointer, so T must be the exact carrier type of the kind:
// std::int64_t for ordinals and 64-bit integers, long double for every float type. A wrong T would
// corrupt the stack, not fail to compile.
template <class T>
T Read(TObject* obj, const TPropInfo* prop) {
  T v{};
  prop->GetProc(obj, &v);
  return v;
}

// A property without a SetProc is read-only. T is deduced from the argument, so the argument must
// already have the carrier type that Read uses for the kind.
template <class T>
void Write(TObject* obj, const TPropInfo* prop, const T& v) {
  if (!prop->SetProc) throw EPropertyError("Property " + prop->Name + " is read-only");
  prop->SetProc(obj, &v);
}

void CheckRange(const TPropInfo* prop, std::int64_t v) {
  const TTypeInfo* t = prop->PropType;
  if (t->Kind == tkSet) {
    // With a highest element of 4, n is 5 and the mask is 31, so a value of 32 is refused. A full
    // 64 elements get their own case because shifting a 64-bit value by 64 is undefined.
    std::int64_t n = t->CompType->MaxValue + 1;
    std::uint64_t allowed = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    if (static_cast<std::uint64_t>(v) & ~allowed) RaiseConvert("Invalid property value");
    return;
  }
  // Writing 300 to a Byte property fails with "300 is not within the valid range of 0..255".
  if (v < t->MinValue || v > t->MaxValue)
    RaiseConvert(std::to_string(v) + " is not within the valid range of " + std::to_string(t->MinValue) +
                 ".." + std::to_string(t->MaxValue));
}

}  // namespace

// A set comes back as a bit mask, with element i in bit i.
std::int64_t GetOrdProp(TObject* obj, const TPropInfo* prop) {
  CheckKind(prop, IsOrdinalKind(prop ? prop->Kind() : tkUnknown));
  return Read<std::int64_t>(obj, prop);
}

// Kind and range are checked before the setter runs, so a refused value leaves the property as it
// was.
void SetOrdProp(TObject* obj, const TPropInfo* prop, std::int64_t value) {
  CheckKind(prop, IsOrdinalKind(prop ? prop->Kind() : tkUnknown));
  CheckRange(prop, value);
  Write(obj, prop, value);
}

std::int64_t GetInt64Prop(TObject* obj, const TPropInfo* prop) {
  CheckKind(prop, prop && (prop->Kind() == tkInt64 || IsOrdinalKind(prop->Kind())));
  return Read<std::int64_t>(obj, prop);
}

void SetInt64Prop(TObject* obj, const TPropInfo* prop, std::int64_t value) {
  CheckKind(prop, prop && (prop->Kind() == tkInt64 || IsOrdinalKind(prop->Kind())));
  // 64-bit properties skip the range check: a UInt64 above the signed maximum arrives here as a
  // negative number and would fail against 0..MaxValue.
  if (prop->Kind() != tkInt64) CheckRange(prop, value);
  Write(obj, prop, value);
}

long double GetFloatProp(TObject* obj, const TPropInfo* prop) {
  CheckKind(prop, prop && prop->Kind() == tkFloat);
  return Read<long double>(obj, prop);
}

void SetFloatProp(TObject* obj, const TPropInfo* prop, long double value) {
  CheckKind(prop, prop && prop->Kind() == tkFloat);
  Write(obj, prop, value);
}

// Either string accessor works on either string kind. The value is read in the property's own type
// first and converted afterwards, with UTF-8 as the narrow form.
std::string GetStrProp(TObject* obj, const TPropInfo* prop) {
  CheckKind(prop, prop && (prop->Kind() == tkLString || prop->Kind() == tkWString));
  if (prop->Kind() == tkWString) return WideToUTF8(Read<std::u16string>(obj, prop));
  return Read<std::string>(obj, prop);
}

void SetStrProp(TObject* obj, const TPropInfo* prop, const std::string& value) {
  CheckKind(prop, prop && (prop->Kind() == tkLString || prop->Kind() == tkWString));
  if (prop->Kind() == tkWString)
    Write(obj, prop, UTF8ToWide(value));
  else
    Write(obj, prop, value);
}

std::u16string GetWideStrProp(TObject* obj, const TPropInfo* prop) {
  CheckKind(prop, prop && (prop->Kind() == tkLString || prop->Kind() == tkWString));
  if (prop->Kind() == tkLString) return UTF8ToWide(Read<std::string>(obj, prop));
  return Read<std::u16string>(obj, prop);
}

// The conversion has to come before Write, which passes the setter a pointer to exactly the type
// it is given.
void SetWideStrProp(TObject* obj, const TPropInfo* prop, const std::u16string& value) {
  CheckKind(prop, prop && (prop->Kind() == tkLString || prop->Kind() == tkWString));
  if (prop->Kind() == tkLString)
    Write(obj, prop, WideToUTF8(value));
  else
    Write(obj, prop, value);
}

TObject* GetObjectProp(TObject* obj, const TPropInfo* prop) {
  CheckKind(prop, prop && prop->Kind() == tkClass);
  return Read<TObject*>(obj, prop);
}

void SetObjectProp(TObject* obj, const TPropInfo* prop, TObject* value) {
  CheckKind(prop, prop && prop->Kind() == tkClass);
  // Null is accepted for any class type; an object must be of the property's class or a
  // descendant.
  if (value && !value->InheritsFrom(prop->PropType->ClassType))
    RaiseConvert("Invalid property value: a " + value->ClassName() + " is not a " +
                 prop->PropType->ClassType->ClassName());
  Write(obj, prop, value);
}

TClosure GetMethodProp(TObject* obj, const TPropInfo* prop) {
  CheckKind(prop, prop && prop->Kind() == tkMethod);
  return Read<TClosure>(obj, prop);
}

void SetMethodProp(TObject* obj, const TPropInfo* prop, const TClosure& value) {
  CheckKind(prop, prop && prop->Kind() == tkMethod);
  // A closure without a signature passes unchecked. The type_info objects are compared by value,
  // because one type may have more than one such object.
  if (value.Signature() && *value.Signature() != *prop->PropType->Signature)
    RaiseConvert("Invalid property value: the handler does not fit " + prop->PropType->Name);
  Write(obj, prop, value);
}

Variant GetVariantProp(TObject* obj, const TPropInfo* prop) {
  CheckKind(prop, prop && prop->Kind() == tkVariant);
  return Read<Variant>(obj, prop);
}

void SetVariantProp(TObject* obj, const TPropInfo* prop, const Variant& value) {
  CheckKind(prop, prop && prop->Kind() == tkVariant);
  Write(obj, prop, value);
}

// ---------------------------------------------------------------------------------------------
// Enumerations and sets

std::string GetEnumName(const TTypeInfo* info, std::int64_t value) {
  // A value out of range gives an empty string, not an exception. Types without names, such as
  // integers, always end here.
  if (!info || value < 0 || value >= static_cast<std::int64_t>(info->Names.size())) return {};
  return info->Names[static_cast<std::size_t>(value)];
}

// Returns -1 when nothing matches, and the first position when a name occurs twice.
std::int64_t GetEnumValue(const TTypeInfo* info, std::string_view name) {
  if (!info) return -1;
  for (std::size_t i = 0; i < info->Names.size(); ++i)
    if (SameName(info->Names[i], name)) return static_cast<std::int64_t>(i);
  return -1;
}

// Takes the set type or its element type. Value 5 has bits 0 and 2 set and gives the first and
// third names, as in "[A,C]". Bits above the highest element are passed over.
std::string SetToString(const TTypeInfo* setInfo, std::int64_t value, bool brackets) {
  const TTypeInfo* comp = setInfo->Kind == tkSet ? setInfo->CompType : setInfo;
  std::string s;
  for (std::int64_t i = 0; i <= comp->MaxValue && i < 64; ++i) {
    if (!(static_cast<std::uint64_t>(value) & (std::uint64_t{1} << i))) continue;
    if (!s.empty()) s += ',';
    s += GetEnumName(comp, i);
  }
  return brackets ? "[" + s + "]" : s;
}

// The reverse of SetToString: "[A, C]" gives 1 | 4 = 5. The brackets may be missing, empty text or
// "[]" gives 0, and a repeated name changes nothing.
std::int64_t StringToSet(const TTypeInfo* setInfo, std::string_view text) {
  const TTypeInfo* comp = setInfo->Kind == tkSet ? setInfo->CompType : setInfo;
  std::string t = Trim(text);
  std::string_view body(t);
  if (!body.empty() && body.front() == '[') {
    if (body.size() < 2 || body.back() != ']') RaiseConvert("Invalid property value");
    body = body.substr(1, body.size() - 2);
  }
  std::uint64_t bits = 0;
  while (!body.empty()) {
    std::size_t comma = body.find(',');
    std::string name = Trim(body.substr(0, comma));
    body = comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1);
    std::int64_t v = GetEnumValue(comp, name);
    // An unknown name arrives as -1; the upper bound keeps the shift below within 64 bits.
    if (v < 0 || v >= 64) RaiseConvert("Invalid property value: " + name);
    bits |= std::uint64_t{1} << v;
  }
  return static_cast<std::int64_t>(bits);
}

std::string GetEnumProp(TObject* obj, std::string_view name) {
  const TPropInfo* p = FindPropInfo(obj, name);
  return GetEnumName(p->PropType, GetOrdProp(obj, p));
}

void SetEnumProp(TObject* obj, std::string_view name, std::string_view value) {
  const TPropInfo* p = FindPropInfo(obj, name);
  std::int64_t v = GetEnumValue(p->PropType, Trim(value));
  // The message quotes the text as given, blanks included, though the lookup used the trimmed
  // form.
  if (v < 0) RaiseConvert("Invalid property value: " + std::string(value));
  SetOrdProp(obj, p, v);
}

std::string GetSetProp(TObject* obj, std::string_view name, bool brackets) {
  const TPropInfo* p = FindPropInfo(obj, name);
  return SetToString(p->PropType, GetOrdProp(obj, p), brackets);
}

void SetSetProp(TObject* obj, std::string_view name, std::string_view value) {
  const TPropInfo* p = FindPropInfo(obj, name);
  // Checked before parsing because StringToSet also takes an element type, and would turn the text
  // into a mask for a plain enumeration.
  CheckKind(p, p->Kind() == tkSet);
  SetOrdProp(obj, p, StringToSet(p->PropType, value));
}

// ---------------------------------------------------------------------------------------------
// Stored and default rules

bool IsStoredProp(TObject* obj, const TPropInfo* prop) {
  switch (prop->Stored) {
    case srAlways: return true;
    case srNever: return false;
    case srFunction: return prop->StoredProc(obj);
  }
  // A Stored value that matches no case counts as stored, so the property is kept, not silently
  // lost.
  return true;
}

bool IsDefaultPropValue(TObject* obj, const TPropInfo* prop) {
  switch (prop->Kind()) {
    case tkInteger: case tkChar: case tkWChar: case tkEnumeration: case tkSet:
      // An ordinal is at its default only if one was declared; without it even 0 counts as a real
      // value. The kinds below need no declaration: their default is zero, empty, null or
      // unassigned.
      return prop->HasDefault() && Read<std::int64_t>(obj, prop) == prop->Default;
    case tkInt64: return Read<std::int64_t>(obj, prop) == 0;
    case tkFloat: return Read<long double>(obj, prop) == 0;
    case tkLString: return Read<std::string>(obj, prop).empty();
    case tkWString: return Read<std::u16string>(obj, prop).empty();
    case tkClass: return Read<TObject*>(obj, prop) == nullptr;
    case tkMethod: return !Read<TClosure>(obj, prop).IsAssigned();
    case tkVariant: return VarIsEmpty(Read<Variant>(obj, prop));
    // Kinds without a rule, dynamic arrays among them, are never taken to be at their default.
    default: return false;
  }
}

}  // namespace qx
