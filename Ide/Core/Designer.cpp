// The designer of one root: selection, components, handlers in the unit, the object tree.
#include "Ide/Core/DesignTexts.h"
#include "Ide/Core/MainThread.h"
#include "Ide/Editors.h"
#include "Ide/DesignRegistry.h"
#include "Ide/Designer.h"
#include "Ide/EditorServices.h"

#include "Platform/Format.h"
#include "Platform/Forms.h"
#include "Platform/StrUtils.h"
#include "Platform/Streaming.h"

#include <algorithm>
#include <unordered_set>

namespace qx {

using namespace qx::internal;

namespace {

// Throws for a null type, a type that is no method, and a method type without parameter data, so
// callers may use the result unchecked. The reference points into the type's own data.
const TEventTypeInfo& EventOf(const TTypeInfo* typeData) {
  if (!typeData || typeData->Kind != tkMethod || !typeData->EventType)
    throw EDesignError("Cannot make a handler for " +
                       (typeData ? (typeData->Name.empty() ? std::string("this type") : typeData->Name)
                                 : std::string("no type")) +
                       ": it is no event type with named parameters");
  return *typeData->EventType;
}

// Holds the designers from Attach until Close. It is never freed, so a designer that ends during
// shut-down can still take itself off.
std::vector<TDesigner*>& OpenList() {
  static auto* v = new std::vector<TDesigner*>;
  return *v;
}

}  // namespace

// Returns a copy, so a caller can close designers while it loops over the result, as the unloading
// of a package does.
std::vector<TDesigner*> TDesigner::OpenDesigners() { return OpenList(); }

namespace {
// The unit's class is "T" + the root's name: a name whose class the framework knows already
// would make a unit that cannot register itself.
void CheckRootClassName(const std::string& rootName, const TDesigner* self = nullptr) {
  if (!IsValidComponentName(rootName))
    throw EComponentError("''" + rootName + "'' is not a valid component name");
  // For a root "Main" this looks up "TMain", the class name that the unit will declare.
  if (GetClass("T" + rootName))
    throw EDesignError("A class named T" + rootName + " already exists: the root needs another name");
  // Roots are named apart, as references between them ("Root.Name") need.
  for (TDesigner* d : TDesigner::OpenDesigners())
    if (d != self && d->GetRoot() && SameName(d->GetRoot()->Name(), rootName))
      throw EDesignError("A design named " + rootName + " is open already");
}
}  // namespace

TDesignerPtr TDesigner::NewDesign(const std::string& rootName, TClassRef rootClass) {
  CheckRootClassName(rootName);
  TDesignerPtr d = NewInterfaced<TDesigner, TDesigner>();
  // The root reports to the designer from here on, but Notification ignores it until Attach sets
  // FRoot.
  TComponent* root = MakeDesignRoot(rootClass, "T" + rootName, d.Get());
  try {
    root->SetName(rootName);
  } catch (...) {
    // Attach has not taken the root yet, so Close would not free it.
    root->Free();
    throw;
  }
  d->Attach(root, std::make_unique<TSourceUnit>(rootName, "T" + rootName, rootClass->ClassName()));
  return d;
}

// The broadcast comes last: listeners may ask the designer for its root, unit or tree at once, and
// find it among the open designers.
void TDesigner::Attach(TComponent* root, std::unique_ptr<TSourceUnit> unit) {
  AssertMainThread();
  FRoot = root;
  FUnit = std::move(unit);
  FTree.reset(New<TRootSprig>(static_cast<IDesigner*>(this)));
  OpenList().push_back(this);
  NotifyDesignerOpened(this, false);
}

TDesigner::~TDesigner() { Close(); }

// A second call does nothing: FClosing stops one made by a listener during the broadcast, and the
// null FRoot one made later. FRoot stays set during the broadcast, so listeners can still look at
// the design.
void TDesigner::Close(bool goingDormant) {
  if (!FRoot || FClosing) return;
  FClosing = true;
  // Keeps this designer alive through the broadcast even when a listener drops the last
  // reference (not from the destructor: the count is 0 there already).
  IDesignerPtr self(RefCount() > 0 ? this : nullptr);
  std::erase(OpenList(), this);
  FSelection.Clear();
  // Components not yet announced stay unannounced; no listener has to forget them.
  FPending.clear();
  // The design closes whatever a listener does: an exception is reported, not passed on.
  try {
    NotifyDesignerClosed(this, goingDormant);
  } catch (...) {
    if (Application) Application->HandleException(nullptr);
  }
  // The views are found by the address of the unit's texts, so they close while the unit exists.
  // FUnit itself is kept, and GetRootClassName still answers after the close.
  CloseSourceView(&FUnit->Header());
  CloseSourceView(&FUnit->Source());
  FTree.reset();
  TComponent* root = FRoot;
  // Cleared and unhooked before the root is freed, so the death of its components is not broadcast
  // one by one as ItemDeleted; DesignerClosed has covered them all.
  FRoot = nullptr;
  ReleaseDesignRoot(root);
  root->Free();
  FClosing = false;
}

// The tree is rebuilt only when asked for, however many changes came before. Pending insertions
// are flushed first because they mark the tree stale.
TRootSprig* TDesigner::ObjectTree() {
  if (!FRoot) return nullptr;
  FlushInsertions();
  if (FTreeStale) {
    FTree->Rebuild();
    FTreeStale = false;
  }
  return FTree.get();
}

// --- Changes

void TDesigner::FlushInsertions() {
  // Each component leaves the queue before its listeners are told, since a listener may add to the
  // queue or flush it again. A nested flush carries on with the rest, and the outer loop then
  // finds the queue empty.
  while (!FPending.empty()) {
    TComponent* c = FPending.front();
    FPending.erase(FPending.begin());
    // Tested on every turn: a listener may have closed the design, or the component may have moved
    // to another owner. One that was freed is not met here, as Notification took it off the queue.
    if (!FRoot || c->Owner() != FRoot) continue;
    FTreeStale = true;
    // The unit gets its includes before the listeners hear of the component.
    RequireUnitsOf(c);
    NotifyItemInserted(this, c);
  }
}

// To be called after each change to the design. New components are announced first, then a
// selection that lost objects, and ItemsModified last, so its listeners meet a selection without
// dead pointers.
void TDesigner::Modified() {
  AssertMainThread();
  if (!FRoot) return;
  FlushInsertions();
  FTreeStale = true;
  if (PruneSelection()) NotifySelectionChanged(this, FSelection);
  NotifyItemsModified(this);
}

void TDesigner::Notification(TPersistent* object, TOperation operation) {
  // Nothing is passed on before Attach, during Close or while the root is being destroyed, when
  // the design is not whole.
  if (!FRoot || FClosing || FRoot->ComponentState().Contains(csDestroying)) return;
  // Only the root's own components come and go here (a form also passes on the news of
  // components of other roots it is linked to).
  if (auto* c = dynamic_cast<TComponent*>(object); c && c->Owner() != FRoot) return;
  FTreeStale = true;
  if (operation == opInsert) {
    // A component joins its owner inside its own constructor, before it is whole: it is told
    // to the listeners at the designer's next step (see FlushInsertions).
    if (auto* c = dynamic_cast<TComponent*>(object)) {
      if (std::find(FPending.begin(), FPending.end(), c) == FPending.end()) FPending.push_back(c);
    } else {
      NotifyItemInserted(this, object);
    }
  } else {
    if (auto it = std::find(FPending.begin(), FPending.end(), object); it != FPending.end()) {
      FPending.erase(it);  // came and went unseen
      return;
    }
    // Other components still waiting are announced before this removal, so listeners get the
    // events in the order they happened.
    FlushInsertions();
    // The object leaves the selection before ItemDeleted goes out, so a listener that reads the
    // selection then does not find it there.
    if (FSelection.Contains(object)) {
      FSelection.Remove(object);
      NotifySelectionChanged(this, FSelection);
    }
    NotifyItemDeleted(this, object);
  }
}

std::string TDesigner::UniqueName(const std::string& baseName) {
  // A class name gives up its T ("TTicker" -> "Ticker1"); any other base stays whole.
  std::string base = baseName;
  // The T goes only before a capital: "TButton" gives "Button", while "Table" stays whole and
  // gives "Table1". A lone "T" is kept too.
  if (base.size() > 1 && base[0] == 'T' && base[1] >= 'A' && base[1] <= 'Z') base.erase(0, 1);
  if (base.empty() || !IsValidComponentName(base)) base = "Component";
  for (int i = 1;; ++i) {
    const std::string name = base + std::to_string(i);
    // The number is the lowest one free, so with Button1 and Button3 present the next is Button2.
    // The root's name is compared apart, as FindComponent searches only what the root owns.
    if (!FRoot || (!FRoot->FindComponent(name) && !SameName(FRoot->Name(), name))) return name;
  }
}

std::string TDesigner::GetRootClassName() { return FUnit ? FUnit->ClassName() : std::string(); }

TComponent* TDesigner::GetComponent(std::string_view name) {
  if (!FRoot || name.empty()) return nullptr;
  if (SameName(FRoot->Name(), name)) return FRoot;
  return FRoot->FindComponent(name);
}

// A component is judged by climbing its owners until the root or null is met; any other object
// must turn up in the walk of ForEachObject. The cast reads the object, so a pointer that may be
// dead must not come here; PruneSelection compares addresses instead.
bool TDesigner::Owns(TPersistent* object) {
  if (!FRoot || !object) return false;
  if (auto* c = dynamic_cast<TComponent*>(object)) return c == FRoot || c->Owner() == FRoot || Owns(c->Owner());
  bool found = false;
  ForEachObject([&](TPersistent* o) { found = found || o == object; });
  return found;
}

std::string TDesigner::GetObjectName(TPersistent* object) {
  if (!Owns(object)) return {};
  if (auto* c = dynamic_cast<TComponent*>(object)) return c->Name();
  return object->GetNamePath();
}

// --- Selection

void TDesigner::GetSelections(TDesignerSelections& list) {
  // Pruned first, so the caller gets no pointer to an object that has left the design. Listeners
  // hear of the shorter selection before the caller does.
  if (PruneSelection()) NotifySelectionChanged(this, FSelection);
  list = FSelection;
}

// Objects of other designs are left out silently, and duplicates fall away in Add. The broadcast
// goes out even when the selection is the same as before. Insertions are flushed first, so
// listeners know a component before they see it selected.
void TDesigner::SetSelections(const TDesignerSelections& list) {
  FlushInsertions();
  TDesignerSelections next;
  for (TPersistent* p : list.Items())
    if (Owns(p)) next.Add(p);
  FSelection = next;
  NotifySelectionChanged(this, FSelection);
}

// Null selects nothing, which is the same as ClearSelection.
void TDesigner::SelectComponent(TPersistent* object) {
  TDesignerSelections one;
  if (object) one.Add(object);
  SetSelections(one);
}

void TDesigner::ClearSelection() { SetSelections({}); }

void TDesigner::Activate() {
  FlushInsertions();
  NotifySelectionChanged(this, FSelection);
}

// --- Components

TComponent* TDesigner::CreateComponent(TClassRef componentClass, TComponent* parent, int left,
                                       int top, int width, int height) {
  if (!FRoot) throw EDesignError("The design is closed");
  // Needs the very class registered, with or without icon; a registered ancestor is not enough.
  if (!componentClass || !IsDesignClass(componentClass) || !componentClass->CanCreate())
    throw EDesignError(std::string("Class ") + (componentClass ? componentClass->ClassName() : "nil") +
                       " is not registered with the designer");
  auto* c = static_cast<TComponent*>(componentClass->Create(FRoot));  // told at Modified below
  try {
    c->SetName(UniqueName(componentClass->ClassName()));
    if (parent && parent != FRoot && c->HasParent()) c->SetParentComponent(parent);
    // A visual component publishes its bounds; a non-visual one keeps its place in DesignInfo.
    bool bounds = false;
    const std::pair<const char*, int> sides[] = {{"Left", left}, {"Top", top}, {"Width", width}, {"Height", height}};
    for (const auto& [side, value] : sides) {
      const TPropInfo* p = GetPropInfo(c, side);
      // Left and Top take any value, 0 and negatives included. Width and Height are set only when
      // positive, so a size of 0 leaves the component's default size.
      if (p && p->Kind() == tkInteger && !p->IsReadOnly() && (value > 0 || side[0] == 'L' || side[0] == 'T')) {
        // A value beyond the range of the property's type is set to the nearest limit instead of
        // being refused.
        SetOrdProp(c, p, std::clamp<std::int64_t>(value, p->PropType->MinValue, p->PropType->MaxValue));
        bounds = true;
      }
    }
    if (!bounds) {
      // Left goes to the low 16 bits and top to the high 16: left 10 and top 20 give 10 + 20 *
      // 65536 = 1310730. The cast through 16 bits keeps a negative left, such as -1 (0xFFFF), from
      // spilling into the half of top.
      auto word = [](int v) { return static_cast<std::uint32_t>(static_cast<std::uint16_t>(std::clamp(v, -32768, 32767))); };
      c->SetDesignInfo(static_cast<std::int32_t>(word(left) | (word(top) << 16)));
    }
  } catch (...) {
    // Freeing the component also takes it off the pending queue through Notification, so listeners
    // hear neither of its coming nor of its going.
    c->Free();
    throw;
  }
  // Modified announces the insertion, and only then is the component selected; the selection would
  // otherwise name an object unknown to listeners.
  Modified();
  SelectComponent(c);
  return c;
}

// Null or a closed design is ignored, while the root and components of other designs are refused
// with an exception.
void TDesigner::DeleteComponent(TComponent* component) {
  if (!component || !FRoot) return;
  if (component == FRoot) throw EDesignError("The root of a design cannot be deleted");
  if (!Owns(component)) throw EDesignError("Component " + component->Name() + " is not in this design");
  component->Free();  // ItemDeleted through the root's notification
  Modified();
}

void TDesigner::DeleteSelection() {
  // Collected first, because freeing a component changes FSelection through Notification while the
  // loop would still be walking it. The root and objects that are not components are passed over.
  std::vector<TComponent*> doomed;
  for (TPersistent* p : FSelection.Items())
    if (auto* c = dynamic_cast<TComponent*>(p); c && c != FRoot && c->Owner() == FRoot) doomed.push_back(c);
  // Cleared before the deletions, so listeners get one change of selection instead of one for each
  // component.
  ClearSelection();
  for (TComponent* c : doomed) c->Free();
  if (!doomed.empty()) Modified();
}

// --- Handlers

namespace {
void CheckNewMethodName(const std::string& name, const std::string& rootClass) {
  // The identifier rule comes first. The member test that follows keeps a handler from hiding
  // something the unit's class inherits.
  if (!IsValidMethodName(name)) throw EPropertyError(Format(SInvalidIdentifier, {name}));
  if (IsRootMemberName(name))
    throw EDesignError("A handler named " + name + " would hide the member " + name + " that " + rootClass +
                       " inherits");
}
}  // namespace

TClosure TDesigner::CreateMethod(const std::string& name, const TTypeInfo* typeData) {
  AssertMainThread();
  if (FUnit->FindMethod(name)) {
    // An existing handler is returned below; its name passed these checks when it was made.
  } else {
    CheckNewMethodName(name, FUnit->ClassName());
  }
  // Checked before the unit is touched, so an unsuitable type leaves no half-made handler.
  const TEventTypeInfo& ev = EventOf(typeData);
  const std::string params = EventParamList(ev);
  TSourceMethod existing;
  if (FUnit->FindMethod(name, &existing)) {
    // One handler may serve several events when the parameter lists agree after NormaliseParams.
    // The closure returned then carries the name as the unit spells it, not as the caller typed
    // it.
    if (NormaliseParams(existing.Params) != NormaliseParams(params))
      throw EDesignError("The handler " + existing.Name + " has the parameters (" + existing.Params +
                         "), not those of " + ev.Name);
    return TClosure::NameOnly(existing.Name);
  }
  // The unit gets the method, while the closure carries just its name: there is no compiled code
  // to point to at design time.
  FUnit->AddMethod(name, params);
  return TClosure::NameOnly(name);
}

bool TDesigner::MethodExists(const std::string& name) { return FUnit && FUnit->FindMethod(name); }

void TDesigner::ShowMethod(const std::string& name) {
  int row = 0, column = 0;
  FUnit->BodyStart(name, row, column);
  ShowSourceView(&FUnit->Source(), row, column);
}

// Three cases: an unassigned closure has an empty name, a name-only one from CreateMethod carries
// its own, and one that points to real code is looked up through the root.
std::string TDesigner::GetMethodName(const TClosure& method) {
  if (!Assigned(method)) return {};
  if (method.IsNameOnly()) return std::string(method.Name());
  return MethodName(FRoot, method);
}

// Handlers are offered by their parameters, not by the event they were made for, so one written
// for another event with the same list is offered too. An unsuitable type yields nothing and does
// not throw.
void TDesigner::GetMethods(const TTypeInfo* typeData, const TGetStrProc& proc) {
  if (!typeData || typeData->Kind != tkMethod || !typeData->EventType || !FUnit) return;
  const std::string want = NormaliseParams(EventParamList(*typeData->EventType));
  for (const TSourceMethod& m : FUnit->Methods())
    if (NormaliseParams(m.Params) == want) proc(m.Name);
}

void TDesigner::ForEachObject(const std::function<void(TPersistent*)>& proc) {
  // The root, its components and the persistent objects they publish (sub-objects,
  // subcomponents, collections and their items), each once.
  // The collections packages registered (RegisterDesignCollection) count as published ones.
  std::unordered_set<TPersistent*> seen;
  // A std::function, because the walk calls itself and walkCollection refers to it before it is
  // assigned below; nothing calls it until then.
  std::function<void(TPersistent*)> walk;
  const auto walkCollection = [&](TCollection* coll) {
    // The items are walked even when the collection was met before. That repeats no call, since
    // walk skips items already in seen.
    if (seen.insert(coll).second) proc(coll);
    for (int i = 0; i < coll->Count(); ++i) walk(coll->Items(i));
  };
  walk = [&](TPersistent* o) {
    if (!o || !seen.insert(o).second) return;
    proc(o);
    ForEachDesignCollection(o, walkCollection);
    for (const TPropInfo* p : GetPropList(o)) {
      if (p->Kind() != tkClass) continue;
      TObject* v = GetObjectProp(o, p);
      if (auto* coll = dynamic_cast<TCollection*>(v)) {
        walkCollection(coll);
      } else if (auto* c = dynamic_cast<TComponent*>(v)) {
        // A property that merely links to another component is not followed, as the target may
        // belong to another design. The root's own components are reached by the loop below.
        if (c->ComponentStyle().Contains(csSubComponent)) walk(c);
      } else if (auto* sub = dynamic_cast<TPersistent*>(v)) {
        walk(sub);
      }
    }
  };
  walk(FRoot);
  for (int i = 0; FRoot && i < FRoot->ComponentCount(); ++i) walk(FRoot->Components(i));
}

// Only assigned events are reported, each with the handler's name, so callers can match names
// without caring how the closure is stored.
void TDesigner::ForEachEvent(const std::function<void(TPersistent*, const TPropInfo*, const std::string&)>& proc) {
  ForEachObject([&](TPersistent* o) {
    for (const TPropInfo* p : GetPropList(o)) {
      if (p->Kind() != tkMethod) continue;
      const TClosure c = GetMethodProp(o, p);
      if (Assigned(c)) proc(o, p, GetMethodName(c));
    }
  });
}

bool TDesigner::PruneSelection() {
  // An object freed without the designer hearing of it (a collection item an editor deleted)
  // must not stay selected: only pointers met in the root's objects are kept, compared by
  // address, without reading the object.
  if (FSelection.Count() == 0 || !FRoot) return false;
  std::unordered_set<TPersistent*> present;
  ForEachObject([&](TPersistent* o) { present.insert(o); });
  TDesignerSelections kept;
  for (TPersistent* p : FSelection.Items())
    if (present.count(p)) kept.Add(p);
  // Comparing counts is enough, as kept can only be FSelection with some entries left out. The
  // result tells the caller to broadcast the change; nothing is announced here.
  if (kept.Count() == FSelection.Count()) return false;
  FSelection = kept;
  return true;
}

void TDesigner::RenameMethod(const std::string& curName, const std::string& newName) {
  CheckNewMethodName(newName, FUnit->ClassName());
  TSourceMethod m;
  // A missing handler is refused before the unit or any event is touched.
  if (!FUnit->FindMethod(curName, &m)) throw EDesignError("The unit " + FUnit->UnitName() + " has no handler " + curName);
  FUnit->RenameMethod(curName, newName);
  const TClosure renamed = TClosure::NameOnly(newName);
  // Events hold the handler by name, so each one that used the old name must be given the new one;
  // otherwise it would name a method the unit no longer has.
  ForEachEvent([&](TPersistent* o, const TPropInfo* p, const std::string& name) {
    if (SameName(name, curName)) SetMethodProp(o, p, renamed);
  });
}

void TDesigner::RemoveMethod(const std::string& name) {
  std::string user;
  ForEachEvent([&](TPersistent* o, const TPropInfo* p, const std::string& n) {
    // Keeps the first user found, to name it in the refusal, such as "Button1.OnClick". The unit
    // is changed only when no event uses the handler.
    if (user.empty() && SameName(n, name)) user = GetObjectName(o) + "." + p->Name;
  });
  if (!user.empty()) throw EDesignError("The handler " + name + " is used by " + user);
  FUnit->RemoveMethod(name);
}

bool TDesigner::MethodFromAncestor(const TClosure& method) {
  const std::string name = GetMethodName(method);
  // A handler in the unit itself does not count as inherited, even if an ancestor publishes the
  // same name.
  if (name.empty() || !FRoot || FUnit->FindMethod(name)) return false;
  // The root's own metaclass is the one made for the unit, so the search starts at its parent.
  for (const std::string& m : PublishedMethodNames(FRoot->ClassType()->ClassParent()))
    if (SameName(m, name)) return true;
  return false;
}

// --- Units

bool TDesigner::IsComponentLinkable(TComponent* component) {
  // The root needs no include, and null has nothing to link; both count as linkable.
  if (!component || component == FRoot) return true;
  const std::string header = ClassHeader(component->ClassType());
  if (header.empty()) return true;  // nothing to include
  const auto inc = FUnit->Includes();
  return std::find(inc.begin(), inc.end(), header) != inc.end();
}

void TDesigner::MakeComponentLinkable(TComponent* component) {
  if (!component) return;
  const std::string header = ClassHeader(component->ClassType());
  if (!header.empty()) FUnit->AddInclude(header);
}

void TDesigner::AddUnit(const std::string& unit) {
  if (unit.empty()) return;
  // UnitHeader turns the name into the path to include: "Forms" adds "Platform/Forms.h".
  FUnit->AddInclude(UnitHeader(unit));
}

// Includes come from two sources: the header registered for the component's class or an ancestor,
// and further units that its selection editors name.
void TDesigner::RequireUnitsOf(TComponent* component) {
  MakeComponentLinkable(component);
  for (const ISelectionEditorPtr& e : GetSelectionEditors(this, TDesignerSelections{component}))
    e->RequiresUnits([this](const std::string& unit) { AddUnit(unit); });
}

void TDesigner::RenameComponent(TComponent* component, const std::string& newName) {
  if (!component) return;
  if (component == FRoot) {
    RenameRoot(newName);
    return;
  }
  if (!Owns(component)) throw EDesignError("Component " + component->Name() + " is not in this design");
  const std::string oldName = component->Name();
  component->SetName(newName);  // the framework's checks; the old name stays on a refusal
  // Handlers follow only when both names are set and differ by SameName.
  if (!oldName.empty() && !newName.empty() && !SameName(oldName, newName)) {
    for (const TPropInfo* p : GetPropList(component)) {
      if (p->Kind() != tkMethod) continue;
      std::string event = p->Name;
      // The handler's pattern is component name plus event without "On": renaming Button1 to
      // OkButton turns Button1Click, on OnClick, into OkButtonClick.
      if (event.size() > 2 && SameName(event.substr(0, 2), "On")) event.erase(0, 2);
      const std::string handler = GetMethodName(GetMethodProp(component, p));
      const std::string renamed = newName + event;
      // Only a handler that follows the pattern and lives in the unit is renamed, and only if the
      // new name is free, valid and no root member. Testing this first matters because the
      // component already has its new name when RenameMethod could throw. Any other handler keeps
      // its name.
      if (SameName(handler, oldName + event) && FUnit->FindMethod(handler) && !FUnit->FindMethod(renamed) &&
          IsValidMethodName(renamed) && !IsRootMemberName(renamed))
        RenameMethod(handler, renamed);
    }
  }
  Modified();
}

void TDesigner::RenameRoot(const std::string& newName) {
  if (SameName(newName, FRoot->Name())) {
    FRoot->SetName(newName);
    return;
  }
  // Passes this designer, so that it is left out of the comparison with the open designs.
  CheckRootClassName(newName, this);
  if (FRoot->FindComponent(newName)) throw EComponentError("A component named " + newName + " already exists");
  // The name lives in three places that must agree: the root, the unit's class and the root's
  // metaclass. For "Main" the last two become "TMain". The checks above come first, so a name they
  // refuse changes none of them.
  FRoot->SetName(newName);
  FUnit->RenameClass("T" + newName, newName);
  SetDesignRootClass(FRoot, "T" + newName);
  Modified();
}

}  // namespace qx
