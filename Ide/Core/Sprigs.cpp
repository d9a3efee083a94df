// The object tree's nodes and its builder.
#include "Ide/DesignRegistry.h"
#include "Ide/ObjectTree.h"

#include "Platform/StrUtils.h"

#include <algorithm>

namespace qx {
namespace {

// Package tells which package registered the entry, so that it can go when the package does; it is
// null for the built-in ones.
struct TSprigEntry {
  TClassRef Class;
  TSprigClass Sprig;
  const void* Package;
};

// Built on first use and never deleted, so it can be called during static initialisation and is
// still there during shutdown.
std::vector<TSprigEntry>& SprigTypes() {
  static auto* v = new std::vector<TSprigEntry>{
      {TComponent::StaticClass(), TSprigClass::Of<TComponentSprig>(), nullptr},
      {TPersistent::StaticClass(), TSprigClass::Of<TPersistentSprig>(), nullptr}};
  return *v;
}

void DropPackage(const void* package) {
  // The test for null keeps the built-in entries, which have no package, from being removed
  // together.
  std::erase_if(SprigTypes(), [package](const auto& e) { return package && e.Package == package; });
}

}  // namespace

void RegisterSprigType(TClassRef itemClass, TSprigClass sprigClass) {
  if (!itemClass || !sprigClass) throw EDesignError("RegisterSprigType needs a class and a node class");
  // The static's initialiser runs once, so the dropper is added on the first registration and not
  // again.
  static bool added = (internal::AddPackageDropper(&DropPackage), true);
  (void)added;
  auto& v = SprigTypes();
  // A class has one entry at most, and the latest registration wins. The replaced entry is not
  // kept, so once the new one is dropped the class falls back to an ancestor's.
  std::erase_if(v, [itemClass](const auto& e) { return e.Class == itemClass; });
  v.push_back({itemClass, sprigClass, internal::CurrentPackage()});
}

// Walks from the class up through its ancestors, so the closest registered one wins whatever the
// order of registration. An entry whose node class does not descend from leastAcceptable is passed
// over and the walk goes on. The result is empty if none fits.
TSprigClass FindBestSprigClass(TClassRef itemClass, TClassRef leastAcceptable) {
  for (TClassRef c = itemClass; c; c = c->ClassParent())
    for (const auto& e : SprigTypes())
      if (e.Class == c && (!leastAcceptable || e.Sprig.Class->InheritsFrom(leastAcceptable)))
        return e.Sprig;
  return {};
}

// --- Nodes

TSprig::TSprig(TPersistent* item, TSprig* owner) : FItem(item), FOwner(owner) {}

// A node owns its children. Their FParent is cleared first so that a child being freed does not
// reach back into this half-destroyed node.
TSprig::~TSprig() {
  for (TSprig* c : FChildren) {
    c->FParent = nullptr;
    c->Free();
  }
}

TSprig* TSprig::Owner() { return FOwner; }

// Null when the topmost node is no TRootSprig, as for a node not yet added to a tree; Designer
// then returns null too.
TRootSprig* TSprig::Root() {
  TSprig* s = this;
  while (s->FParent) s = s->FParent;
  return dynamic_cast<TRootSprig*>(s);
}

IDesigner* TSprig::Designer() {
  TRootSprig* r = Root();
  return r ? r->RootDesigner() : nullptr;
}

TSprig* TSprig::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FChildren[static_cast<std::size_t>(index)];
}

// Moves the child here from its former parent, if any, and puts it last. A refused child stays
// where it was, and its owner still has to free it.
void TSprig::Add(TSprig* child) {
  if (!child || child == this) return;
  for (TSprig* p = this; p; p = p->FParent)
    if (p == child) return;  // never under itself
  if (child->FParent) std::erase(child->FParent->FChildren, child);
  child->FParent = this;
  FChildren.push_back(child);
}

// Searches depth first and returns the first match. The node's own item is not compared, which is
// why SeekParent tests the top node itself.
TSprig* TSprig::Find(const TPersistent* item, bool recurse) {
  for (TSprig* c : FChildren) {
    if (c->FItem == item) return c;
    if (recurse)
      if (TSprig* s = c->Find(item, true)) return s;
  }
  return nullptr;
}

TSprig* TSprig::SeekParent(const TPersistent* item, bool recurse) {
  TSprig* top = this;
  while (top->FParent) top = top->FParent;
  if (top->FItem == item) return top;
  return top->Find(item, recurse);
}

// A component with a parent goes under that parent's node; if there is none, or it has no node
// yet, the root takes it. Nothing moves if the node is already in place, which keeps the order of
// its siblings.
void TSprig::FigureParent() {
  TSprig* parent = nullptr;
  if (auto* c = dynamic_cast<TComponent*>(FItem); c && c->HasParent())
    parent = SeekParent(c->GetParentComponent());
  if (!parent) {
    TSprig* top = this;
    while (top->FParent) top = top->FParent;
    if (TRootSprig* r = dynamic_cast<TRootSprig*>(top)) parent = r;
  }
  if (parent && parent != FParent) parent->Add(this);
}

std::string TSprig::UniqueName() {
  // An unnamed component shows its class, as in "<TButton>", so several nodes can share this text.
  if (auto* c = dynamic_cast<TComponent*>(FItem)) return c->Name().empty() ? std::string("<").append(c->ClassName()).append(">") : c->Name();
  if (auto* i = dynamic_cast<TCollectionItem*>(FItem)) return i->DisplayName();
  return FItem ? FItem->ClassName() : std::string();
}

bool TSprig::Ghosted() { return false; }
bool TSprig::SortByIndex() { return false; }

int TSprig::ItemIndex() {
  if (auto* c = dynamic_cast<TComponent*>(FItem)) return c->ComponentIndex();
  if (auto* i = dynamic_cast<TCollectionItem*>(FItem)) return i->Index();
  return 0;
}

bool TSprig::DragOverTo(TSprig*) { return false; }
bool TSprig::DragDropTo(TSprig*) { return false; }

bool TSprig::DragOver(const std::vector<TSprig*>& sources) {
  // all_of is true for an empty list, so that case is answered first.
  if (sources.empty()) return false;
  return std::all_of(sources.begin(), sources.end(),
                     [this](TSprig* s) { return s && s != this && s->DragOverTo(this); });
}

bool TSprig::DragDrop(const std::vector<TSprig*>& sources) {
  bool moved = false;
  IDesigner* d = Designer();
  for (TSprig* s : sources)
    if (s && s != this && s->DragOverTo(this) && s->DragDropTo(this)) moved = true;
  if (moved && d) d->Modified();
  return moved;
}

TSprigDeleteStyle TSprig::DeleteStyle() { return dsNormal; }
bool TSprig::CustomDelete() { return false; }

void TSprig::SortChildren() {
  const bool byIndex = SortByIndex();
  // Stable, so nodes with equal names or indexes keep the order they had. Each level asks its own
  // SortByIndex.
  std::stable_sort(FChildren.begin(), FChildren.end(), [byIndex](TSprig* a, TSprig* b) {
    if (byIndex) return a->ItemIndex() < b->ItemIndex();
    return CompareText(a->UniqueName(), b->UniqueName()) < 0;
  });
  for (TSprig* c : FChildren) c->SortChildren();
}

// --- The root node and the builder

TRootSprig::TRootSprig(IDesigner* designer)
    : TPersistentSprig(designer ? designer->GetRoot() : nullptr, nullptr), FDesigner(designer) {}

TSprigDeleteStyle TRootSprig::DeleteStyle() { return dsAbort; }

// Frees the old nodes first, so pointers to them are invalid after this call. A root item that is
// no component leaves the tree empty.
void TRootSprig::Rebuild() {
  for (TSprig* c : FChildren) {
    c->FParent = nullptr;
    c->Free();
  }
  FChildren.clear();
  auto* root = dynamic_cast<TComponent*>(Item());
  if (!root) return;
  // Every component first under the root, then each finds its place; nodes made by
  // FigureChildren find theirs themselves.
  std::vector<TSprig*> nodes;
  for (int i = 0; i < root->ComponentCount(); ++i) {
    TComponent* c = root->Components(i);
    TSprigClass cls = FindBestSprigClass(c->ClassType(), TComponentSprig::StaticClass());
    TOwnedPtr<TSprig> node(cls.Create(c, nullptr));
    Add(node.get());
    nodes.push_back(node.release());
  }
  // A second pass, because a component can come before its parent in Components and the parent's
  // node must exist to be found.
  for (TSprig* n : nodes) n->FigureParent();
  // Figure children until no node adds one (a node added by FigureChildren may add its own).
  // A node class that keeps adding nodes without end is stopped at a bound no real design
  // reaches.
  constexpr std::size_t kMostNodes = 200000;
  std::vector<TSprig*> figured;
  for (bool more = true; more;) {
    more = false;
    // The nodes are gathered before any is figured, since FigureChildren changes the child lists
    // being walked. It may add nodes but must not free ones in the tree, as all and figured still
    // point to them.
    std::vector<TSprig*> all;
    std::function<void(TSprig*)> collect = [&](TSprig* s) {
      for (TSprig* c : s->FChildren) {
        all.push_back(c);
        collect(c);
      }
    };
    collect(this);
    if (all.size() > kMostNodes)
      throw EDesignError("The object tree does not end: its node classes keep adding nodes");
    for (TSprig* s : all) {
      if (std::find(figured.begin(), figured.end(), s) != figured.end()) continue;
      figured.push_back(s);
      s->FigureChildren();
      // Asks for another pass, which picks up the nodes just added; the last pass finds nothing
      // new and ends the loop.
      more = true;
    }
  }
  SortChildren();
}

int TRootSprig::DeleteItems(const std::vector<TSprig*>& nodes) {
  IDesigner* d = RootDesigner();
  std::vector<TComponent*> components;
  std::vector<TPersistent*> objects;
  for (TSprig* s : nodes) {
    // The root is left out here, and so are nodes whose style is other than dsNormal. A node that
    // is no component is taken only if its CustomDelete returns true.
    if (!s || s == this || s->DeleteStyle() != dsNormal) continue;
    auto* c = dynamic_cast<TComponent*>(s->Item());
    if (c && c != Item() && std::find(components.begin(), components.end(), c) == components.end())
      components.push_back(c);
    else if (!c && s->CustomDelete() && s->Item() &&
             std::find(objects.begin(), objects.end(), s->Item()) == objects.end())
      objects.push_back(s->Item());
  }
  // The items are taken first: freeing one may free the nodes of the others.
  int gone = 0;
  // Objects go before components, because an object may belong to a component in the same list and
  // would be freed along with it.
  for (TPersistent* o : objects) {
    if (d) d->Notification(o, opRemove);  // out of the selection, ItemDeleted
    o->Free();
    ++gone;
  }
  for (TComponent* c : components) {
    if (d) d->DeleteComponent(c);
    else c->Free();
    ++gone;
  }
  // One Modified for the whole batch, and none when nothing was deleted.
  if (gone && d) d->Modified();
  return gone;
}

}  // namespace qx
