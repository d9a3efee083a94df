// Which editor edits a property, and the editors of a selection (the object inspector's rows).
//
// A registration matches a property when its type is the property's type (for class-typed
// properties: the property's class or an ancestor of it), its component class (if any) is the
// edited object's class or an ancestor, and its name (counted only with a class) is the
// property's. Among matches the score orders: a name, then the depth of the component class,
// then the closeness of the property class; ties go to the later registration.
#include "Ide/Editors.h"
#include "Ide/DesignRegistry.h"

#include <algorithm>

namespace qx {
namespace {

struct TPropertyEditorEntry {
  const TTypeInfo* Type;
  TClassRef Class;
  std::string Name;
  TPropertyEditorClass Editor;
  const void* Package;
};

std::vector<TPropertyEditorEntry>& Entries() {
  static auto* v = new std::vector<TPropertyEditorEntry>;
  return *v;
}

void DropPackage(const void* package) {
  std::erase_if(Entries(), [package](const auto& e) { return e.Package == package; });
}

int Depth(TClassRef c) {
  int d = 0;
  for (; c; c = c->ClassParent()) ++d;
  return d;
}

// How far the property's class is from the registered one (0: the same), or -1 for no match.
int TypeDistance(const TTypeInfo* registered, const TTypeInfo* actual) {
  if (registered == actual) return 0;
  if (registered && actual && registered->Kind == tkClass && actual->Kind == tkClass &&
      registered->ClassType && actual->ClassType && actual->ClassType->InheritsFrom(registered->ClassType))
    return Depth(actual->ClassType) - Depth(registered->ClassType);
  return -1;
}

}  // namespace

void RegisterPropertyEditor(const TTypeInfo* propertyType, TClassRef componentClass,
                            std::string_view propertyName, TPropertyEditorClass editorClass) {
  if (!propertyType || !editorClass) throw EDesignError("RegisterPropertyEditor needs a type and an editor");
  static bool added = (internal::AddPackageDropper(&DropPackage), true);
  (void)added;
  Entries().push_back({propertyType, componentClass,
                       componentClass ? std::string(propertyName) : std::string(), editorClass,
                       internal::CurrentPackage()});
}

TPropertyEditorClass StandardEditorClass(const TPropInfo* prop) {
  const TTypeInfo* t = prop->PropType;
  if (internal::SameName(prop->Name, "Name") && prop->Declarer == TComponent::StaticClass())
    return TPropertyEditorClass::Of<TComponentNameProperty>();
  switch (t->Kind) {
    case tkInteger: return TPropertyEditorClass::Of<TIntegerProperty>();
    case tkChar: case tkWChar: return TPropertyEditorClass::Of<TCharProperty>();
    case tkEnumeration:
      return IsBooleanType(t) ? TPropertyEditorClass::Of<TBoolProperty>()
                              : TPropertyEditorClass::Of<TEnumProperty>();
    case tkSet: return TPropertyEditorClass::Of<TSetProperty>();
    case tkInt64: return TPropertyEditorClass::Of<TInt64Property>();
    case tkFloat: return TPropertyEditorClass::Of<TFloatProperty>();
    case tkLString: case tkWString: case tkString: return TPropertyEditorClass::Of<TStringProperty>();
    case tkClass:
      // A component the property cannot be pointed elsewhere is the object's own subcomponent:
      // edited through its properties, not chosen by name.
      if (t->ClassType && t->ClassType->InheritsFrom(TComponent::StaticClass()))
        return prop->IsReadOnly() ? TPropertyEditorClass::Of<TClassProperty>()
                                  : TPropertyEditorClass::Of<TComponentProperty>();
      if (t->ClassType && t->ClassType->InheritsFrom(TCollection::StaticClass()))
        return TPropertyEditorClass::Of<TCollectionProperty>();
      return TPropertyEditorClass::Of<TClassProperty>();
    case tkMethod: return TPropertyEditorClass::Of<TMethodProperty>();
    case tkDynArray: return TPropertyEditorClass::Of<TDynArrayProperty>();
    case tkVariant: return TPropertyEditorClass::Of<TVariantProperty>();
    default: return {};
  }
}

TPropertyEditorClass GetEditorClass(const TPropInfo* prop, TClassRef cls) {
  const TPropertyEditorEntry* best = nullptr;
  std::tuple<int, int, int> bestScore{};
  for (const auto& e : Entries()) {
    const int distance = TypeDistance(e.Type, prop->PropType);
    if (distance < 0) continue;
    if (e.Class && !(cls && cls->InheritsFrom(e.Class))) continue;
    if (!e.Name.empty() && !internal::SameName(e.Name, prop->Name)) continue;
    const std::tuple<int, int, int> score{e.Name.empty() ? 0 : 1, e.Class ? Depth(e.Class) : 0, -distance};
    if (!best || score >= bestScore) {  // >=: the later registration wins a tie
      best = &e;
      bestScore = score;
    }
  }
  return best ? best->Editor : StandardEditorClass(prop);
}

namespace {

IPropertyPtr MakeEditor(const TPropertyEditorClass& cls, IDesigner* designer,
                        const TDesignerSelections& objects, const std::vector<const TPropInfo*>& props) {
  TPropertyEditor* made = cls.Create(designer, objects.Count());
  IInterfacePtr hold = IInterfacePtr::Adopt(static_cast<IInterface*>(made));
  for (int i = 0; i < objects.Count(); ++i) made->SetPropEntry(i, objects[i], props[static_cast<std::size_t>(i)]);
  made->Initialize();
  return Supports<IProperty>(hold);
}

}  // namespace

void GetComponentProperties(const TDesignerSelections& selection, const TSet<TTypeKind>& filter,
                            IDesigner* designer, const TGetPropProc& proc) {
  if (selection.Count() == 0) return;
  TPersistent* first = selection[0];
  for (const TPropInfo* p : GetPropList(first)) {
    if (!filter.Empty() && !filter.Contains(p->Kind())) continue;
    std::vector<const TPropInfo*> props{p};
    bool everyOne = true;
    for (int i = 1; i < selection.Count() && everyOne; ++i) {
      const TPropInfo* q = GetPropInfo(selection[i], p->Name);
      everyOne = q && q->PropType == p->PropType;
      props.push_back(q);
    }
    if (!everyOne) continue;
    // Each object's own best editor must be the same class, else the property is left out.
    TPropertyEditorClass cls = GetEditorClass(p, first->ClassType());
    if (!cls) continue;
    bool same = true;
    for (int i = 1; i < selection.Count() && same; ++i)
      same = GetEditorClass(props[static_cast<std::size_t>(i)], selection[i]->ClassType()) == cls;
    if (!same) continue;
    IPropertyPtr editor = MakeEditor(cls, designer, selection, props);
    if (selection.Count() > 1 && !editor->GetAttributes().Contains(paMultiSelect)) continue;
    proc(editor);
  }
}

std::vector<IPropertyPtr> GetComponentProperties(const TDesignerSelections& selection,
                                                 IDesigner* designer) {
  std::vector<IPropertyPtr> result;
  GetComponentProperties(selection, TSet<TTypeKind>(), designer,
                         [&](const IPropertyPtr& p) { result.push_back(p); });
  return result;
}

}  // namespace qx
