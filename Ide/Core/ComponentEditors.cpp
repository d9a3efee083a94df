// Component and selection editors: the bases, the default editor, and their registries.
#include "Ide/Editors.h"
#include "Ide/DesignRegistry.h"

#include "Platform/StrUtils.h"

#include <algorithm>

namespace qx {

TBaseComponentEditor::TBaseComponentEditor(TComponent* component, IDesigner* designer)
    : FComponent(component), FDesigner(designer) {}

// The first verb is the default one; with the count of 0 given below, nothing runs.
void TComponentEditor::Edit() {
  if (GetVerbCount() > 0) ExecuteVerb(0);
}
void TComponentEditor::ExecuteVerb(int) {}
std::string TComponentEditor::GetVerb(int) { return {}; }
int TComponentEditor::GetVerbCount() { return 0; }
void TComponentEditor::PrepareItem(int, TDesignMenuItem&) {}
void TComponentEditor::Copy() {}
bool TComponentEditor::IsInInlined() {
  TComponent* owner = Component() ? Component()->Owner() : nullptr;
  return owner && owner->ComponentState().Contains(csInline);
}

// Collects the component's events, lets EditProperty note the first one and the best ranked one,
// then edits the best or, failing that, the first. A component without events leaves both empty
// and nothing happens.
void TDefaultEditor::Edit() {
  FFirst = nullptr;
  FBest = nullptr;
  FBestRank = 0;
  TDesignerSelections one{Component()};
  std::vector<IPropertyPtr> events;
  GetComponentProperties(one, TSet<TTypeKind>{tkMethod}, Designer(),
                         [&](const IPropertyPtr& p) { events.push_back(p); });
  bool go = true;
  for (const IPropertyPtr& p : events) {
    EditProperty(p, go);
    if (!go) break;
  }
  IPropertyPtr chosen = FBest ? FBest : FFirst;
  // The fields are emptied before the edit so that the editor keeps no reference to a property;
  // chosen holds the one still needed.
  FFirst = nullptr;
  FBest = nullptr;
  if (chosen) chosen->Edit();
}

// Continue stays as it came, so the loop in Edit sees every event and a better one late in the
// list can still win.
void TDefaultEditor::EditProperty(const IPropertyPtr& Prop, bool& Continue) {
  (void)Continue;
  if (!Prop || !dynamic_cast<TMethodProperty*>(Prop.Get())) return;
  if (!FFirst) FFirst = Prop;
  // The events a double-click usually means, best first.
  static constexpr const char* kPreferred[] = {"OnCreate", "OnChange", "OnClick"};
  const std::string name = Prop->GetName();
  // Rank 3 is OnCreate, 2 OnChange, 1 OnClick. For the events OnClick, OnChange, OnEnter, FBest is
  // first OnClick (1), then OnChange (2 > 1); OnEnter matches nothing, so OnChange is edited.
  for (int rank = 3; rank > 0; --rank) {
    if (SameText(name, kPreferred[3 - rank]) && rank > FBestRank) {
      FBest = Prop;
      FBestRank = rank;
    }
  }
}

namespace {

struct TComponentEditorEntry {
  TClassRef Class;
  TComponentEditorClass Editor;
  // The package that was current at registration; DropPackage finds the entries to remove by it.
  const void* Package;
};
struct TSelectionEditorEntry {
  TClassRef Class;
  TSelectionEditorClass Editor;
  const void* Package;
};

std::vector<TComponentEditorEntry>& ComponentEditors() {
  // Allocated and never destroyed, so the registry can still be used while static objects are
  // being destroyed at the end of the process.
  static auto* v = new std::vector<TComponentEditorEntry>;
  return *v;
}
std::vector<TSelectionEditorEntry>& SelectionEditors() {
  static auto* v = new std::vector<TSelectionEditorEntry>;
  return *v;
}

// Entries hold class references into their package, so they have to go when it does.
void DropPackage(const void* package) {
  std::erase_if(ComponentEditors(), [package](const auto& e) { return e.Package == package; });
  std::erase_if(SelectionEditors(), [package](const auto& e) { return e.Package == package; });
}

void EnsureDropper() {
  // The static's initializer runs once, so the dropper is added a single time however many editors
  // are registered.
  static bool added = (internal::AddPackageDropper(&DropPackage), true);
  (void)added;
}

template <class I, class Made>
TInterfacePtr<I> Adopt(Made* made) {
  // The virtual constructor's object comes with one reference.
  auto* counted = dynamic_cast<IInterface*>(made);
  // Takes over the existing reference without adding one. If the object lacks the interface I,
  // hold drops that reference on return.
  IInterfacePtr hold = IInterfacePtr::Adopt(counted);
  return Supports<I>(hold);
}

}  // namespace

void RegisterComponentEditor(TClassRef componentClass, TComponentEditorClass editorClass) {
  if (!componentClass || !editorClass) throw EDesignError("RegisterComponentEditor needs a class and an editor");
  EnsureDropper();
  auto& v = ComponentEditors();
  // A class has one component editor: a later registration replaces the earlier one.
  std::erase_if(v, [componentClass](const auto& e) { return e.Class == componentClass; });
  v.push_back({componentClass, editorClass, internal::CurrentPackage()});
}

IComponentEditorPtr GetComponentEditor(TComponent* component, IDesigner* designer) {
  if (!component) return nullptr;
  // Goes from the component's own class up through its ancestors, so the nearest registration wins
  // and an editor registered for a base class also serves its descendants.
  for (TClassRef c = component->ClassType(); c; c = c->ClassParent()) {
    for (const auto& e : ComponentEditors()) {
      if (e.Class != c) continue;
      // When this yields nothing, the break leaves only the inner loop: the search goes on with
      // the parent class, and the default editor comes after the last ancestor.
      if (auto editor = Adopt<IComponentEditor>(e.Editor.Create(component, designer))) return editor;
      break;  // a base editor without the interface: the default one
    }
  }
  return NewInterfaced<TDefaultEditor, IComponentEditor>(component, designer);
}

void TSelectionEditor::ExecuteVerb(int, const TDesignerSelections&) {}
std::string TSelectionEditor::GetVerb(int) { return {}; }
int TSelectionEditor::GetVerbCount() { return 0; }
void TSelectionEditor::PrepareItem(int, TDesignMenuItem&) {}
void TSelectionEditor::RequiresUnits(const TGetStrProc&) {}

void RegisterSelectionEditor(TClassRef componentClass, TSelectionEditorClass editorClass) {
  if (!componentClass || !editorClass) throw EDesignError("RegisterSelectionEditor needs a class and an editor");
  EnsureDropper();
  // Nothing is replaced here: one class may have several selection editors.
  SelectionEditors().push_back({componentClass, editorClass, internal::CurrentPackage()});
}

std::vector<ISelectionEditorPtr> GetSelectionEditors(IDesigner* designer,
                                                     const TDesignerSelections& selection) {
  std::vector<ISelectionEditorPtr> result;
  // Needed because all_of is true for an empty range, which would make every entry fit.
  if (selection.Count() == 0) return result;
  std::vector<TClassRef> made;
  for (const auto& e : SelectionEditors()) {
    // An editor fits only if each selected object is of its class; a single nil or foreign object
    // rules it out.
    const bool all = std::all_of(selection.Items().begin(), selection.Items().end(),
                                 [&e](TPersistent* p) { return p && p->InheritsFrom(e.Class); });
    // An editor class registered for both a base and a derived class would match twice; it is made
    // once.
    if (!all || std::find(made.begin(), made.end(), e.Editor.Class) != made.end()) continue;
    made.push_back(e.Editor.Class);
    if (auto editor = Adopt<ISelectionEditor>(e.Editor.Create(designer))) result.push_back(editor);
  }
  return result;
}

}  // namespace qx
