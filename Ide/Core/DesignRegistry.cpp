// The palette, the class and unit headers, and the tagging of registrations by package.
#include "Ide/Core/MainThread.h"
#include "Ide/DesignRegistry.h"

#include <algorithm>

namespace qx {
namespace {

// The tag that new registrations carry. It is null outside a package's entry, and what is
// registered then is never dropped, as DropPackageRegistrations ignores null. Being constinit, it
// is readable before any start-up code runs.
constinit const void* g_CurrentPackage = nullptr;

std::vector<void (*)(const void*)>& Droppers() {
  static auto* d = new std::vector<void (*)(const void*)>;
  return *d;
}

// One entry per class: AddClasses erases an older entry of the class before it appends the new
// one.
struct TDesignClassEntry {
  TClassRef Class;
  std::string Page;  // empty: no icon
  const void* Package;
};
struct TUnitEntry {
  std::string Unit;
  std::string Header;
  std::vector<TClassRef> Classes;
  const void* Package;
};
struct TPaletteState {
  std::vector<std::string> PageOrder;  // pages in the order first named
  std::vector<TDesignClassEntry> Classes;
  std::vector<TUnitEntry> Units;
};

struct TCollectionEntry {
  TClassRef Class;
  TDesignCollectionGetter Get;
  const void* Package;
};
std::vector<TCollectionEntry>& Collections() {
  static auto* c = new std::vector<TCollectionEntry>;
  return *c;
}

TPaletteState& State() {
  static auto* s = new TPaletteState;
  return *s;
}

// The entries must go before the page order, because a page stays only while some remaining class
// names it. A page shared by packages A and B therefore outlives A and keeps its place.
void DropPackage(const void* package) {
  TPaletteState& s = State();
  std::erase_if(s.Classes, [package](const TDesignClassEntry& e) { return e.Package == package; });
  std::erase_if(s.Units, [package](const TUnitEntry& e) { return e.Package == package; });
  std::erase_if(Collections(), [package](const TCollectionEntry& e) { return e.Package == package; });
  std::erase_if(s.PageOrder, [&s](const std::string& page) {
    return std::none_of(s.Classes.begin(), s.Classes.end(),
                        [&page](const TDesignClassEntry& e) { return e.Page == page; });
  });
}

// The static's initialiser runs once, on the first registration of any kind. The comma expression
// calls AddPackageDropper and then yields true for the flag.
void EnsureDropper() {
  static bool added = (internal::AddPackageDropper(&DropPackage), true);
  (void)added;
}

// All checks run over the whole list before anything is changed, so a list with one class refused
// here leaves both the palette and the framework's registry as they were.
void AddClasses(std::string_view page, const std::vector<TClassRef>& classes, bool icon) {
  internal::AssertMainThread();
  for (TClassRef c : classes)
    if (!c || !c->InheritsFrom(TComponent::StaticClass()))
      throw EDesignError(std::string("Cannot register ") + (c ? c->ClassName() : "nil") +
                         ": it is no component class");
  // An empty page marks a class without icon in the entries, so it cannot also be the name of a
  // palette page.
  if (icon && page.empty()) throw EDesignError("A palette page needs a name");
  for (TClassRef c : classes)
    if (TClassRef other = GetClass(c->ClassName()); other && other != c)
      throw EFilerError(std::string("A class named ") + c->ClassName() + " already exists");
  EnsureDropper();
  TPaletteState& s = State();
  for (TClassRef c : classes) {
    // The framework's registry keeps what another library registered; the package's own
    // registrations are dropped with it (by the package loader, which sees them appear).
    if (!GetClass(c->ClassName())) RegisterClass(c);  // the same class registered already: kept
    // Registering a class again moves it: the new entry goes to the end with the new page and the
    // current package's tag. A class put on "Data" and later on "Extra" shows on "Extra" alone,
    // and leaves with the package that registered it last.
    auto same = std::find_if(s.Classes.begin(), s.Classes.end(),
                             [c](const TDesignClassEntry& e) { return e.Class == c; });
    if (same != s.Classes.end()) s.Classes.erase(same);
    s.Classes.push_back({c, icon ? std::string(page) : std::string(), internal::CurrentPackage()});
    if (icon && std::find(s.PageOrder.begin(), s.PageOrder.end(), page) == s.PageOrder.end())
      s.PageOrder.emplace_back(page);
  }
}

}  // namespace

void RegisterComponents(std::string_view page, std::initializer_list<TClassRef> classes) {
  AddClasses(page, std::vector<TClassRef>(classes), true);
}
void RegisterComponents(std::string_view page, const std::vector<TClassRef>& classes) {
  AddClasses(page, classes, true);
}
void RegisterNoIcon(std::initializer_list<TClassRef> classes) {
  AddClasses({}, std::vector<TClassRef>(classes), false);
}

// Pages come in the order first named, and classes within a page in the order of their entries.
// Classes without icon never show, since their empty page is not in PageOrder.
std::vector<TPalettePage> PalettePages() {
  std::vector<TPalettePage> pages;
  for (const std::string& p : State().PageOrder) {
    TPalettePage page{p, {}};
    for (const TDesignClassEntry& e : State().Classes)
      if (e.Page == p) page.Classes.push_back(e.Class);
    pages.push_back(std::move(page));
  }
  return pages;
}

// Only the class itself counts, with or without an icon; a descendant of a registered class is not
// a design class by that.
bool IsDesignClass(TClassRef cls) {
  const auto& c = State().Classes;
  return std::any_of(c.begin(), c.end(), [cls](const TDesignClassEntry& e) { return e.Class == cls; });
}

TClassRef FindDesignClass(std::string_view name) {
  for (const TDesignClassEntry& e : State().Classes)
    if (internal::SameName(e.Class->ClassName(), name)) return e.Class;
  return nullptr;
}

// A unit has one entry. Registering it again replaces the header, the class list and the package
// tag together; the lists are not merged.
void RegisterUnitHeader(std::string_view unit, std::string_view header,
                        std::initializer_list<TClassRef> classes) {
  if (unit.empty() || header.empty()) throw EDesignError("A unit header needs a unit and a header");
  EnsureDropper();
  auto& units = State().Units;
  std::erase_if(units, [unit](const TUnitEntry& e) { return e.Unit == unit; });
  units.push_back({std::string(unit), std::string(header), std::vector<TClassRef>(classes),
                   internal::CurrentPackage()});
}

namespace {
// The units of this project's own libraries, where their headers stand in the source tree and
// below the installed include folder alike.
constexpr std::pair<const char*, const char*> kLibraryUnits[] = {
    {"QxUtils", "Utils/QxUtils.h"},         {"QxQueue", "Utils/QxQueue.h"},
    {"QxDebugLog", "Utils/QxDebugLog.h"},   {"QxThreads", "Threads/QxThreads.h"},
    {"QxNestedCtrls", "Threads/QxNestedCtrls.h"}, {"QxThreadedActions", "Threads/QxThreadedActions.h"},
    {"QxScheduler", "Threads/QxScheduler.h"}, {"QxWinSync", "Threads/QxWinSync.h"},
    {"QxExtSync", "Threads/QxExtSync.h"},   {"Forms", "Platform/Forms.h"},
    {"Classes", "Platform/Classes.h"},      {"SysUtils", "Platform/SysUtils.h"}};
}  // namespace

// The first match wins: a name that already ends in ".h" is returned as it is, then come
// registered units, then the library table, then a guess from the name. "Forms" gives
// "Platform/Forms.h" unless a registration overrides it, and an unknown "Gauge" gives "Gauge.h".
std::string UnitHeader(std::string_view unit) {
  if (unit.size() > 2 && unit.substr(unit.size() - 2) == ".h") return std::string(unit);
  for (const TUnitEntry& e : State().Units)
    if (e.Unit == unit) return e.Header;
  for (const auto& [name, header] : kLibraryUnits)
    if (unit == name) return header;
  return std::string(unit) + ".h";
}

// Climbs from the class to its ancestors, so the nearest class with a registered header decides:
// an unlisted descendant gets its parent's header. The result is empty when no ancestor is listed
// or cls is null.
std::string ClassHeader(TClassRef cls) {
  for (TClassRef c = cls; c; c = c->ClassParent())
    for (const TUnitEntry& e : State().Units)
      if (std::find(e.Classes.begin(), e.Classes.end(), c) != e.Classes.end()) return e.Header;
  return {};
}

// One getter per class: a later registration for the same class replaces the earlier one and takes
// over its tag.
void RegisterDesignCollection(TClassRef cls, TDesignCollectionGetter get) {
  internal::AssertMainThread();
  if (!cls || !get) throw EDesignError("RegisterDesignCollection needs a class and a getter");
  EnsureDropper();
  auto& v = Collections();
  std::erase_if(v, [cls](const TCollectionEntry& e) { return e.Class == cls; });
  v.push_back({cls, get, internal::CurrentPackage()});
}

// An object gets the collections registered for its own class and for each ancestor; a getter may
// return null to report none. The loop walks the live list, so neither getters nor proc may
// register or drop collections.
void ForEachDesignCollection(TPersistent* object, const std::function<void(TCollection*)>& proc) {
  if (!object) return;
  for (const TCollectionEntry& e : Collections())
    if (object->ClassType()->InheritsFrom(e.Class))
      if (TCollection* c = e.Get(object)) proc(c);
}

namespace internal {

const void* CurrentPackage() noexcept { return g_CurrentPackage; }
// The package loader sets this just before a package's entry and resets it to null whether the
// entry returns or throws.
void SetCurrentPackage(const void* package) noexcept { g_CurrentPackage = package; }

// Must be asked before DropPackageRegistrations, which erases the entries read here. A null
// package yields an empty list rather than all untagged classes.
std::vector<TClassRef> PackageDesignClasses(const void* package) {
  std::vector<TClassRef> result;
  for (const TDesignClassEntry& e : State().Classes)
    if (package && e.Package == package) result.push_back(e.Class);
  return result;
}

void AddPackageDropper(void (*dropper)(const void*)) {
  auto& d = Droppers();
  if (std::find(d.begin(), d.end(), dropper) == d.end()) d.push_back(dropper);
}

// Without the null test every dropper would erase the registrations made outside any package.
void DropPackageRegistrations(const void* package) {
  if (!package) return;
  for (auto* dropper : Droppers()) dropper(package);
}

}  // namespace internal
}  // namespace qx
