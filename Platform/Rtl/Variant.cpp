/*
 * Implements a tagged value: FType says which member of the shared storage is live, and copying,
 * moving and clearing all follow that tag. Numeric conversions go through ReadNumber, which
 * reduces the value to a signed, unsigned or floating number; the As methods then round and
 * range-check it. AsType builds on those methods to produce a variant of another type. Comparison
 * replaces an empty side by a matching zero value and then compares as strings, booleans or
 * numbers. The comparison operators deal with Null before they call CompareValues.
 */
#include "Platform/Variant.h"

#include "Platform/WideStrings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>


namespace qx {

namespace {
// Values of these kinds are kept widened to 64 bits in FInt, and those of the unsigned kinds in
// FUInt. Boolean and Currency belong to neither group because their stored form needs its own
// reading.
bool IsSignedKind(TVarType t) {
  return t == varShortInt || t == varSmallint || t == varInteger || t == varInt64;
}
bool IsUnsignedKind(TVarType t) {
  return t == varByte || t == varWord || t == varLongWord || t == varUInt64;
}
bool IsFloatKind(TVarType t) { return t == varSingle || t == varDouble || t == varDate; }
bool IsStringKind(TVarType t) { return t == varString || t == varOleStr; }

[[noreturn]] void CastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(from) +
                              ") into type (" + VarTypeAsText(to) + ")");
}
[[noreturn]] void OverflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError("Overflow while converting variant of type (" + VarTypeAsText(from) +
                              ") into type (" + VarTypeAsText(to) + ")");
}
[[noreturn]] void InvalidOp() { throw EVariantInvalidOpError(std::string("Invalid variant operation")); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// The whole text must be a number, and from_chars takes no leading '+', so it is removed first.
// `out` can be written even when the result is false: "12.5" stores 12 and then fails because text
// is left over.
bool ParseInt(std::string_view s, std::int64_t& out) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

bool ParseFloat(std::string_view s, long double& out) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  // from_chars accepts "inf" and "nan", which are not numbers to a variant.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+'))
      return false;
  // A value outside the range of long double also fails here, so the caller reports a cast error
  // and not an overflow.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool EqualsIdent(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Round half to even, as the floating-point unit's default mode does.
long double RoundEven(long double v) { return std::nearbyint(v); }

// The general number text: up to `digits` significant digits, fixed notation unless the exponent
// is at least `digits` or the value is below 1E-5, trailing zeros dropped; exponents as "E-7", "E20".
std::string FloatText(long double v, int digits) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  if (v == 0) return "0";
  char buf[64];
  // One digit before the point plus digits - 1 after it gives exactly `digits` significant ones.
  // Rounding happens here, before the exponent is read, so 9999999.6 at 7 digits becomes
  // 1.000000e+07 and is printed as "1E7".
  std::snprintf(buf, sizeof buf, "%.*Le", digits - 1, v);
  std::string s(buf);
  std::size_t e = s.find('e');
  int exp = std::stoi(s.substr(e + 1));
  std::string mant = s.substr(0, e);
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string ds;  // significant digits
  for (char c : mant)
    if (c != '.') ds += c;
  while (ds.size() > 1 && ds.back() == '0') ds.pop_back();
  std::string out = neg ? "-" : "";
  if (exp >= digits || exp < -5) {
    out += ds[0];
    if (ds.size() > 1) out += '.' + ds.substr(1);
    out += 'E' + std::to_string(exp);
  } else if (exp < 0) {
    // For 0.00012 the exponent is -4 and the digits are "12", so three zeros go between the point
    // and the digits.
    out += "0." + std::string(-exp - 1, '0') + ds;
  } else {
    // Restores integer zeros dropped above: 1500 has digits "15" and exponent 3, so two zeros come
    // back. 12.5 has "125" and exponent 1, which splits into "12" and ".5".
    if (ds.size() <= static_cast<std::size_t>(exp)) ds.append(exp + 1 - ds.size(), '0');
    out += ds.substr(0, exp + 1);
    if (ds.size() > static_cast<std::size_t>(exp + 1)) out += '.' + ds.substr(exp + 1);
  }
  return out;
}

using TNumber = qx::internal::TVarNumber;

int Sign3(long double a, long double b) { return a < b ? -1 : a > b ? 1 : 0; }

// Returns -1, 0 or 1. Integers are compared exactly, and long double is used only when either side
// is floating. A negative signed value is never cast to unsigned, since -1 would turn into
// 18446744073709551615 and compare as the largest number.
int CompareNumbers(const TNumber& a, const TNumber& b) {
  if (a.Kind == TNumber::Float || b.Kind == TNumber::Float) return Sign3(a.AsFloat(), b.AsFloat());
  if (a.Kind == TNumber::Signed && b.Kind == TNumber::Signed) return a.I < b.I ? -1 : a.I > b.I;
  if (a.Kind == TNumber::Unsigned && b.Kind == TNumber::Unsigned) return a.U < b.U ? -1 : a.U > b.U;
  // A non-negative signed value is compared with the sides swapped and the result negated. The
  // swapped call has the unsigned value first and ends in the code below, so the recursion is one
  // level deep.
  if (a.Kind == TNumber::Signed) return a.I < 0 ? -1 : -CompareNumbers(b, a);
  // a unsigned, b signed
  if (b.I < 0) return 1;
  std::uint64_t bu = static_cast<std::uint64_t>(b.I);
  return a.U < bu ? -1 : a.U > bu;
}

std::strong_ordering ToOrdering(int c) {
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}
}  // namespace

// ---------------------------------------------------------------------------------------------

std::string VarTypeAsText(TVarType type) {
  switch (type) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varUnknown: return "Unknown";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varUInt64: return "UInt64";
    case varString: return "String";
  }
  // Codes without a name are shown in hex with at least four digits, so 0x2000 gives "$2000".
  char buf[16];
  std::snprintf(buf, sizeof buf, "$%.4X", type);
  return buf;
}

// The storage holds no live string yet, so strings are built with placement new and not assigned.
// An interface takes its own reference, which Clear later gives back. The default case copies the
// 64 bits of FUInt, which must therefore span every plain member.
Variant::Variant(const Variant& o) : FType(o.FType) {
  switch (FType) {
    case varString: new (&FStr) std::string(o.FStr); break;
    case varOleStr: new (&FWide) std::u16string(o.FWide); break;
    case varUnknown:
      FIntf = o.FIntf;
      if (FIntf) FIntf->_AddRef();
      break;
    default: FUInt = o.FUInt; break;
  }
}

Variant::Variant(Variant&& o) noexcept : FType(o.FType) {
  switch (FType) {
    case varString: new (&FStr) std::string(std::move(o.FStr)); break;
    case varOleStr: new (&FWide) std::u16string(std::move(o.FWide)); break;
    default: FUInt = o.FUInt; break;  // an interface's reference moves with its pointer
  }
  // The interface reference now belongs to this object, so the source is only retagged; Clear
  // would release that reference. In the other cases Clear destroys the moved-from string and
  // leaves the source empty.
  if (FType == varUnknown) o.FType = varEmpty;
  else o.Clear();
}

Variant& Variant::operator=(const Variant& o) {
  if (this != &o) {
    // Copies first, so if copying a string throws, the target still has its old value.
    Variant copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
  if (this != &o) {
    // Must come before the placement new, which would overwrite a live string or interface pointer
    // without releasing it.
    Clear();
    new (this) Variant(std::move(o));
  }
  return *this;
}

void Variant::Clear() noexcept {
  switch (FType) {
    case varString: FStr.~basic_string(); break;
    case varOleStr: FWide.~basic_string(); break;
    case varUnknown:
      if (FIntf) FIntf->_Release();
      break;
    default: break;
  }
  // The empty tag makes a repeated Clear harmless: a second call finds no string to destroy and no
  // interface to release.
  FType = varEmpty;
  FUInt = 0;
}

Variant Variant::FromDate(double d) noexcept {
  // A date is stored exactly like a double; only the tag differs.
  Variant v(d);
  v.FType = varDate;
  return v;
}

Variant Null() noexcept { return Variant().AsType(varNull); }

std::int64_t Variant::AsInt64() const {
  if (FType == varEmpty) return 0;
  // The argument only names the target type in the error message and does not affect how the value
  // is read.
  TNumber n = ReadNumber(varInt64);
  switch (n.Kind) {
    case TNumber::Signed: return n.I;
    case TNumber::Unsigned:
      if (n.U > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        OverflowError(FType, varInt64);
      return static_cast<std::int64_t>(n.U);
    case TNumber::Float: {
      // Halves go to the even neighbour under the default rounding mode: 2.5 gives 2 and 3.5 gives
      // 4.
      long double r = RoundEven(n.F);
      // The upper bound is 2^63 itself, excluded, because 2^63 - 1 is not exact in every floating
      // format. Writing the test as "not in range" also catches NaN, which fails both comparisons.
      if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) OverflowError(FType, varInt64);
      return static_cast<std::int64_t>(r);
    }
  }
  return 0;
}

std::uint64_t Variant::AsUInt64() const {
  if (FType == varEmpty) return 0;
  TNumber n = ReadNumber(varUInt64);
  switch (n.Kind) {
    case TNumber::Signed:
      if (n.I < 0) OverflowError(FType, varUInt64);
      return static_cast<std::uint64_t>(n.I);
    case TNumber::Unsigned: return n.U;
    case TNumber::Float: {
      long double r = RoundEven(n.F);
      // Tested after rounding, so -0.4 becomes a zero and passes, while -0.6 becomes -1 and
      // overflows.
      if (!(r >= 0 && r < 18446744073709551616.0L)) OverflowError(FType, varUInt64);
      return static_cast<std::uint64_t>(r);
    }
  }
  return 0;
}

std::int32_t Variant::AsInteger() const {
  if (FType == varEmpty) return 0;
  std::int64_t v;
  // Both errors from AsInt64 name Int64 as the target. They are raised again here so that the
  // message names Integer, the type the caller asked for.
  try {
    v = AsInt64();
  } catch (const EVariantOverflowError&) {
    OverflowError(FType, varInteger);
  } catch (const EVariantTypeCastError&) {
    CastError(FType, varInteger);
  }
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    OverflowError(FType, varInteger);
  return static_cast<std::int32_t>(v);
}

long double Variant::AsExtended() const {
  if (FType == varEmpty) return 0;
  return ReadNumber(varDouble).AsFloat();
}

double Variant::AsDouble() const { return static_cast<double>(AsExtended()); }

double Variant::AsDate() const {
  if (FType == varEmpty) return 0;
  return static_cast<double>(ReadNumber(varDate).AsFloat());
}

Currency Variant::AsCurrency() const {
  // Takes the raw scaled integer directly, so a Currency value is returned exactly and not by way
  // of floating point.
  if (FType == varCurrency) return Currency::FromRaw(FInt);
  if (FType == varEmpty) return Currency();
  TNumber n = ReadNumber(varCurrency);
  try {
    if (n.Kind == TNumber::Signed) return Currency(n.I);
    if (n.Kind == TNumber::Unsigned) {
      if (n.U > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw EOverflow();
      return Currency(static_cast<std::int64_t>(n.U));
    }
    return Currency(n.F);
  } catch (const EOverflow&) {
    // Turns EOverflow, including the one thrown above for a large unsigned value, into the variant
    // overflow error that names both types.
    OverflowError(FType, varCurrency);
  }
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty: return false;
    case varBoolean: return FBool;
    case varString:
    case varOleStr: {
      // The trimmed views below point into this string, so it has to be a named local. Text other
      // than true or false in any case must be a number: "0" gives false, "2" gives true, and
      // "yes" raises a cast error from ReadNumber.
      std::string s = AsString();
      if (EqualsIdent(Trim(s), "true")) return true;
      if (EqualsIdent(Trim(s), "false")) return false;
      break;
    }
    default: break;
  }
  return ReadNumber(varBoolean).AsFloat() != 0;
}

std::string Variant::AsString() const {
  switch (FType) {
    case varEmpty: return {};
    case varString: return FStr;
    case varOleStr: return WideToUTF8(FWide);
    case varBoolean: return FBool ? "True" : "False";
    case varCurrency: return Currency::FromRaw(FInt).ToString();
    // Seven digits hide the noise of a widened Single: 0.1 is held as about 0.100000001490116 and
    // still prints as "0.1".
    case varSingle: return FloatText(FFloat, 7);
    case varDouble:
    case varDate: return FloatText(FFloat, 15);
    default: break;
  }
  if (IsSignedKind(FType)) return std::to_string(FInt);
  if (IsUnsignedKind(FType)) return std::to_string(FUInt);
  // Null and interfaces end up here and raise, unlike an empty variant, which gives "".
  CastError(FType, varString);
}

std::u16string Variant::AsWideString() const {
  if (FType == varOleStr) return FWide;
  try {
    return UTF8ToWide(AsString());
  } catch (const EVariantTypeCastError&) {
    CastError(FType, varOleStr);
  }
}

IInterfacePtr Variant::AsInterface() const {
  if (FType == varEmpty) return nullptr;
  if (FType != varUnknown) CastError(FType, varUnknown);
  return IInterfacePtr(FIntf);
}

Variant Variant::AsType(TVarType type) const {
  if (type == FType) return *this;
  Variant r;
  switch (type) {
    case varEmpty: return r;
    // Conversion to Null or Empty ignores the value, so it works from every type. Null() relies on
    // this when it starts from an empty variant.
    case varNull: r.FType = varNull; return r;
    case varShortInt:
    case varSmallint: {
      std::int64_t v = AsInt64();
      std::int64_t lo = type == varShortInt ? -128 : -32768, hi = type == varShortInt ? 127 : 32767;
      // Nothing is truncated: the text "200" converts to Smallint, but to ShortInt it exceeds 127
      // and raises.
      if (v < lo || v > hi) OverflowError(FType, type);
      r.FType = type;
      r.FInt = v;
      return r;
    }
    case varInteger: return Variant(AsInteger());
    case varInt64: return Variant(static_cast<long long>(AsInt64()));
    case varByte:
    case varWord:
    case varLongWord: {
      std::uint64_t v;
      try {
        v = AsUInt64();
      } catch (const EVariantOverflowError&) {
        // AsUInt64 would name UInt64 in its message. A signed -1 converted to Byte fails there and
        // is reported here with Byte as the target.
        OverflowError(FType, type);
      }
      std::uint64_t hi = type == varByte ? 0xFF : type == varWord ? 0xFFFF : 0xFFFFFFFFu;
      if (v > hi) OverflowError(FType, type);
      r.FType = type;
      r.FUInt = v;
      return r;
    }
    case varUInt64: return Variant(static_cast<unsigned long long>(AsUInt64()));
    case varSingle: return Variant(static_cast<float>(AsExtended()));
    case varDouble: return Variant(AsDouble());
    case varDate: return FromDate(AsDate());
    case varCurrency: return Variant(AsCurrency());
    case varBoolean: return Variant(AsBoolean());
    case varString: return Variant(AsString());
    case varOleStr: return Variant(AsWideString());
    case varUnknown: return Variant(AsInterface().Get());
  }
  CastError(FType, type);
}

// Brings the value into one of three number forms without rounding it to the target, which serves
// only for error messages. The signed and empty branches leave Kind alone and so depend on a new
// TNumber being a signed zero.
TNumber Variant::ReadNumber(TVarType target) const {
  TNumber n;
  if (IsSignedKind(FType) || FType == varBoolean) {
    // True counts as -1, so converting it to Integer gives -1 and converting it to an unsigned
    // type overflows.
    n.I = FType == varBoolean ? (FBool ? -1 : 0) : FInt;
  } else if (IsUnsignedKind(FType)) {
    n.Kind = TNumber::Unsigned;
    n.U = FUInt;
  } else if (IsFloatKind(FType)) {
    n.Kind = TNumber::Float;
    n.F = FFloat;
  } else if (FType == varCurrency) {
    // A whole amount stays an integer, which keeps conversions and comparisons with integers
    // exact. Only an amount with a fraction goes through floating point.
    if (FInt % Currency::Scale == 0) {
      n.I = FInt / Currency::Scale;
    } else {
      n.Kind = TNumber::Float;
      n.F = Currency::FromRaw(FInt).ToExtended();
    }
  } else if (FType == varEmpty) {
  } else if (IsStringKind(FType)) {
    std::string s = AsString();
    // Integer parsing comes first so that long integers keep all their digits. Text such as "1.5",
    // or an integer beyond int64, falls through to the floating parse.
    if (ParseInt(s, n.I)) return n;
    n.Kind = TNumber::Float;
    if (!ParseFloat(s, n.F)) CastError(FType, target);
  } else {
    CastError(FType, target);
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// Comparison

namespace {
// The value an empty variant stands for against v: "", false or 0.
Variant ZeroLike(const Variant& v) {
  // The result is never empty, so CompareValues calls itself at most once for an empty side. An
  // interface gets 0 here, and the repeated call then raises the invalid-operation error.
  if (IsStringKind(v.VarType())) return Variant(std::string());
  if (v.VarType() == varBoolean) return Variant(false);
  return Variant(0);
}

template <class S>
int CompareStrings(const S& a, const S& b) {
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0;
}
}  // namespace

// Gives a result whose sign is the order. Both operators filter out Null first; a Null that got
// this far would raise a cast error in ReadNumber.
int Variant::CompareValues(const Variant& a, const Variant& b) {
  TVarType ta = a.FType, tb = b.FType;
  if (ta == varEmpty && tb == varEmpty) return 0;
  if (ta == varEmpty) return CompareValues(ZeroLike(b), b);
  if (tb == varEmpty) return CompareValues(a, ZeroLike(a));
  if (ta == varUnknown || tb == varUnknown) InvalidOp();
  if (IsStringKind(ta) && IsStringKind(tb)) {
    if (ta == varString && tb == varString) return CompareStrings(a.FStr, b.FStr);
    // With mixed string kinds both sides are compared as UTF-16, so the UTF-8 side is converted
    // first.
    return CompareStrings(a.AsWideString(), b.AsWideString());
  }
  // Text compared with a boolean is read as a boolean, so True equals "true" and also "2". A
  // number compared with a boolean goes to the numeric comparison below, where True is -1.
  if (ta == varBoolean && (tb == varBoolean || IsStringKind(tb)))
    return static_cast<int>(a.FBool) - static_cast<int>(b.AsBoolean());
  if (tb == varBoolean && IsStringKind(ta))
    return static_cast<int>(a.AsBoolean()) - static_cast<int>(b.FBool);
  // Each side is read with the other's type as the target, so a failed conversion names both types
  // of the comparison.
  return CompareNumbers(a.ReadNumber(tb), b.ReadNumber(ta));
}

bool operator==(const Variant& a, const Variant& b) {
  if (a.FType == varNull || b.FType == varNull) return a.FType == b.FType;
  // Interfaces are equal when their pointers are. This has to be settled before CompareValues,
  // which raises for them; ordering has no such branch, so <=> on an interface raises unless the
  // other side is Null.
  if (a.FType == varUnknown || b.FType == varUnknown) {
    if (a.FType == b.FType) return a.FIntf == b.FIntf;
    // An empty variant stands for a nil interface.
    if (a.FType == varEmpty || b.FType == varEmpty)
      return (a.FType == varUnknown ? a.FIntf : b.FIntf) == nullptr;
    return false;
  }
  return Variant::CompareValues(a, b) == 0;
}

std::strong_ordering operator<=>(const Variant& a, const Variant& b) {
  if (a.FType == varNull || b.FType == varNull)
    return (a.FType != varNull) <=> (b.FType != varNull);
  return ToOrdering(Variant::CompareValues(a, b));
}

// Null becomes "" here, where AsString would raise.
std::string VarToStr(const Variant& v) { return VarIsNull(v) ? std::string() : v.AsString(); }

}  // namespace qx
