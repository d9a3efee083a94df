// TVarRec: one tagged value of a constant array of mixed values (the argument form of Format and
// of every call that carries values across threads).
//
// A TVarRec is built implicitly from an ordinary C++ value, so a call reads
//   Notify("%d of %d: %s", {i, n, name});
// Which tag a value gets:
//   int, short, signed/unsigned char promoted, unsigned int  → vtInteger (unsigned keeps its bits)
//   long, long long, unsigned long, unsigned long long        → vtInt64 (int64_t, size_t)
//   bool → vtBoolean, char → vtChar, char16_t → vtWideChar
//   float, double, long double                                → vtExtended
//   const char* (and string literals, also u8"...") → vtPChar, const char16_t* → vtPWideChar
//   const std::string& → vtAnsiString, const std::u16string& → vtWideString,
//   const TShortString& → vtString, const Currency& → vtCurrency, const Variant& → vtVariant
//   a pointer to TObject or a class derived from it          → vtObject
//   TClassRef                                                 → vtClass
//   a pointer to IInterface or an interface derived from it, TInterfacePtr<I> → vtInterface
//   nullptr and any other pointer                             → vtPointer
//
// Lifetime: a TVarRec refers to, and does not own, the caller's strings, variants, objects and
// interfaces (no reference is taken). Floats, 64-bit integers and Currency values are copied
// into the record itself and the pointer member points there; copying a record re-points such a
// pointer at the copy's own storage, so records may be copied and kept in a vector. A record is
// valid as long as what it refers to: built from temporaries, for the full expression that
// builds it, which is what `Format("%d: %s", {n, name})` needs.
#pragma once

#include "Platform/Currency.h"
#include "Platform/ShortString.h"
#include "Platform/System.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace qx {

class Variant;

enum : std::uint8_t {
  vtInteger = 0,
  vtBoolean,
  vtChar,
  vtExtended,
  vtString,
  vtPointer,
  vtPChar,
  vtObject,
  vtClass,
  vtWideChar,
  vtPWideChar,
  vtAnsiString,
  vtCurrency,
  vtVariant,
  vtInterface,
  vtWideString,
  vtInt64,  // 16
};

struct TVarRec {
  std::uint8_t VType = vtInteger;
  union {
    std::int32_t VInteger = 0;
    bool VBoolean;
    char VChar;
    const long double* VExtended;
    const TShortString* VString;
    const void* VPointer;
    const char* VPChar;
    TObject* VObject;
    TClassRef VClass;
    char16_t VWideChar;
    const char16_t* VPWideChar;
    const std::string* VAnsiString;
    const Currency* VCurrency;
    const Variant* VVariant;
    IInterface* VInterface;
    const std::u16string* VWideString;
    const std::int64_t* VInt64;
  };

  // vtInteger 0.
  constexpr TVarRec() noexcept {}

  TVarRec(int v) noexcept : VType(vtInteger), VInteger(v) {}
  TVarRec(unsigned v) noexcept : VType(vtInteger), VInteger(static_cast<std::int32_t>(v)) {}
  TVarRec(long v) noexcept { SetInt64(v); }
  TVarRec(long long v) noexcept { SetInt64(v); }
  TVarRec(unsigned long v) noexcept { SetInt64(static_cast<std::int64_t>(v)); }
  TVarRec(unsigned long long v) noexcept { SetInt64(static_cast<std::int64_t>(v)); }
  TVarRec(bool v) noexcept : VType(vtBoolean), VBoolean(v) {}
  TVarRec(char v) noexcept : VType(vtChar), VChar(v) {}
  TVarRec(char16_t v) noexcept : VType(vtWideChar), VWideChar(v) {}
  TVarRec(float v) noexcept : TVarRec(static_cast<long double>(v)) {}
  TVarRec(double v) noexcept : TVarRec(static_cast<long double>(v)) {}
  // The pointer to the inline copy is set in the body, once the copy's storage is initialised.
  TVarRec(long double v) noexcept : VType(vtExtended) {
    FInline.Extended = v;
    VExtended = &FInline.Extended;
  }
  TVarRec(const char* v) noexcept : VType(vtPChar), VPChar(v) {}
  TVarRec(const char16_t* v) noexcept : VType(vtPWideChar), VPWideChar(v) {}
  // UTF-8 literals (u8"...") are 8-bit text.
  TVarRec(const char8_t* v) noexcept : VType(vtPChar), VPChar(reinterpret_cast<const char*>(v)) {}
  // 32-bit characters have no kind of their own.
  TVarRec(const wchar_t*) = delete;
  TVarRec(wchar_t) = delete;
  TVarRec(const std::string& v) noexcept : VType(vtAnsiString), VAnsiString(&v) {}
  TVarRec(const std::u16string& v) noexcept : VType(vtWideString), VWideString(&v) {}
  TVarRec(const TShortString& v) noexcept : VType(vtString), VString(&v) {}
  TVarRec(const Currency& v) noexcept : VType(vtCurrency) {
    FInline.Curr = v;
    VCurrency = &FInline.Curr;
  }
  TVarRec(const Variant& v) noexcept : VType(vtVariant), VVariant(&v) {}
  TVarRec(TClassRef v) noexcept : VType(vtClass), VClass(v) {}
  TVarRec(std::nullptr_t) noexcept : VType(vtPointer), VPointer(nullptr) {}

  // Pointers: objects, interfaces, or untyped. Character pointers and class references have their
  // own constructors above; a pointer to a TVarRec is refused, as it is always a mistake (a
  // vector built from two iterators with braces).
  template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char> &&
             !std::is_same_v<std::remove_cv_t<T>, char16_t> &&
             !std::is_same_v<std::remove_cv_t<T>, char8_t> &&
             !std::is_same_v<std::remove_cv_t<T>, wchar_t> &&
             !std::is_same_v<std::remove_cv_t<T>, TClass> &&
             !std::is_same_v<std::remove_cv_t<T>, TVarRec>)
  TVarRec(T* p) noexcept {
    if constexpr (std::is_base_of_v<TObject, std::remove_cv_t<T>>) {
      VType = vtObject;
      VObject = const_cast<TObject*>(static_cast<const TObject*>(p));
    } else if constexpr (std::is_convertible_v<T*, const IInterface*>) {
      VType = vtInterface;
      VInterface = const_cast<IInterface*>(static_cast<const IInterface*>(p));
    } else {
      VType = vtPointer;
      VPointer = p;
    }
  }
  template <class I>
  TVarRec(const TInterfacePtr<I>& p) noexcept
      : VType(vtInterface), VInterface(static_cast<IInterface*>(p.Get())) {}

  TVarRec(const TVarRec& o) noexcept { CopyFrom(o); }
  TVarRec& operator=(const TVarRec& o) noexcept {
    if (this != &o) CopyFrom(o);
    return *this;
  }

  // Whether the pointer member refers to this record's own storage (a copied-in value).
  bool HoldsInline() const noexcept {
    return (VType == vtExtended && VExtended == &FInline.Extended) ||
           (VType == vtCurrency && VCurrency == &FInline.Curr) ||
           (VType == vtInt64 && VInt64 == &FInline.Int64);
  }

 private:
  void SetInt64(std::int64_t v) noexcept {
    VType = vtInt64;
    FInline.Int64 = v;
    VInt64 = &FInline.Int64;
  }
  void CopyFrom(const TVarRec& o) noexcept {
    VType = o.VType;
    VInt64 = o.VInt64;  // the widest member: copies every kind's bits
    FInline = o.FInline;
    if (o.HoldsInline()) {
      switch (VType) {
        case vtExtended: VExtended = &FInline.Extended; break;
        case vtCurrency: VCurrency = &FInline.Curr; break;
        default: VInt64 = &FInline.Int64; break;
      }
    }
  }

  // Zeroed through integer stores: an x87 zero store on every record costs the caller who builds
  // an argument list more than the rest of the record.
  union TInline {
    constexpr TInline() noexcept : Raw{0, 0} {}
    std::uint64_t Raw[2];
    long double Extended;
    std::int64_t Int64;
    Currency Curr;
  } FInline;
};

// A dynamic array of TVarRec, the export form of a constant array.
using TVarRecArray = std::vector<TVarRec>;

namespace internal {
// The tag's name ("vtInteger" ... "vtInt64"), "vt?" for an unknown tag; for diagnostics.
const char* VarRecTypeName(std::uint8_t vtype) noexcept;
}  // namespace internal

}  // namespace qx
