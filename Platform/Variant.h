// Variant: a value of one of the OLE kinds (or empty, or null), copied by value.
//
// Kinds: varEmpty (unassigned), varNull, the integers varShortInt, varSmallint, varInteger,
// varInt64, varByte, varWord, varLongWord, varUInt64, the floats varSingle, varDouble and varDate
// (a TDateTime as a double), varCurrency, varBoolean, varOleStr (a wide string), varString (an
// 8-bit string) and varUnknown (an interface, holding a counted reference).
//
// Conversions (AsInteger, AsString, ...) follow the original's rules: empty reads as 0, "" or
// false; a float read as an integer rounds half to even; a Boolean reads as -1 (True) or 0 and
// writes as "True"/"False"; a string reads as a number when it holds one. A value that cannot be
// converted raises EVariantTypeCastError, one out of the target's range EVariantOverflowError.
//
// Comparison: null equals only null and orders below everything else; empty compares as "",
// false or 0 against the other side (so Unassigned() == 0); two strings compare by UTF-16 code
// units, case-sensitively; a string against a number is read as a number (raising when it is not
// one) and against a Boolean as a Boolean; a Boolean against a number counts as -1 or 0; numbers
// compare by exact value whatever their kinds; interfaces are equal when identical, and ordering
// them raises EVariantInvalidOpError.
//
// A Variant is not synchronised; a varUnknown's reference count is (the interface's own).
#pragma once

#include "Platform/Currency.h"
#include "Platform/SysUtils.h"
#include "Platform/System.h"

#include <compare>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

namespace qx {

using TVarType = std::uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;

// Variant operations that fail. Messages as the original's:
//   EVariantTypeCastError  "Could not convert variant of type (String) into type (Integer)"
//   EVariantOverflowError  "Overflow while converting variant of type (Double) into type (Byte)"
//   EVariantInvalidOpError "Invalid variant operation"
QX_EXCEPTION(EVariantError, Exception)
QX_EXCEPTION(EVariantTypeCastError, EVariantError)
QX_EXCEPTION(EVariantOverflowError, EVariantError)
QX_EXCEPTION(EVariantInvalidOpError, EVariantError)

namespace internal {
// A number read from a variant in one of three exact forms, so comparisons lose nothing.
struct TVarNumber {
  enum TKind { Signed, Unsigned, Float } Kind = Signed;
  std::int64_t I = 0;
  std::uint64_t U = 0;
  long double F = 0;
  long double AsFloat() const noexcept {
    return Kind == Signed ? static_cast<long double>(I)
                          : Kind == Unsigned ? static_cast<long double>(U) : F;
  }
};
}  // namespace internal

class Variant {
 public:
  // Empty, with a defined payload: moving or copying an empty variant copies that word.
  Variant() noexcept : FUInt(0) {}
  Variant(const Variant& o);
  Variant(Variant&& o) noexcept;
  Variant& operator=(const Variant& o);
  Variant& operator=(Variant&& o) noexcept;
  ~Variant() { Clear(); }

  Variant(bool v) noexcept : FType(varBoolean) { FBool = v; }
  Variant(std::int8_t v) noexcept : FType(varShortInt) { FInt = v; }
  Variant(std::uint8_t v) noexcept : FType(varByte) { FUInt = v; }
  Variant(std::int16_t v) noexcept : FType(varSmallint) { FInt = v; }
  Variant(std::uint16_t v) noexcept : FType(varWord) { FUInt = v; }
  Variant(int v) noexcept : FType(varInteger) { FInt = v; }
  Variant(unsigned v) noexcept : FType(varLongWord) { FUInt = v; }
  Variant(long v) noexcept : FType(varInt64) { FInt = v; }
  Variant(long long v) noexcept : FType(varInt64) { FInt = v; }
  Variant(unsigned long v) noexcept : FType(varUInt64) { FUInt = v; }
  Variant(unsigned long long v) noexcept : FType(varUInt64) { FUInt = v; }
  Variant(float v) noexcept : FType(varSingle) { FFloat = v; }
  Variant(double v) noexcept : FType(varDouble) { FFloat = v; }
  Variant(long double v) noexcept : FType(varDouble) { FFloat = static_cast<double>(v); }
  Variant(Currency v) noexcept : FType(varCurrency) { FInt = v.Raw(); }
  // A one-character string.
  Variant(char c) : Variant(std::string(1, c)) {}
  Variant(const char* s) : Variant(std::string(s ? s : "")) {}
  Variant(std::string s) noexcept : FType(varString) { new (&FStr) std::string(std::move(s)); }
  Variant(const char16_t* s) : Variant(std::u16string(s ? s : u"")) {}
  Variant(std::u16string s) noexcept : FType(varOleStr) { new (&FWide) std::u16string(std::move(s)); }
  // Holds a counted reference; a null interface gives varUnknown holding nil.
  Variant(IInterface* i) noexcept : FType(varUnknown) {
    FIntf = i;
    if (i) i->_AddRef();
  }
  template <class I>
  Variant(const TInterfacePtr<I>& p) noexcept : Variant(static_cast<IInterface*>(p.Get())) {}
  // Other pointers would silently become Booleans.
  template <class T>
    requires(!std::is_convertible_v<T*, IInterface*> && !std::is_same_v<std::remove_cv_t<T>, char> &&
             !std::is_same_v<std::remove_cv_t<T>, char16_t>)
  Variant(T*) = delete;

  // A varDate holding the TDateTime value d.
  static Variant FromDate(double d) noexcept;

  TVarType VarType() const noexcept { return FType; }
  // Back to varEmpty, releasing what the value holds.
  void Clear() noexcept;

  std::int32_t AsInteger() const;
  std::int64_t AsInt64() const;
  std::uint64_t AsUInt64() const;
  double AsDouble() const;
  long double AsExtended() const;
  Currency AsCurrency() const;
  bool AsBoolean() const;
  double AsDate() const;  // the TDateTime value: any number reads as one
  std::string AsString() const;
  std::u16string AsWideString() const;
  // The interface held (a new counted reference); empty reads as nil.
  IInterfacePtr AsInterface() const;

  // The same value as kind `type` (one of the kinds above), converted by the rules above.
  Variant AsType(TVarType type) const;

  friend bool operator==(const Variant& a, const Variant& b);
  friend std::strong_ordering operator<=>(const Variant& a, const Variant& b);

 private:
  // This value as a number, for a conversion to `target`; raises the cast error otherwise.
  qx::internal::TVarNumber ReadNumber(TVarType target) const;
  // Three-way comparison of two values that are not null.
  static int CompareValues(const Variant& a, const Variant& b);

  TVarType FType = varEmpty;
  union {
    std::int64_t FInt;    // the signed integers; varCurrency's stored integer
    std::uint64_t FUInt;  // the unsigned integers
    double FFloat;        // varSingle (as a float's value), varDouble, varDate
    bool FBool;
    IInterface* FIntf;
    std::string FStr;
    std::u16string FWide;
  };
};

inline TVarType VarType(const Variant& v) noexcept { return v.VarType(); }
inline bool VarIsEmpty(const Variant& v) noexcept { return v.VarType() == varEmpty; }
inline bool VarIsNull(const Variant& v) noexcept { return v.VarType() == varNull; }
inline Variant Unassigned() noexcept { return Variant(); }
Variant Null() noexcept;
// The text of v; null gives "" instead of raising.
std::string VarToStr(const Variant& v);
// The kind's name as the conversion messages spell it ("Integer", "OleStr", ...).
std::string VarTypeAsText(TVarType type);

}  // namespace qx
