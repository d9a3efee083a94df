// Type information and published properties: what form streaming and the object inspector know
// about a class beyond its C++ declaration.
//
// Every type a published property can have is described by one TTypeInfo object, unique per
// type, so that it can serve as an identity (one event type apart from another):
//   TypeInfo<int>(), TypeInfo<std::string>(), TypeInfo<TQxThreadEvent>(), TypeInfo<TFoo*>() ...
// Enumerations carry their value names and are declared with QX_ENUM; integer subranges and named
// float types are plain C++ aliases whose range or name is given with QX_SUBRANGE_INFO /
// QX_FLOAT_INFO and referred to with QX_TYPE_INFO:
//   QX_ENUM(TQxNotifyQueueStrategy, qsDispose, qsWait, qsDefault)
//   using TQxFanout = int;
//   QX_SUBRANGE_INFO(TQxFanout, 1, 20)
//
// A class publishes properties with QX_PUBLISHES in its body (right after QX_CLASS) and a table
// in its source file; the table is built on first use and lists the class's own properties in
// declaration order. GetPropList gives those of the class and all its ancestors, base first:
//   QX_PUBLISHED(TQxThreadPool) {
//     P.Int("Fanout", &TQxThreadPool::GetFanout, &TQxThreadPool::SetFanout,
//           QX_TYPE_INFO(TQxFanout)).Default(1);
//     P.Event("OnProlog", &TQxThreadPool::FOnProlog);
//   }
// A getter or setter is a member function, a data member, or a callable taking the object
// (`[](TFoo* self) { ... }`); a null setter makes the property read-only. A class may publish a
// name again to change its default or stored rule; it keeps its ancestor's position.
//
// Tables are registered while a library loads and built lazily under a once-flag, so published
// properties may be queried from any thread once loading has finished (not from static
// initialisers). Property values are read and written on whatever thread owns the object.
#pragma once

#include "Platform/Events.h"
#include "Platform/Sets.h"
#include "Platform/SysUtils.h"
#include "Platform/System.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace qx {

class Currency;
class Variant;
class TPersistent;

enum TTypeKind : std::uint8_t {
  tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod,
  tkWChar, tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64, tkDynArray
};
enum TOrdType : std::uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };
enum TFloatType : std::uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

using TInt64DynArray = std::vector<std::int64_t>;

// The description of one type. Made once per type and never freed; compare by address.
struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  std::string Name;
  // Ordinal kinds (integer, char, wide char, enumeration, Int64): storage and range.
  TOrdType OrdType = otSLong;
  std::int64_t MinValue = 0;
  std::int64_t MaxValue = 0;
  // Enumeration: the value names, by ordinal (Boolean: False, True).
  std::vector<std::string> Names;
  // Set: its element enumeration.
  const TTypeInfo* CompType = nullptr;
  // Float.
  TFloatType FloatType = ftDouble;
  // Class: the declared class of the property.
  TClassRef ClassType = nullptr;
  // Method: the event type's names (null for a TEvent without QX_EVENT_TYPE) and signature.
  const TEventTypeInfo* EventType = nullptr;
  const std::type_info* Signature = nullptr;
  // Dynamic array: its element type.
  const TTypeInfo* ElementType = nullptr;

  bool IsOrdinal() const noexcept {
    return Kind == tkInteger || Kind == tkChar || Kind == tkWChar || Kind == tkEnumeration ||
           Kind == tkSet;
  }
};

// The type info of a C++ type (see the header comment for named aliases).
template <class T>
const TTypeInfo* TypeInfo() noexcept;

// Type info of the Boolean type (an enumeration False, True), the date-time float type, and
// whether `info` is the Boolean one.
const TTypeInfo* BooleanTypeInfo() noexcept;
bool IsBooleanType(const TTypeInfo* info) noexcept;

// Enumeration names. GetEnumName gives "" for an ordinal outside the type; GetEnumValue the
// ordinal of a name (case-insensitive), or -1.
std::string GetEnumName(const TTypeInfo* info, std::int64_t value);
std::int64_t GetEnumValue(const TTypeInfo* info, std::string_view name);
// A set (info of the set type, value as bits) as "[a,b]" in ascending ordinal order, and back;
// StringToSet accepts spaces and a missing pair of brackets and raises EPropertyConvertError for
// an unknown name.
std::string SetToString(const TTypeInfo* setInfo, std::int64_t value, bool brackets = true);
std::int64_t StringToSet(const TTypeInfo* setInfo, std::string_view text);

// Raised for an unknown property or a write to a read-only one.
QX_EXCEPTION(EPropertyError, Exception)
// Raised for a value of the wrong kind, out of range, or text that does not convert.
QX_EXCEPTION(EPropertyConvertError, Exception)

enum TStoredRule : std::uint8_t { srAlways, srNever, srFunction };

// One published property. The type-erased accessors move values in the storage type of the
// property's kind:
//   tkInteger, tkChar, tkWChar, tkEnumeration, tkSet (bits), tkInt64 → std::int64_t
//   tkFloat → long double;  tkLString → std::string;  tkWString → std::u16string
//   tkClass → TObject*;  tkMethod → TClosure;  tkVariant → Variant
//   tkDynArray → the C++ vector type itself (ValueType tells which)
// Use the free functions below rather than the accessors.
class TPropInfo {
 public:
  // The marker of "no default" (the original's $80000000).
  static constexpr std::int64_t NoDefault = INT32_MIN;

  std::string Name;
  const TTypeInfo* PropType = nullptr;
  TClassRef Declarer = nullptr;  // the class whose table declares it
  std::int64_t Default = NoDefault;
  TStoredRule Stored = srAlways;
  std::function<bool(TObject*)> StoredProc;
  const std::type_info* ValueType = nullptr;  // the C++ type of the getter's value
  std::function<void(TObject*, void*)> GetProc;
  std::function<void(TObject*, const void*)> SetProc;  // empty: read-only

  bool HasDefault() const noexcept { return Default != NoDefault; }
  bool IsReadOnly() const noexcept { return !SetProc; }
  TTypeKind Kind() const noexcept { return PropType->Kind; }
};

using TPropList = std::vector<const TPropInfo*>;

// Published properties of a class and its ancestors, base first, in declaration order. The list
// lives as long as the process.
const TPropList& GetPropList(TClassRef cls);
const TPropList& GetPropList(const TObject* obj);
// The property `name` (case-insensitive) of a class or object, or nullptr.
const TPropInfo* GetPropInfo(TClassRef cls, std::string_view name);
const TPropInfo* GetPropInfo(const TObject* obj, std::string_view name);
// As GetPropInfo, but raises EPropertyError "Unknown property: 'X'" when there is none.
const TPropInfo* FindPropInfo(const TObject* obj, std::string_view name);

// Typed access. Each raises EPropertyConvertError when the property's kind does not fit, and the
// setters EPropertyError on a read-only property. Ordinal setters check the type's range.
std::int64_t GetOrdProp(TObject* obj, const TPropInfo* prop);
void SetOrdProp(TObject* obj, const TPropInfo* prop, std::int64_t value);
std::int64_t GetInt64Prop(TObject* obj, const TPropInfo* prop);
void SetInt64Prop(TObject* obj, const TPropInfo* prop, std::int64_t value);
long double GetFloatProp(TObject* obj, const TPropInfo* prop);
void SetFloatProp(TObject* obj, const TPropInfo* prop, long double value);
std::string GetStrProp(TObject* obj, const TPropInfo* prop);
void SetStrProp(TObject* obj, const TPropInfo* prop, const std::string& value);
std::u16string GetWideStrProp(TObject* obj, const TPropInfo* prop);
void SetWideStrProp(TObject* obj, const TPropInfo* prop, const std::u16string& value);
TObject* GetObjectProp(TObject* obj, const TPropInfo* prop);
// Raises EPropertyConvertError when value is not of the property's class.
void SetObjectProp(TObject* obj, const TPropInfo* prop, TObject* value);
TClosure GetMethodProp(TObject* obj, const TPropInfo* prop);
// Raises EPropertyConvertError for a bound closure of another signature.
void SetMethodProp(TObject* obj, const TPropInfo* prop, const TClosure& value);
Variant GetVariantProp(TObject* obj, const TPropInfo* prop);
void SetVariantProp(TObject* obj, const TPropInfo* prop, const Variant& value);
// Enumeration as name, set as "[a,b]" (by name of the property).
std::string GetEnumProp(TObject* obj, std::string_view name);
void SetEnumProp(TObject* obj, std::string_view name, std::string_view value);
std::string GetSetProp(TObject* obj, std::string_view name, bool brackets = true);
void SetSetProp(TObject* obj, std::string_view name, std::string_view value);

// Whether the property is to be streamed by its stored rule (not the default rule).
bool IsStoredProp(TObject* obj, const TPropInfo* prop);
// Whether the value equals the declared default (ordinals with a default) or the implicit zero
// default (Int64, float, strings, nil object, unassigned method, empty variant). An ordinal
// without a default is never default.
bool IsDefaultPropValue(TObject* obj, const TPropInfo* prop);

// The text form of a property for the object inspector, by a dotted path through object-valued
// properties ("ThreadPool.Fanout"): integers in decimal, enumerations and Booleans by name, sets
// as "[a,b]", floats with '.', strings as they are (wide strings as UTF-8), chars as themselves
// or "#n" when not printable, component references by Name (or Root.Name for a component of
// another root), other objects as "(TClassName)", events by the handler's name. Setting accepts
// the same forms (integers also as $hex); an empty text clears a reference or an event. The
// lookup root for names is the topmost owner of the path's first object. Raises EPropertyError
// for an unknown property or a bad path, EPropertyConvertError for text that does not convert.
std::string GetPropValueText(TObject* obj, std::string_view path);
void SetPropValueText(TObject* obj, std::string_view path, std::string_view text);

// ---------------------------------------------------------------------------------------------
// Declaring types and tables

namespace internal {
// One class's own published table, registered at load and built on first use.
struct TPublishedTable {
  TClassRef Class = nullptr;
  void (*Build)(TPublishedTable&) = nullptr;
  std::once_flag Once;
  std::vector<std::unique_ptr<TPropInfo>> Props;
};
// The table of cls itself (built), or nullptr when the class publishes nothing of its own.
const TPublishedTable* OwnTable(TClassRef cls);
// Drops the cached property lists of the classes gone answers true for (judged by address: the
// classes of an unloaded library are no longer there to read).
void ForgetPropListsOf(const std::function<bool(TClassRef)>& gone);

struct TPublishedRegistration {
  TPublishedRegistration(TClassRef cls, void (*build)(TPublishedTable&));
};

const TTypeInfo* MakeEnumInfo(const char* name, const char* names);
const TTypeInfo* MakeSubrangeInfo(const char* name, TTypeKind kind, std::int64_t lo, std::int64_t hi);
const TTypeInfo* MakeFloatInfo(const char* name, TFloatType ft);
const TTypeInfo* MakeSetInfo(const TTypeInfo* comp);
const TTypeInfo* MakeClassInfo(TClassRef cls);
const TTypeInfo* MakeMethodInfo(const TEventTypeInfo* ev, const std::type_info& signature);
const TTypeInfo* MakeDynArrayInfo(const TTypeInfo* element, const char* name);
const TTypeInfo* VariantTypeInfo() noexcept;
[[noreturn]] void RaiseConvert(const std::string& message);

template <class T> struct TIsSet : std::false_type {};
template <class E> struct TIsSet<TSet<E>> : std::true_type {};
template <class T> struct TIsVector : std::false_type {};
template <class X> struct TIsVector<std::vector<X>> : std::true_type { using Element = X; };

template <class T>
struct TTypeInfoOf {
  static const TTypeInfo* Get() noexcept {
    if constexpr (std::is_enum_v<T>) {
      return QxTypeInfoOf(static_cast<T*>(nullptr));  // found by ADL: declared by QX_ENUM
    } else if constexpr (TIsSet<T>::value) {
      static const TTypeInfo* info = MakeSetInfo(TypeInfo<typename T::TElement>());
      return info;
    } else if constexpr (std::is_pointer_v<T> &&
                         std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>) {
      static const TTypeInfo* info =
          MakeClassInfo(std::remove_cv_t<std::remove_pointer_t<T>>::StaticClass());
      return info;
    } else if constexpr (std::is_base_of_v<TClosure, T>) {
      if constexpr (requires { T::TypeInfo(); }) {
        static const TTypeInfo* info =
            MakeMethodInfo(&T::TypeInfo(), typeid(typename T::TSignature));
        return info;
      } else {
        static const TTypeInfo* info = MakeMethodInfo(nullptr, typeid(typename T::TSignature));
        return info;
      }
    } else if constexpr (TIsVector<T>::value) {
      static const TTypeInfo* info = MakeDynArrayInfo(
          TypeInfo<typename TIsVector<T>::Element>(),
          std::is_same_v<T, TInt64DynArray> ? "TInt64DynArray" : nullptr);
      return info;
    } else if constexpr (std::is_same_v<T, Variant>) {
      return VariantTypeInfo();
    } else {
      static_assert(sizeof(T) == 0, "no type info for this type");
      return nullptr;
    }
  }
};

// Built-in types (defined in the library).
#define QX_BUILTIN_TYPEINFO(T)                   \
  template <>                                    \
  struct TTypeInfoOf<T> {                        \
    static const TTypeInfo* Get() noexcept;      \
  };
QX_BUILTIN_TYPEINFO(bool)
QX_BUILTIN_TYPEINFO(char)
QX_BUILTIN_TYPEINFO(char16_t)
QX_BUILTIN_TYPEINFO(signed char)
QX_BUILTIN_TYPEINFO(unsigned char)
QX_BUILTIN_TYPEINFO(short)
QX_BUILTIN_TYPEINFO(unsigned short)
QX_BUILTIN_TYPEINFO(int)
QX_BUILTIN_TYPEINFO(unsigned int)
QX_BUILTIN_TYPEINFO(long)
QX_BUILTIN_TYPEINFO(unsigned long)
QX_BUILTIN_TYPEINFO(long long)
QX_BUILTIN_TYPEINFO(unsigned long long)
QX_BUILTIN_TYPEINFO(float)
QX_BUILTIN_TYPEINFO(double)
QX_BUILTIN_TYPEINFO(long double)
QX_BUILTIN_TYPEINFO(Currency)
QX_BUILTIN_TYPEINFO(std::string)
QX_BUILTIN_TYPEINFO(std::u16string)
#undef QX_BUILTIN_TYPEINFO
}  // namespace internal

template <class T>
const TTypeInfo* TypeInfo() noexcept {
  return qx::internal::TTypeInfoOf<std::remove_cv_t<std::remove_reference_t<T>>>::Get();
}

// Declares an enumeration with consecutive ordinals from 0 and the names streaming uses. At
// namespace scope; no explicit values.
#define QX_ENUM(Name, ...)                                                      \
  enum Name : std::uint8_t { __VA_ARGS__ };                                     \
  QX_ENUM_INFO(Name, __VA_ARGS__)
// Gives an existing enumeration (declared in the same namespace, ordinals from 0) its names.
#define QX_ENUM_INFO(Name, ...)                                                             \
  inline const ::qx::TTypeInfo* QxTypeInfoOf(Name*) {                                       \
    static const ::qx::TTypeInfo* info = ::qx::internal::MakeEnumInfo(#Name, #__VA_ARGS__); \
    return info;                                                                            \
  }
// Range of an integer alias: `using TQxFanout = int; QX_SUBRANGE_INFO(TQxFanout, 1, 20)`.
#define QX_SUBRANGE_INFO(Name, Lo, Hi)                                          \
  inline const ::qx::TTypeInfo* QxTypeInfo_##Name() {                           \
    static const ::qx::TTypeInfo* info =                                        \
        ::qx::internal::MakeSubrangeInfo(#Name, ::qx::tkInteger, Lo, Hi);       \
    return info;                                                                \
  }
// A named float type: `QX_FLOAT_INFO(TDateTime, ftDouble)`.
#define QX_FLOAT_INFO(Name, FloatType)                                                    \
  inline const ::qx::TTypeInfo* QxTypeInfo_##Name() {                                     \
    static const ::qx::TTypeInfo* info = ::qx::internal::MakeFloatInfo(#Name, FloatType); \
    return info;                                                                          \
  }
#define QX_TYPE_INFO(Name) QxTypeInfo_##Name()

// The date-time type (a double counting days) has its own type info.
QX_FLOAT_INFO(TDateTime, ftDouble)

// ---------------------------------------------------------------------------------------------
// The builder a QX_PUBLISHED table is written with

namespace internal {
// How a C++ value type maps to the storage type of its kind.
template <class T, class = void>
struct TValueTraits;

template <class T>
struct TValueTraits<T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>> {
  using Storage = std::int64_t;
  static Storage ToStorage(const T& v) { return static_cast<std::int64_t>(v); }
  static T FromStorage(const Storage& s) { return static_cast<T>(s); }
};
template <class E>
struct TValueTraits<TSet<E>> {
  using Storage = std::int64_t;
  static Storage ToStorage(const TSet<E>& v) { return static_cast<std::int64_t>(v.Bits()); }
  static TSet<E> FromStorage(const Storage& s) {
    return TSet<E>::FromBits(static_cast<std::uint64_t>(s));
  }
};
template <class T>
struct TValueTraits<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  using Storage = long double;
  static Storage ToStorage(const T& v) { return v; }
  static T FromStorage(const Storage& s) { return static_cast<T>(s); }
};
template <class T>
struct TValueTraits<T, std::enable_if_t<std::is_same_v<T, Currency>>> {
  using Storage = long double;
  static Storage ToStorage(const T& v) { return v.ToExtended(); }
  static T FromStorage(const Storage& s) { return T(s); }
};
template <class T>
struct TValueTraits<T, std::enable_if_t<std::is_same_v<T, std::string> ||
                                        std::is_same_v<T, std::u16string> ||
                                        std::is_same_v<T, Variant> || TIsVector<T>::value>> {
  using Storage = T;
  static const Storage& ToStorage(const T& v) { return v; }
  static const T& FromStorage(const Storage& s) { return s; }
};
template <class T>
struct TValueTraits<T*, std::enable_if_t<std::is_base_of_v<TObject, T>>> {
  using Storage = TObject*;
  static Storage ToStorage(T* v) { return static_cast<TObject*>(const_cast<std::remove_cv_t<T>*>(v)); }
  static T* FromStorage(const Storage& s) {
    if (!s) return nullptr;
    if (T* t = dynamic_cast<T*>(s)) return t;
    RaiseConvert("Invalid property value");
  }
};
template <class T>
struct TValueTraits<T, std::enable_if_t<std::is_base_of_v<TClosure, T>>> {
  using Storage = TClosure;
  static Storage ToStorage(const T& v) { return static_cast<const TClosure&>(v); }
  static T FromStorage(const Storage& s) {
    T e;
    if (!e.TryAssign(s)) RaiseConvert("Invalid property value");
    return e;
  }
};

template <class M>
struct TMemberOwner;
template <class R, class K>
struct TMemberOwner<R K::*> {
  using Type = K;
};

template <class C, class G>
using TGetterValue = std::remove_cv_t<std::remove_reference_t<std::invoke_result_t<G&, C*>>>;
}  // namespace internal

// Returned by each declaration to chain the default and stored rule.
class TPropDecl {
 public:
  explicit TPropDecl(TPropInfo& p) noexcept : FProp(p) {}
  // The declared default of an ordinal property (integer, enumeration, Boolean, char, set).
  template <class V>
  TPropDecl& Default(const V& value) {
    if constexpr (qx::internal::TIsSet<V>::value)
      FProp.Default = static_cast<std::int64_t>(value.Bits());
    else
      FProp.Default = static_cast<std::int64_t>(value);
    return *this;
  }
  TPropDecl& NoDefault() noexcept {
    FProp.Default = TPropInfo::NoDefault;
    return *this;
  }
  // `stored False` / `stored True`, or a predicate on the instance (a const or non-const member
  // function returning bool, or a callable taking the object).
  TPropDecl& Stored(bool stored) {
    FProp.Stored = stored ? srAlways : srNever;
    FProp.StoredProc = nullptr;
    return *this;
  }
  template <class F, class = std::enable_if_t<!std::is_same_v<F, bool>>>
  TPropDecl& Stored(F pred);

 private:
  TPropInfo& FProp;
  template <class C>
  friend class TPropertyBuilder;
};

template <class C>
class TPropertyBuilder {
 public:
  explicit TPropertyBuilder(qx::internal::TPublishedTable& table) noexcept : FTable(table) {}

  // Declares a property; its kind follows from the getter's value type, or from `info` (a
  // subrange or a named float type) when given.
  template <class G, class S = std::nullptr_t>
  TPropDecl Prop(std::string_view name, G get, S set = nullptr, const TTypeInfo* info = nullptr);

  // The same, named for the kind a reader expects.
  template <class G, class S = std::nullptr_t>
  TPropDecl Int(std::string_view n, G g, S s = nullptr, const TTypeInfo* i = nullptr) { return Prop(n, g, s, i); }
  template <class G, class S = std::nullptr_t>
  TPropDecl Int64(std::string_view n, G g, S s = nullptr) { return Prop(n, g, s); }
  template <class G, class S = std::nullptr_t>
  TPropDecl Bool(std::string_view n, G g, S s = nullptr) { return Prop(n, g, s); }
  template <class G, class S = std::nullptr_t>
  TPropDecl Enum(std::string_view n, G g, S s = nullptr) { return Prop(n, g, s); }
  template <class G, class S = std::nullptr_t>
  TPropDecl Set(std::string_view n, G g, S s = nullptr) { return Prop(n, g, s); }
  template <class G, class S = std::nullptr_t>
  TPropDecl Float(std::string_view n, G g, S s = nullptr, const TTypeInfo* i = nullptr) { return Prop(n, g, s, i); }
  template <class G, class S = std::nullptr_t>
  TPropDecl Str(std::string_view n, G g, S s = nullptr) { return Prop(n, g, s); }
  template <class G, class S = std::nullptr_t>
  TPropDecl Object(std::string_view n, G g, S s = nullptr) { return Prop(n, g, s); }
  // An event: usually a data member (`&TFoo::FOnDone`) for both ways.
  template <class G, class S = G>
  TPropDecl Event(std::string_view n, G g, S s) { return Prop(n, g, s); }
  template <class G>
  TPropDecl Event(std::string_view n, G g) {
    if constexpr (std::is_member_object_pointer_v<G>) return Prop(n, g, g);
    else return Prop(n, g, nullptr);
  }

 private:
  qx::internal::TPublishedTable& FTable;
};

// In the class body, after QX_CLASS: the class publishes properties (QX_PUBLISHED in its source).
#define QX_PUBLISHES(Cls)                                         \
 public:                                                          \
  static void DeclarePublished(::qx::TPropertyBuilder<Cls>& P);   \
                                                                  \
 private:

#define QX_PP_CAT_(a, b) a##b
#define QX_PP_CAT(a, b) QX_PP_CAT_(a, b)
// The table of a class's own published properties, in declaration order (in one source file).
#define QX_PUBLISHED(Cls)                                                                    \
  static const ::qx::internal::TPublishedRegistration QX_PP_CAT(g_qxPublished, __COUNTER__)( \
      Cls::StaticClass(), [](::qx::internal::TPublishedTable& t) {                           \
        ::qx::TPropertyBuilder<Cls> b(t);                                                    \
        Cls::DeclarePublished(b);                                                            \
      });                                                                                    \
  void Cls::DeclarePublished([[maybe_unused]] ::qx::TPropertyBuilder<Cls>& P)

// ---------------------------------------------------------------------------------------------

template <class F, class>
TPropDecl& TPropDecl::Stored(F pred) {
  FProp.Stored = srFunction;
  TClassRef cls = FProp.Declarer;
  FProp.StoredProc = [pred, cls](TObject* obj) -> bool {
    (void)cls;
    if constexpr (std::is_member_function_pointer_v<F>) {
      using Cls = typename qx::internal::TMemberOwner<F>::Type;
      return std::invoke(pred, static_cast<Cls*>(obj));
    } else {
      return pred(obj);
    }
  };
  return *this;
}

template <class C>
template <class G, class S>
TPropDecl TPropertyBuilder<C>::Prop(std::string_view name, G get, S set, const TTypeInfo* info) {
  using V = qx::internal::TGetterValue<C, G>;
  using Traits = qx::internal::TValueTraits<V>;
  using Storage = typename Traits::Storage;
  auto p = std::make_unique<TPropInfo>();
  p->Name = std::string(name);
  p->PropType = info ? info : TypeInfo<V>();
  p->Declarer = C::StaticClass();
  p->ValueType = &typeid(V);
  p->GetProc = [get](TObject* obj, void* out) {
    *static_cast<Storage*>(out) = Traits::ToStorage(std::invoke(get, static_cast<C*>(obj)));
  };
  if constexpr (!std::is_same_v<S, std::nullptr_t>) {
    p->SetProc = [set](TObject* obj, const void* in) {
      C* self = static_cast<C*>(obj);
      const Storage& s = *static_cast<const Storage*>(in);
      if constexpr (std::is_member_object_pointer_v<S>)
        self->*set = Traits::FromStorage(s);
      else
        std::invoke(set, self, Traits::FromStorage(s));
    };
  }
  TPropInfo& ref = *p;
  FTable.Props.push_back(std::move(p));
  return TPropDecl(ref);
}

}  // namespace qx
