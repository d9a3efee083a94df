// The class registry and the finders of global roots.
//
// Both are process-wide tables under one mutex each, made on first use and never destroyed, so
// that a class can be looked up from any thread and from unit shut-down code alike.
#include "Platform/Components.h"
#include "Platform/Control.h"
#include "Platform/Forms.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>


namespace qx {

namespace {

// Maps class names to class references and keeps a list of procedures that find a component by
// name. Registration and look-up pass names through the same folding step, so "TButton" and
// "tbutton" reach one entry; only A to Z are folded. A class may sit under several keys, its own
// name and its aliases, and unregistering it removes them together. The finder list keeps the
// order of registration, which is also the order in which a search asks.
std::string Key(std::string_view name) {
  std::string k(name);
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

struct TRegistry {
  std::mutex Lock;
  std::unordered_map<std::string, TClassRef> Classes;
};

TRegistry& Registry() {
  static TRegistry* r = new TRegistry;
  return *r;
}

struct TFinders {
  std::mutex Lock;
  std::vector<TFindGlobalComponent> Procs;
};

TFinders& Finders() {
  static TFinders* f = new TFinders;
  return *f;
}

// Repeating a name with the same class changes nothing. With a different class the call raises and
// the first entry stays.
void Add(TClassRef cls, std::string_view name) {
  TRegistry& r = Registry();
  std::lock_guard g(r.Lock);
  auto [it, inserted] = r.Classes.emplace(Key(name), cls);
  if (!inserted && it->second != cls)
    throw EFilerError("A class named " + std::string(name) + " already exists");
}

}  // namespace

void RegisterClass(TClassRef cls) {
  if (cls) Add(cls, cls->ClassName());
}

// If one class raises, those before it in the list stay registered and those after it are not
// tried.
void RegisterClasses(std::initializer_list<TClassRef> classes) {
  for (TClassRef c : classes) RegisterClass(c);
}

void RegisterClassAlias(TClassRef cls, std::string_view alias) {
  if (cls) Add(cls, alias);
}

void UnRegisterClass(TClassRef cls) {
  TRegistry& r = Registry();
  std::lock_guard g(r.Lock);
  std::erase_if(r.Classes, [cls](const auto& e) { return e.second == cls; });
}

namespace internal {
// The predicate runs while the registry's non-recursive mutex is held, so it must not call back
// into the registry. The inner block releases that lock before the other tables are cleaned.
void ForgetUnloadedClasses(const std::function<bool(TClassRef)>& gone) {
  {
    TRegistry& r = Registry();
    std::lock_guard g(r.Lock);
    std::erase_if(r.Classes, [&gone](const auto& e) { return gone(e.second); });
  }
  ForgetPropListsOf(gone);
  ForgetHandlersOf(gone);
  ForgetFormResourcesOf(gone);
  ForgetControlRecordsOf(gone);
}
}  // namespace internal

std::vector<TClassRef> RegisteredClasses() {
  TRegistry& r = Registry();
  std::lock_guard g(r.Lock);
  std::vector<TClassRef> all;
  // A class with aliases has several entries but is listed once. The order follows the hash map,
  // so callers cannot rely on it.
  for (const auto& e : r.Classes)
    if (std::find(all.begin(), all.end(), e.second) == all.end()) all.push_back(e.second);
  return all;
}

void UnRegisterClasses(std::initializer_list<TClassRef> classes) {
  for (TClassRef c : classes) UnRegisterClass(c);
}

TClassRef GetClass(std::string_view name) {
  TRegistry& r = Registry();
  std::lock_guard g(r.Lock);
  auto it = r.Classes.find(Key(name));
  return it == r.Classes.end() ? nullptr : it->second;
}

TClassRef FindClass(std::string_view name) {
  if (TClassRef c = GetClass(name)) return c;
  throw EClassNotFound("Class " + std::string(name) + " not found");
}

void RegisterFindGlobalComponentProc(TFindGlobalComponent proc) {
  TFinders& f = Finders();
  std::lock_guard g(f.Lock);
  // A procedure is held at most once, so repeated registration neither asks it twice nor changes
  // its place.
  if (std::find(f.Procs.begin(), f.Procs.end(), proc) == f.Procs.end()) f.Procs.push_back(proc);
}

void UnregisterFindGlobalComponentProc(TFindGlobalComponent proc) {
  TFinders& f = Finders();
  std::lock_guard g(f.Lock);
  std::erase(f.Procs, proc);
}

TComponent* FindGlobalComponent(std::string_view name) {
  std::vector<TFindGlobalComponent> procs;
  {
    TFinders& f = Finders();
    std::lock_guard g(f.Lock);
    // The copy fixes the finders for this search; one registered meanwhile is first asked by the
    // next search.
    procs = f.Procs;
  }
  // Asked outside the lock: a finder may itself register or look up classes.
  for (TFindGlobalComponent p : procs)
    if (TComponent* c = p(name)) return c;
  return nullptr;
}

}  // namespace qx
