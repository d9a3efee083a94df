// The object model of the run-time library: TObject with metaclasses, the creation and ending
// protocols, and COM-style reference-counted interfaces.
//
// Every class of the system derives from TObject and names itself with QX_CLASS, which gives it a
// metaclass (TClass): its name, its parent's metaclass and, for classes that can be made by
// reference, a virtual constructor. Objects are made with New<T>(...), which calls
// AfterConstruction once the most-derived constructor has finished, and ended with Free(), which
// calls BeforeDestruction before the destructor. Both hooks exist because C++ does not dispatch
// virtual calls to a derived class inside constructors and destructors.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace qx {

class TObject;
class TClass;
using TClassRef = const TClass*;

// The 80-bit extended-precision float of the original (long double on x86-64).
using Extended = long double;

// A metaclass: one constant object per class, made on first use by QX_CLASS.
class TClass {
 public:
  // Virtual constructor: makes an instance through New<T>. The argument is the creation argument
  // of the class family (the owner of a component, the collection of a collection item) or
  // nullptr. Null for abstract classes and classes without a suitable constructor.
  using Factory = TObject* (*)(TObject* arg);

  constexpr TClass(const char* name, TClassRef parent, Factory create) noexcept
      : FName(name), FParent(parent), FCreate(create) {}
  TClass(const TClass&) = delete;
  TClass& operator=(const TClass&) = delete;

  const char* ClassName() const noexcept { return FName; }
  TClassRef ClassParent() const noexcept { return FParent; }
  bool InheritsFrom(TClassRef ancestor) const noexcept;
  bool CanCreate() const noexcept { return FCreate != nullptr; }
  // Makes an instance; raises EAbstractError for a class that cannot be made by reference.
  TObject* Create(TObject* arg = nullptr) const;

  // Slot for the component framework: the class's published-property table (set once, before
  // first use, by the framework's registration of the class).
  mutable std::atomic<const void*> FPublished{nullptr};

 private:
  const char* FName;
  TClassRef FParent;
  Factory FCreate;
};

namespace internal {
template <class T> TClass::Factory MakeFactory() noexcept;
[[noreturn]] void RaiseInvalidCast();
}  // namespace internal

// Declares the metaclass of a class; put it first in the class body.
// `Parent` is the direct base class that is a TObject.
#define QX_CLASS(Cls, Parent)                                                            \
 public:                                                                                 \
  using inherited = Parent;                                                              \
  static ::qx::TClassRef StaticClass() noexcept {                                        \
    static const ::qx::TClass FClass(#Cls, Parent::StaticClass(),                        \
                               ::qx::internal::MakeFactory<Cls>());                      \
    return &FClass;                                                                      \
  }                                                                                      \
  ::qx::TClassRef ClassType() const noexcept override { return StaticClass(); }          \
                                                                                         \
 private:

// The root of every class. Objects of the system are made with New<T> and ended with Free()
// (or FreeAndNil); the destructor is virtual.
class TObject {
 public:
  // The creation argument that the virtual constructor passes (none for plain objects; the
  // component family takes its owner).
  using TCreateArg = void;

  TObject() noexcept = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  // Inline: every object's ending runs it, and out of line it was a call into this library from
  // every other one.
  virtual ~TObject() = default;

  static TClassRef StaticClass() noexcept;
  virtual TClassRef ClassType() const noexcept { return StaticClass(); }
  std::string ClassName() const { return ClassType()->ClassName(); }
  TClassRef ClassParent() const noexcept { return ClassType()->ClassParent(); }
  bool InheritsFrom(TClassRef c) const noexcept { return ClassType()->InheritsFrom(c); }

  // Called by New<T> after the most-derived constructor, and by Free() before the destructor.
  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}

  // Ends the object: BeforeDestruction, then the destructor and the storage. Only for objects
  // made with New<T> (on the heap). If BeforeDestruction raises (a reference-counted object
  // still referenced, say), the object stays alive and the exception goes on.
  void Free();
};

namespace internal {
// Ends an object whose AfterConstruction raised: BeforeDestruction (whatever it raises is
// dropped, the construction's exception is the one that matters), then the destructor.
void EndFailedConstruction(TObject* obj) noexcept;
}  // namespace internal

// Makes an object: constructs it, then calls AfterConstruction. If AfterConstruction raises, the
// object is ended (BeforeDestruction, destructor) and the exception goes on.
template <class T, class... A>
T* New(A&&... args) {
  T* obj = new T(std::forward<A>(args)...);
  try {
    obj->AfterConstruction();
  } catch (...) {
    qx::internal::EndFailedConstruction(obj);
    throw;
  }
  return obj;
}

// Frees the object the pointer refers to (if any) and sets the pointer to nullptr first, so that
// code running during the destruction never sees a dangling pointer.
template <class T>
void FreeAndNil(T*& p) {
  T* obj = p;
  p = nullptr;
  if (obj) static_cast<TObject*>(obj)->Free();
}

// `obj is T`: nullptr is never any class.
template <class T>
bool Is(const TObject* obj) noexcept {
  return obj && dynamic_cast<const T*>(obj) != nullptr;
}

// `obj as T`: nullptr passes through; an object of another class raises EInvalidCast.
template <class T>
T* As(TObject* obj) {
  if (!obj) return nullptr;
  if (T* t = dynamic_cast<T*>(obj)) return t;
  qx::internal::RaiseInvalidCast();
}
template <class T>
const T* As(const TObject* obj) {
  return As<T>(const_cast<TObject*>(obj));
}

// ---------------------------------------------------------------------------------------------
// Interfaces

using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);

// An interface identity. Written as a string constant: TGUID::Parse("{8A992892-…}").
struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0, D3 = 0;
  std::uint8_t D4[8] = {};

  // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time; a malformed text does not
  // compile when used as a constant expression.
  static consteval TGUID Parse(const char* s);
  std::string ToString() const;  // "{8A992892-A26A-412E-964A-807559C7A910}"
  friend constexpr bool operator==(const TGUID& a, const TGUID& b) noexcept {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
};

namespace internal {
consteval int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw "invalid hex digit in GUID";
}
consteval std::uint64_t HexField(const char* s, int from, int digits) {
  std::uint64_t v = 0;
  for (int i = 0; i < digits; ++i) v = v * 16 + HexDigit(s[from + i]);
  return v;
}
}  // namespace internal

consteval TGUID TGUID::Parse(const char* s) {
  using qx::internal::HexField;
  if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}' ||
      s[38] != 0)
    throw "GUID must read {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  TGUID g;
  g.D1 = static_cast<std::uint32_t>(HexField(s, 1, 8));
  g.D2 = static_cast<std::uint16_t>(HexField(s, 10, 4));
  g.D3 = static_cast<std::uint16_t>(HexField(s, 15, 4));
  g.D4[0] = static_cast<std::uint8_t>(HexField(s, 20, 2));
  g.D4[1] = static_cast<std::uint8_t>(HexField(s, 22, 2));
  for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<std::uint8_t>(HexField(s, 25 + 2 * i, 2));
  return g;
}

// The root interface. Interfaces derive from it *virtually* (so that a class implementing several
// interfaces has one IInterface) and carry their identity as `static constexpr TGUID IID`.
// QueryInterface adds a reference on success, as COM does. Reference-counted objects die when
// _Release returns 0; components implement the three methods without counting.
class IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const TGUID& iid, void** obj) = 0;
  virtual std::int32_t _AddRef() = 0;
  virtual std::int32_t _Release() = 0;

 protected:
  ~IInterface() = default;
};

// A counted reference to an interface (the `IQxParams` variable of the original): copies add a
// reference, destruction and reassignment release it. Safe to hand between threads by value; one
// instance is not itself synchronised.
template <class I>
class TInterfacePtr {
 public:
  TInterfacePtr() noexcept = default;
  TInterfacePtr(std::nullptr_t) noexcept {}
  // Takes a new reference to p.
  TInterfacePtr(I* p) noexcept : FPtr(p) {
    if (FPtr) FPtr->_AddRef();
  }
  TInterfacePtr(const TInterfacePtr& o) noexcept : TInterfacePtr(o.FPtr) {}
  TInterfacePtr(TInterfacePtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  template <class J, class = std::enable_if_t<std::is_convertible_v<J*, I*>>>
  TInterfacePtr(const TInterfacePtr<J>& o) noexcept : TInterfacePtr(static_cast<I*>(o.Get())) {}
  ~TInterfacePtr() { Reset(); }

  TInterfacePtr& operator=(TInterfacePtr o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }

  // Adopts a reference the caller already holds (from QueryInterface).
  static TInterfacePtr Adopt(I* p) noexcept {
    TInterfacePtr r;
    r.FPtr = p;
    return r;
  }
  // Gives up the reference without releasing it.
  I* Detach() noexcept { return std::exchange(FPtr, nullptr); }
  void Reset() noexcept {
    if (I* p = std::exchange(FPtr, nullptr)) p->_Release();
  }

  I* Get() const noexcept { return FPtr; }
  I* operator->() const noexcept { return FPtr; }
  I& operator*() const noexcept { return *FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }
  friend bool operator==(const TInterfacePtr& a, const TInterfacePtr& b) noexcept {
    return a.FPtr == b.FPtr;
  }
  friend bool operator==(const TInterfacePtr& a, std::nullptr_t) noexcept { return !a.FPtr; }

 private:
  I* FPtr = nullptr;
};

// The counted reference of the root interface.
using IInterfacePtr = TInterfacePtr<IInterface>;

// Asks `from` for interface I. Returns a counted reference, or nullptr when it lacks it.
template <class I, class J>
TInterfacePtr<I> Supports(J* from) noexcept {
  if (!from) return nullptr;
  void* p = nullptr;
  if (from->QueryInterface(I::IID, &p) != S_OK || !p) return nullptr;
  return TInterfacePtr<I>::Adopt(static_cast<I*>(p));
}
template <class I, class J>
TInterfacePtr<I> Supports(const TInterfacePtr<J>& from) noexcept {
  return Supports<I>(from.Get());
}
template <class I, class J>
bool Supports(J* from, TInterfacePtr<I>& out) noexcept {
  out = Supports<I>(from);
  return static_cast<bool>(out);
}

// `intf as I`: nullptr passes through; an object lacking I raises EIntfCastError
// ("Interface not supported").
template <class I, class J>
TInterfacePtr<I> InterfaceCast(J* from);
template <class I, class J>
TInterfacePtr<I> InterfaceCast(const TInterfacePtr<J>& from) {
  return InterfaceCast<I>(from.Get());
}

namespace internal {
[[noreturn]] void RaiseIntfCastError();

// QueryInterface over a list of interfaces that `self` implements; falls back to `base` for the
// rest. Adds a reference on success.
template <class... Is, class Self, class Base>
HRESULT QueryInterfaceOf(Self* self, const TGUID& iid, void** obj, Base&& base) {
  if (!obj) return E_POINTER;
  // The first listed interface that matches, without a conditional temporary per interface (which
  // g++ reports as maybe used uninitialised).
  void* found = nullptr;
  (void)((iid == Is::IID && (found = static_cast<Is*>(self)) != nullptr) || ...);
  if (!found) return base();
  *obj = found;
  // Through references: self is not null here, and a pointer cast would test it again.
  using First = typename std::tuple_element<0, std::tuple<Is...>>::type;
  static_cast<IInterface&>(static_cast<First&>(*self))._AddRef();
  return S_OK;
}
}  // namespace internal

template <class I, class J>
TInterfacePtr<I> InterfaceCast(J* from) {
  if (!from) return nullptr;
  TInterfacePtr<I> r = Supports<I>(from);
  if (!r) qx::internal::RaiseIntfCastError();
  return r;
}

// Declares, inside a class body, the interfaces the class adds beyond its base `Base`:
//   QX_INTERFACES(TInterfacedObject, IQxParams)
#define QX_INTERFACES(Base, ...)                                                          \
 public:                                                                                  \
  ::qx::HRESULT QueryInterface(const ::qx::TGUID& iid, void** obj) override {             \
    return ::qx::internal::QueryInterfaceOf<__VA_ARGS__>(                                 \
        this, iid, obj, [&] { return Base::QueryInterface(iid, obj); });                  \
  }                                                                                       \
                                                                                          \
 private:

// Makes a reference-counted object and returns its first counted reference as interface I.
template <class T, class I = IInterface, class... A>
TInterfacePtr<I> NewInterfaced(A&&... args);

// A reference-counted object: counted references through IInterface, ended (Free) when the count
// returns to 0 on whichever thread releases the last reference. The count changes atomically.
// Made with New<T>; the first counted reference owns it.
class TInterfacedObject : public TObject, public virtual IInterface {
  QX_CLASS(TInterfacedObject, TObject)
 public:
  HRESULT QueryInterface(const TGUID& iid, void** obj) override;
  std::int32_t _AddRef() override;
  std::int32_t _Release() override;
  std::int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_acquire); }

  // The count is held at 1 while the constructors and AfterConstruction run, so that handing
  // `this` out as an interface during construction does not end the object. Inline: every
  // object made through NewInterfaced runs it, and there it reduces to clearing FKeepHold.
  void AfterConstruction() override {
    TObject::AfterConstruction();
    if (std::exchange(FKeepHold, false)) return;
    // Drops the hold; an object nobody referenced stays alive at 0 until its first reference
    // comes and goes.
    FRefCount.fetch_sub(1, std::memory_order_release);
  }

 protected:
  TInterfacedObject() noexcept : FRefCount(1) {}

 private:
  template <class T, class I, class... A>
  friend TInterfacePtr<I> NewInterfaced(A&&... args);

  std::atomic<std::int32_t> FRefCount;
  // Set by NewInterfaced before AfterConstruction: the construction hold is kept and becomes
  // the first counted reference, which saves dropping it and taking it again.
  bool FKeepHold = false;
};

template <class T, class I, class... A>
TInterfacePtr<I> NewInterfaced(A&&... args) {
  if constexpr (std::is_base_of_v<TInterfacedObject, T>) {
    T* obj = new T(std::forward<A>(args)...);
    static_cast<TInterfacedObject*>(obj)->FKeepHold = true;
    try {
      obj->AfterConstruction();
    } catch (...) {
      qx::internal::EndFailedConstruction(obj);
      throw;
    }
    return TInterfacePtr<I>::Adopt(static_cast<I*>(obj));
  } else {
    T* obj = New<T>(std::forward<A>(args)...);
    return TInterfacePtr<I>(static_cast<I*>(obj));  // adds the first counted reference
  }
}

// ---------------------------------------------------------------------------------------------

namespace internal {
template <class T>
TClass::Factory MakeFactory() noexcept {
  using Arg = typename T::TCreateArg;
  if constexpr (std::is_abstract_v<T>) {
    return nullptr;
  } else if constexpr (std::is_void_v<Arg>) {
    if constexpr (std::is_default_constructible_v<T>)
      return [](TObject*) -> TObject* { return New<T>(); };
    else
      return nullptr;
  } else if constexpr (std::is_constructible_v<T, Arg>) {
    return [](TObject* arg) -> TObject* {
      return New<T>(arg ? As<std::remove_pointer_t<Arg>>(arg) : static_cast<Arg>(nullptr));
    };
  } else {
    return nullptr;
  }
}
}  // namespace internal

}  // namespace qx
