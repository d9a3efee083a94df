// Events: closures of an object and one of its member functions (the method pointers that
// components report through), and the naming of a form's handlers that streaming and the designer
// need.
//
// TEvent<Args...> holds an object pointer and a member function `void (T::*)(Args...)` of a class
// T derived from TObject. It is assignable, comparable (same object and same method), testable
// with Assigned(), and called like a function; calling an unassigned event does nothing:
//   ev = Bind(form, &TForm1::WorkExecute);
//   if (Assigned(ev)) ev(sender, params);
// A closure may also be name-only: a handler that exists only by name (an event of a component
// being designed). It is assigned, calling it does nothing, and it names back to its name.
//
// A closure may also hold any callable with the event's parameter list (a lambda, a function
// object, a function pointer):
//   action->SetOnExecute([](TObject*, const IQxParamsPtr& p) { ... });
// The closure shares ownership of a copy of the callable; copies of the closure share it, and a
// callable closure compares equal only to itself and its copies. Handlers may run on several
// threads at once, so the callable is called as const (a `mutable` lambda is refused at compile
// time). A callable has no name: it is never written to a form (a form written with one reads
// back without the handler), and MethodName gives "" for it. Its Object() is nullptr.
//
// Event types with parameter names are declared with QX_EVENT_TYPE, which makes a distinct type
// (convertible from any TEvent of the same signature) with a static TypeInfo():
//   QX_EVENT_TYPE(TQxThreadEvent, (TObject*, Sender))
//   QX_EVENT_TYPE(TQxThreadExceptionEvent, (TObject*, Sender), (Exception&, E), (bool&, Handled))
// A parameter type may not contain a top-level comma; an event type has at least one parameter.
//
// Naming: a class registers the handlers it publishes (RegisterMethod); FindMethod(root, name)
// binds one of them to the root object, refusing a method of another signature, and
// MethodName(root, ev) names a closure bound to the root back. Registration is thread-safe and
// normally done at unit start-up; closures themselves are plain values, not synchronised.
#pragma once

#include "Platform/System.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace qx {

// The raw view of a closure: Code identifies the method (or the name of a name-only closure)
// and Data is the object. Two closures are equal exactly when their views are equal.
struct TMethod {
  void* Code = nullptr;
  void* Data = nullptr;
  friend bool operator==(const TMethod&, const TMethod&) = default;
};

namespace internal {
// The bytes of a member function pointer (two words in this ABI).
struct TMemberBytes {
  alignas(void*) unsigned char Bytes[2 * sizeof(void*)] = {};

  template <class M>
  static TMemberBytes Of(M m) noexcept {
    static_assert(sizeof(M) <= sizeof(Bytes), "unexpected member function pointer size");
    TMemberBytes b;
    std::memcpy(b.Bytes, &m, sizeof m);
    return b;
  }
  template <class M>
  M As() const noexcept {
    M m;
    std::memcpy(&m, Bytes, sizeof m);
    return m;
  }
  friend bool operator==(const TMemberBytes& a, const TMemberBytes& b) noexcept {
    return std::memcmp(a.Bytes, b.Bytes, sizeof a.Bytes) == 0;
  }
};

using TAnyThunk = void (*)();

template <class T, class... A>
void CallMember(TObject* obj, const TMemberBytes& code, A... args) {
  auto m = code.As<void (T::*)(A...)>();
  (static_cast<T*>(obj)->*m)(std::forward<A>(args)...);
}
template <class T, class... A>
void CallConstMember(TObject* obj, const TMemberBytes& code, A... args) {
  auto m = code.As<void (T::*)(A...) const>();
  (static_cast<const T*>(obj)->*m)(std::forward<A>(args)...);
}

struct TClosureAccess;

// The callable a closure holds, shared by the closure's copies.
struct TCallableBase : std::enable_shared_from_this<TCallableBase> {
  virtual ~TCallableBase() = default;
};
template <class F>
struct TCallable final : TCallableBase {
  template <class G>
  explicit TCallable(G&& g) : Fn(std::forward<G>(g)) {}
  F Fn;
};
template <class F, class... A>
void CallCallable(TObject*, const TMemberBytes& code, A... args) {
  const auto* c = static_cast<const TCallable<F>*>(code.As<TCallableBase*>());
  c->Fn(std::forward<A>(args)...);
}

// An interned, never-freed name (pointer equality is name equality).
const char* InternName(std::string_view name);
}  // namespace internal

// A closure of any signature: what property tables and streaming handle. TEvent<Args...> is a
// TClosure that knows its signature and can be called.
class TClosure {
 public:
  constexpr TClosure() noexcept = default;
  TClosure(std::nullptr_t) noexcept {}

  // A handler that exists by name only.
  static TClosure NameOnly(std::string_view name);

  bool IsAssigned() const noexcept { return FThunk != nullptr || FName != nullptr; }
  bool IsNameOnly() const noexcept { return FName != nullptr; }
  // Whether the closure holds a callable (which has no name and no object).
  bool IsCallable() const noexcept { return FCallable != nullptr; }
  // The name of a name-only closure, else empty.
  std::string_view Name() const noexcept { return FName ? std::string_view(FName) : std::string_view(); }
  TObject* Object() const noexcept { return FData; }
  // The C++ signature `void(Args...)` of a bound closure; nullptr when unassigned or name-only.
  const std::type_info* Signature() const noexcept { return FSignature; }

  // The raw view; Code is a process-wide identity of the method (interned on first use). The view
  // of a callable closure names the callable in Data and does not keep it alive.
  TMethod Method() const;
  // Back from the raw view of a closure (a null Code gives an unassigned closure). As the view of
  // a method names its object, the view of a callable names the callable: use it only while some
  // closure still holds that callable.
  static TClosure FromMethod(const TMethod& m) noexcept;

  friend bool operator==(const TClosure& a, const TClosure& b) noexcept {
    return a.FData == b.FData && a.FThunk == b.FThunk && a.FName == b.FName &&
           a.FSignature == b.FSignature && a.FMember == b.FMember;
  }
  friend bool operator==(const TClosure& a, std::nullptr_t) noexcept { return !a.IsAssigned(); }

 protected:
  TObject* FData = nullptr;
  qx::internal::TAnyThunk FThunk = nullptr;
  const std::type_info* FSignature = nullptr;
  const char* FName = nullptr;
  qx::internal::TMemberBytes FMember;  // a callable closure: the callable's address
  std::shared_ptr<qx::internal::TCallableBase> FCallable;

  template <class... A>
  friend class TEvent;
  friend struct qx::internal::TClosureAccess;
};

inline bool Assigned(const TClosure& c) noexcept { return c.IsAssigned(); }

template <class... Args>
class TEvent : public TClosure {
 public:
  using TSignature = void(Args...);

  constexpr TEvent() noexcept = default;
  TEvent(std::nullptr_t) noexcept {}

  // Binds obj's member function m.
  template <class Obj, class T>
  TEvent(Obj* obj, void (T::*m)(Args...)) noexcept {
    Set<T>(obj, m, &qx::internal::CallMember<T, Args...>);
  }
  template <class Obj, class T>
  TEvent(Obj* obj, void (T::*m)(Args...) const) noexcept {
    Set<T>(obj, m, &qx::internal::CallConstMember<T, Args...>);
  }

  // Holds a copy of f, any callable taking Args... (see the header comment).
  template <class F>
    requires(!std::is_base_of_v<TClosure, std::decay_t<F>> &&
             !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
             std::is_invocable_v<const std::decay_t<F>&, Args...>)
  TEvent(F&& f) {
    using Fn = std::decay_t<F>;
    if constexpr (std::is_pointer_v<Fn> || std::is_member_pointer_v<Fn>)
      if (!f) return;
    auto holder = std::make_shared<qx::internal::TCallable<Fn>>(std::forward<F>(f));
    qx::internal::TCallableBase* base = holder.get();
    FThunk = reinterpret_cast<qx::internal::TAnyThunk>(&qx::internal::CallCallable<Fn, Args...>);
    FSignature = &typeid(TSignature);
    FMember = qx::internal::TMemberBytes::Of(base);
    FCallable = std::move(holder);
  }

  // c as this signature; a closure of another signature raises EInvalidCast.
  explicit TEvent(const TClosure& c) {
    if (!TryAssign(c)) qx::internal::RaiseInvalidCast();
  }

  // c as this signature: a closure of another signature gives false and leaves *this unchanged;
  // a name-only or unassigned closure always fits.
  bool TryAssign(const TClosure& c) noexcept {
    if (c.FSignature && *c.FSignature != typeid(TSignature)) return false;
    static_cast<TClosure&>(*this) = c;
    return true;
  }
  static bool Fits(const TClosure& c) noexcept {
    return !c.FSignature || *c.FSignature == typeid(TSignature);
  }

  // m with no object yet: what the handler registry keeps.
  template <class T, class M>
  static TEvent Unbound(M m) noexcept {
    TEvent e;
    if constexpr (std::is_same_v<M, void (T::*)(Args...) const> ||
                  std::is_same_v<M, void (T::*)(Args...) const noexcept>)
      e.template Fill<T>(static_cast<void (T::*)(Args...) const>(m),
                         &qx::internal::CallConstMember<T, Args...>);
    else
      e.template Fill<T>(static_cast<void (T::*)(Args...)>(m), &qx::internal::CallMember<T, Args...>);
    return e;
  }

  // Calls the bound method or the callable; does nothing when unassigned or name-only.
  void operator()(Args... args) const {
    if (FThunk)
      reinterpret_cast<void (*)(TObject*, const qx::internal::TMemberBytes&, Args...)>(FThunk)(
          FData, FMember, std::forward<Args>(args)...);
  }

 private:
  template <class T, class Obj, class M, class Thunk>
  void Set(Obj* obj, M m, Thunk thunk) noexcept {
    if (!obj || !m) return;
    Fill<T>(m, thunk);
    FData = static_cast<TObject*>(static_cast<T*>(obj));
  }
  template <class T, class M, class Thunk>
  void Fill(M m, Thunk thunk) noexcept {
    static_assert(std::is_base_of_v<TObject, T>, "events bind members of TObject classes");
    if (!m) return;
    FThunk = reinterpret_cast<qx::internal::TAnyThunk>(thunk);
    FSignature = &typeid(TSignature);
    FMember = qx::internal::TMemberBytes::Of(m);
  }
};

// Binds obj's member function m: `ev = Bind(form, &TForm1::WorkExecute)`.
template <class Obj, class T, class... A>
TEvent<A...> Bind(Obj* obj, void (T::*m)(A...)) noexcept {
  return TEvent<A...>(obj, m);
}
template <class Obj, class T, class... A>
TEvent<A...> Bind(Obj* obj, void (T::*m)(A...) const) noexcept {
  return TEvent<A...>(obj, m);
}

// ---------------------------------------------------------------------------------------------
// Event types with parameter names

struct TEventParam {
  const char* Name;      // "Sender"
  const char* TypeName;  // the C++ spelling: "TObject*"
};

struct TEventTypeInfo {
  const char* Name;  // "TQxThreadEvent"
  const TEventParam* Params;
  std::size_t ParamCount;
  const std::type_info& Signature;  // void(Args...)
};

#define QX_PP_PARENS ()
#define QX_PP_EXPAND(...) QX_PP_EXPAND3(QX_PP_EXPAND3(QX_PP_EXPAND3(__VA_ARGS__)))
#define QX_PP_EXPAND3(...) QX_PP_EXPAND2(QX_PP_EXPAND2(QX_PP_EXPAND2(__VA_ARGS__)))
#define QX_PP_EXPAND2(...) QX_PP_EXPAND1(QX_PP_EXPAND1(QX_PP_EXPAND1(__VA_ARGS__)))
#define QX_PP_EXPAND1(...) __VA_ARGS__
#define QX_PP_FOR_EACH(m, ...) __VA_OPT__(QX_PP_EXPAND(QX_PP_FOR_EACH_1(m, __VA_ARGS__)))
#define QX_PP_FOR_EACH_1(m, a, ...) m a __VA_OPT__(, QX_PP_FOR_EACH_AGAIN QX_PP_PARENS(m, __VA_ARGS__))
#define QX_PP_FOR_EACH_AGAIN() QX_PP_FOR_EACH_1
#define QX_EVENT_PARAM_TYPE(T, N) T
#define QX_EVENT_PARAM_INFO(T, N) ::qx::TEventParam{#N, #T}

// Declares the event type Name with the given (type, name) parameters.
#define QX_EVENT_TYPE(Name, ...)                                                                  \
  struct Name : ::qx::TEvent<QX_PP_FOR_EACH(QX_EVENT_PARAM_TYPE, __VA_ARGS__)> {                  \
    using TBase = ::qx::TEvent<QX_PP_FOR_EACH(QX_EVENT_PARAM_TYPE, __VA_ARGS__)>;                 \
    using TBase::TBase;                                                                           \
    Name() noexcept = default;                                                                    \
    Name(const TBase& e) noexcept : TBase(e) {}                                                   \
    static const ::qx::TEventTypeInfo& TypeInfo() noexcept {                                      \
      static constexpr ::qx::TEventParam kParams[] = {                                            \
          QX_PP_FOR_EACH(QX_EVENT_PARAM_INFO, __VA_ARGS__)};                                      \
      static const ::qx::TEventTypeInfo kInfo{#Name, kParams, sizeof kParams / sizeof kParams[0], \
                                          typeid(TSignature)};                                    \
      return kInfo;                                                                               \
    }                                                                                             \
  }

// ---------------------------------------------------------------------------------------------
// Naming of published handlers

// Registers cls's handler `name` (a member function of cls or of one of its ancestors). A second
// registration of the same name for the same class replaces the first.
template <class T, class M>
void RegisterMethod(TClassRef cls, std::string_view name, M T::*method);
void RegisterMethodClosure(TClassRef cls, std::string_view name, const TClosure& proto);

// The handler `name` registered for root's class or an ancestor of it, bound to root; unassigned
// when there is none. Case-insensitive, as identifiers of the original are.
TClosure FindMethodClosure(TObject* root, std::string_view name);
// The same, as event type E: unassigned when the handler has another signature.
template <class E>
E FindMethod(TObject* root, std::string_view name) {
  E e;
  e.TryAssign(FindMethodClosure(root, name));
  return e;
}
// Whether root's class (or an ancestor) registers a handler of that name.
bool MethodExists(TObject* root, std::string_view name);

// The names of the handlers registered for cls and its ancestors (the class's own first, in
// registration order), keeping only those of the given signature when one is given.
std::vector<std::string> PublishedMethodNames(TClassRef cls,
                                              const std::type_info* signature = nullptr);

// The name of the handler c refers to, relative to root: the name of a name-only closure, or the
// registered name of a method bound to root itself; empty otherwise.
std::string MethodName(TObject* root, const TClosure& c);

namespace internal {
template <class F>
struct TMemberTraits;
template <class... A>
struct TMemberTraits<void(A...)> {
  using Event = TEvent<A...>;
};
template <class... A>
struct TMemberTraits<void(A...) const> {
  using Event = TEvent<A...>;
};
template <class... A>
struct TMemberTraits<void(A...) noexcept> {
  using Event = TEvent<A...>;
};
template <class... A>
struct TMemberTraits<void(A...) const noexcept> {
  using Event = TEvent<A...>;
};
void CheckRegisteredClass(TClassRef cls, TClassRef owner);
// Drops the handlers registered for the classes gone answers true for (judged by address: the
// classes of an unloaded library are no longer there to read).
void ForgetHandlersOf(const std::function<bool(TClassRef)>& gone);
}  // namespace internal

template <class T, class M>
void RegisterMethod(TClassRef cls, std::string_view name, M T::*method) {
  using Event = typename qx::internal::TMemberTraits<M>::Event;
  qx::internal::CheckRegisteredClass(cls, T::StaticClass());
  RegisterMethodClosure(cls, name, Event::template Unbound<T>(method));
}

}  // namespace qx
