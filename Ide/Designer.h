// The designer of one root, and saving and opening a design.
//
// A design is a root (a data module or a form) in the designing state, its form file and its
// unit (Ide/SourceModel.h). The root object is an instance of the root class (TDataModule,
// TForm) that names itself after the unit's class ("TDataModule1"): it streams under that
// name, so the saved form makes the compiled unit's class at run time, and it tells the designer
// of the components that join and leave it. Its events hold handlers by name only; the unit
// holds their code.
//
//   auto d = TDesigner::NewDesign("DataModule1", TDataModule::StaticClass());
//   TComponent* c = d->CreateComponent(TTicker::StaticClass(), nullptr, 8, 8, 0, 0);
//   GetComponentEditor(c, d.Get())->Edit();   // makes and shows a handler
//   d->Save(folder);                          // DataModule1.txt, DataModule1.h, DataModule1.cpp
//   auto again = TDesigner::Open(folder, "DataModule1");
//
// Main thread only.
#pragma once

#include "Ide/DesignerInterface.h"
#include "Ide/SourceModel.h"
#include "Ide/ObjectTree.h"

#include <memory>
#include <string>

namespace qx {

class TDesigner;
using TDesignerPtr = TInterfacePtr<TDesigner>;

class TDesigner : public TInterfacedObject, public virtual IDesigner {
  QX_CLASS(TDesigner, TInterfacedObject)
  QX_INTERFACES(TInterfacedObject, IDesigner, IDesignerHook, IDesignerNotify)
 public:
  // A new design: a root of rootClass (TDataModule, TForm or a class derived from one) named
  // rootName, its class "T" + rootName, with a new unit. Tells DesignerOpened. Raises
  // EComponentError for a name that is no identifier, EDesignError for another root class, a
  // name whose class ("T" + rootName) the framework has registered already, or the name of
  // another open design's root.
  static TDesignerPtr NewDesign(const std::string& rootName, TClassRef rootClass);
  // Opens <folder>/<unitName>.txt (or .dfm: binary) with its unit. The form's components are
  // made (their classes must be registered with the designer: RegisterComponents or
  // RegisterNoIcon), placed and their handlers bound by name. A malformed form raises the
  // reader's error, a class the designer does not know EDesignError "Class X is not registered
  // with the designer", a handler the unit lacks EDesignError "The unit X has no handler Y
  // (used by Z.OnW)", a root named as an open design's EDesignError; nothing stays open.
  static TDesignerPtr Open(const std::string& folder, const std::string& unitName);
  // Opens a form from its stream and its unit's two texts.
  static TDesignerPtr OpenFrom(TStream& form, const std::string& unitName,
                               std::string_view header, std::string_view source);

  ~TDesigner() override;
  // Ends the design: DesignerClosed, closes the unit's view, frees the root. Called by the
  // last release too, but a form's root holds a counted reference to its designer (TForm::
  // Designer), so a form design ends only here: close every design before letting it go.
  // Listeners must not take counted references to the designer in DesignerClosed. goingDormant tells the listeners that only the root goes (its package is
  // being unloaded); the designer is closed all the same.
  void Close(bool goingDormant = false);
  // The designs open now, oldest first.
  static std::vector<TDesigner*> OpenDesigners();
  bool IsOpen() const noexcept { return FRoot != nullptr; }

  // Writes the form (text unless asBinary: <unit>.txt / <unit>.dfm) and the unit's files to
  // folder; first adds the includes the root's components need.
  void Save(const std::string& folder, bool asBinary = false);
  // The form alone.
  void SaveForm(TStream& stream, bool asText = true);

  TSourceUnit& Unit() noexcept { return *FUnit; }
  // The object tree, rebuilt when something changed since the last call.
  TRootSprig* ObjectTree();
  // Tells the listeners of the components that joined the root since the last step. A component
  // joins its owner inside its constructor, before it is whole, so the designer holds the news
  // until its next step: Modified, a change of the selection, ObjectTree, Save, Activate or
  // another component leaving; a component that leaves before that is never told at all.
  // Code that makes components in the root itself (an editor's "Add" verb) calls Modified
  // afterwards, as it must anyway.
  void FlushInsertions();
  // Removes a handler no event of the root uses (EDesignError when one does).
  void RemoveMethod(const std::string& name);

  // --- IDesignerNotify / IDesignerHook
  void Modified() override;
  void Notification(TPersistent* object, TOperation operation) override;
  TComponent* GetRoot() override { return FRoot; }
  // baseName and the lowest number that no component of the root has taken ("TTicker" ->
  // "Ticker1": a class name gives up its T).
  std::string UniqueName(const std::string& baseName) override;

  // --- IDesigner
  std::string GetRootClassName() override;
  TComponent* GetComponent(std::string_view name) override;
  std::string GetObjectName(TPersistent* object) override;
  void GetSelections(TDesignerSelections& list) override;
  void SetSelections(const TDesignerSelections& list) override;
  void SelectComponent(TPersistent* object) override;
  void ClearSelection() override;
  TComponent* CreateComponent(TClassRef componentClass, TComponent* parent, int left, int top,
                              int width, int height) override;
  void DeleteComponent(TComponent* component) override;
  void DeleteSelection() override;
  TClosure CreateMethod(const std::string& name, const TTypeInfo* typeData) override;
  bool MethodExists(const std::string& name) override;
  void ShowMethod(const std::string& name) override;
  std::string GetMethodName(const TClosure& method) override;
  void GetMethods(const TTypeInfo* typeData, const TGetStrProc& proc) override;
  void RenameMethod(const std::string& curName, const std::string& newName) override;
  bool MethodFromAncestor(const TClosure& method) override;
  bool IsComponentLinkable(TComponent* component) override;
  void MakeComponentLinkable(TComponent* component) override;
  void AddUnit(const std::string& unit) override;
  void Activate() override;

  // Renames a component of the root (EComponentError for a bad or taken name: the old name
  // stays). Handlers of its events that carry their default name (old name + event name
  // without "On") follow it to the new name, unless a handler of that name exists already.
  void RenameComponent(TComponent* component, const std::string& newName);
  // Renames the root (and with it the unit's class and files). EComponentError for a name that
  // is no identifier or a component's, EDesignError for one whose class is registered already;
  // the old name stays.
  void RenameRoot(const std::string& newName);

 // Made by NewDesign and Open only (public for NewInterfaced).
  TDesigner() = default;

 private:
  void Attach(TComponent* root, std::unique_ptr<TSourceUnit> unit);
  void CheckHandlers();
  void RequireUnitsOf(TComponent* component);
  bool Owns(TPersistent* object);
  void ForEachObject(const std::function<void(TPersistent*)>& proc);
  void ForEachEvent(const std::function<void(TPersistent*, const TPropInfo*, const std::string&)>& proc);
  // Drops selected objects that are no longer among the root's; answers whether any went.
  bool PruneSelection();

  TComponent* FRoot = nullptr;
  std::unique_ptr<TSourceUnit> FUnit;
  TDesignerSelections FSelection;
  std::vector<TComponent*> FPending;  // joined, not yet told
  TOwnedPtr<TRootSprig> FTree;
  bool FTreeStale = true;
  bool FClosing = false;
};

namespace internal {
// The metaclass a designed root names itself with: class name, the root class as parent, no
// virtual constructor. One per (name, parent), kept for the process.
TClassRef DesignClass(const std::string& className, TClassRef parent);
// Makes the root object of a design: an instance of rootClass (TDataModule or TForm, or a class
// derived from one that can be made) in the designing state that names itself className and
// passes its components' insertions and removals to designer.
TComponent* MakeDesignRoot(TClassRef rootClass, const std::string& className, IDesignerHook* designer);
void SetDesignRootClass(TComponent* root, const std::string& className);
// Stops root telling its designer anything (before the designer lets it go).
void ReleaseDesignRoot(TComponent* root);
}  // namespace internal

}  // namespace qx
