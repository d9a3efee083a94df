// Interned method identities and the per-class table of published handlers.
//
// Both tables only grow and are never freed: names and identities are handed out as raw pointers
// that must stay valid for the life of the process (a closure's raw view may be kept anywhere).
#include "Platform/Events.h"

#include "Platform/SysUtils.h"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>


namespace qx {

namespace internal {
namespace {
// The identity behind TMethod::Code.
// A callable closure's identity is its thunk (one per callable type and signature); the callable
// itself travels in TMethod::Data.
struct TMethodCode {
  const std::type_info* Signature;
  TAnyThunk Thunk;
  TMemberBytes Member;
  // Interned, so Method can compare names by pointer.
  const char* Name;
  // Tells what TMethod::Data points to: a TCallableBase when true, a TObject when false.
  // FromMethod picks its cast by this flag.
  bool Callable;
};

struct THandler {
  const char* Name;
  TClosure Proto;  // no object
};

struct TTables {
  // A deque does not move its elements when it grows at the end. In a vector, growth would
  // invalidate the c_str() pointers of short names and the addresses of codes already handed out.
  std::deque<std::string> Names;
  std::deque<TMethodCode> Codes;
  std::unordered_map<TClassRef, std::vector<THandler>> Handlers;
};

constinit std::mutex g_Lock;
// Set at compile time and filled on first use, so registration works during static initialisation,
// and no destructor removes the tables at exit.
constinit TTables* g_Tables = nullptr;

TTables& Tables() {  // under g_Lock
  if (!g_Tables) g_Tables = new TTables;
  return *g_Tables;
}

// Folds ASCII letters alone and does not depend on the locale.
char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIdent(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Equal names share one pointer; names that differ in case get separate ones. The caller must hold
// g_Lock. The mutex is not recursive, so code under the lock has to use this and not InternName.
const char* InternNameLocked(std::string_view name) {
  TTables& t = Tables();
  for (const std::string& s : t.Names)
    if (s == name) return s.c_str();
  return t.Names.emplace_back(name).c_str();
}

// Walks cls and its ancestors for a handler matching pred, under g_Lock.
template <class Pred>
const THandler* FindHandler(TClassRef cls, Pred pred) {
  TTables& t = Tables();
  // Starting at the class itself lets a descendant's handler win over an ancestor's. The result
  // points into a vector that may grow, so it must be used before g_Lock is released.
  for (TClassRef c = cls; c; c = c->ClassParent()) {
    auto it = t.Handlers.find(c);
    if (it == t.Handlers.end()) continue;
    for (const THandler& h : it->second)
      if (pred(h)) return &h;
  }
  return nullptr;
}
}  // namespace

const char* InternName(std::string_view name) {
  std::lock_guard lock(g_Lock);
  return InternNameLocked(name);
}

struct TClosureAccess {
  static void SetObject(TClosure& c, TObject* obj) noexcept { c.FData = obj; }
  // Same method, whatever the object.
  static bool SameCode(const TClosure& a, const TClosure& b) noexcept {
    // Names are compared as pointers, which works because they are interned.
    return a.FThunk == b.FThunk && a.FSignature == b.FSignature && a.FMember == b.FMember &&
           a.FName == b.FName;
  }
};

void CheckRegisteredClass(TClassRef cls, TClassRef owner) {
  if (!cls || !cls->InheritsFrom(owner))
    throw EArgumentException(std::string("RegisterMethod: the method does not belong to the class"));
}
// gone runs under g_Lock, so it must not call back into functions that take the lock. Interned
// names and method identities stay in place.
void ForgetHandlersOf(const std::function<bool(TClassRef)>& gone) {
  std::lock_guard lock(g_Lock);
  std::erase_if(Tables().Handlers, [&gone](const auto& e) { return gone(e.first); });
}

}  // namespace internal

using namespace qx::internal;

TClosure TClosure::NameOnly(std::string_view name) {
  TClosure c;
  if (!name.empty()) c.FName = InternName(name);
  return c;
}

// Looks for an existing identity before adding one, so equal closures yield the same Code pointer
// and raw TMethod values can be compared.
TMethod TClosure::Method() const {
  if (!IsAssigned()) return {};
  const bool callable = IsCallable();
  // Left blank for a callable, so that callables of one type and signature share an identity and
  // differ in Data.
  const TMemberBytes member = callable ? TMemberBytes() : FMember;
  std::lock_guard lock(g_Lock);
  TTables& t = Tables();
  const TMethodCode* code = nullptr;
  for (const TMethodCode& c : t.Codes)
    if (c.Signature == FSignature && c.Thunk == FThunk && c.Member == member && c.Name == FName &&
        c.Callable == callable) {
      code = &c;
      break;
    }
  if (!code) code = &t.Codes.emplace_back(TMethodCode{FSignature, FThunk, member, FName, callable});
  // Data is a plain pointer here and does not keep the callable alive; some closure must still own
  // it when FromMethod is called.
  if (callable) return {const_cast<TMethodCode*>(code), FCallable.get()};
  return {const_cast<TMethodCode*>(code), FData};
}

// The inverse of Method. It reads the entry without the lock, since an entry does not change once
// added. m.Code must be null or come from Method.
TClosure TClosure::FromMethod(const TMethod& m) noexcept {
  TClosure c;
  if (!m.Code) return c;
  const auto* code = static_cast<const TMethodCode*>(m.Code);
  if (code->Callable) {
    auto* callable = static_cast<TCallableBase*>(m.Data);
    // Regains shared ownership from the raw pointer. A null pointer or a callable without an owner
    // gives an empty closure.
    std::shared_ptr<TCallableBase> held = callable ? callable->weak_from_this().lock() : nullptr;
    if (!held) return c;
    c.FThunk = code->Thunk;
    c.FSignature = code->Signature;
    c.FMember = TMemberBytes::Of(callable);
    c.FCallable = std::move(held);
    return c;
  }
  c.FData = static_cast<TObject*>(m.Data);
  c.FThunk = code->Thunk;
  c.FSignature = code->Signature;
  c.FMember = code->Member;
  c.FName = code->Name;
  return c;
}

void RegisterMethodClosure(TClassRef cls, std::string_view name, const TClosure& proto) {
  if (!cls || name.empty() || !proto.IsAssigned() || proto.IsNameOnly() || proto.IsCallable())
    throw EArgumentException(std::string("RegisterMethod: a class, a name and a method are needed"));
  std::lock_guard lock(g_Lock);
  std::vector<THandler>& list = Tables().Handlers[cls];
  for (THandler& h : list)
    if (SameIdent(h.Name, name)) {
      // Registering a name again, in any letter case, replaces the method but keeps the first
      // spelling and its place in the list.
      h.Proto = proto;
      return;
    }
  list.push_back({InternNameLocked(name), proto});
}

TClosure FindMethodClosure(TObject* root, std::string_view name) {
  if (!root) return {};
  std::lock_guard lock(g_Lock);
  const THandler* h =
      FindHandler(root->ClassType(), [&](const THandler& x) { return SameIdent(x.Name, name); });
  if (!h) return {};
  // The copy is made under the lock and then bound to root; the stored prototype keeps no object.
  TClosure c = h->Proto;
  TClosureAccess::SetObject(c, root);
  return c;
}

bool MethodExists(TObject* root, std::string_view name) {
  return Assigned(FindMethodClosure(root, name));
}

// A name-only closure answers with its own name, even without a root. Otherwise the closure must
// be bound to root itself, or the result is empty.
std::string MethodName(TObject* root, const TClosure& c) {
  if (c.IsNameOnly()) return std::string(c.Name());
  if (!root || !c.IsAssigned() || c.Object() != root) return {};
  std::lock_guard lock(g_Lock);
  const THandler* h = FindHandler(root->ClassType(), [&](const THandler& x) {
    return TClosureAccess::SameCode(x.Proto, c);
  });
  return h ? std::string(h->Name) : std::string();
}

// Lists the class's own handlers first, then those of its ancestors, in order of registration. A
// null signature accepts them all.
std::vector<std::string> PublishedMethodNames(TClassRef cls, const std::type_info* signature) {
  std::vector<std::string> names;
  std::lock_guard lock(g_Lock);
  TTables& t = Tables();
  for (TClassRef c = cls; c; c = c->ClassParent()) {
    auto it = t.Handlers.find(c);
    if (it == t.Handlers.end()) continue;
    for (const THandler& h : it->second) {
      // Compares the type_info objects by value, since one type may have more than one type_info
      // object across shared libraries.
      if (signature && *h.Proto.Signature() != *signature) continue;
      bool hidden = false;  // a descendant's handler of the same name wins
      for (const std::string& n : names) hidden = hidden || SameIdent(n, h.Name);
      if (!hidden) names.emplace_back(h.Name);
    }
  }
  return names;
}

}  // namespace qx
