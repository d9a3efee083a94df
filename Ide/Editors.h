// Property, component and selection editors: what the object inspector, a double-click on a
// component and the designer's context menu are made of.
//
// A property editor edits one published property of one or several objects (PropCount,
// GetComponent(i)); it is made by the designer for the selection (GetComponentProperties) from
// the editor class registered for the property (RegisterPropertyEditor), or the standard editor
// of its kind. Its typed setters spread a value over every edited object and call Modified; a
// value that does not convert or is out of range raises before anything changes, and a setter
// that raises on a later object puts the earlier ones back.
//
// A component editor gives one component its double-click (Edit) and its context-menu verbs; a
// selection editor gives verbs over a whole selection and names the units its events need.
//
// Editors are counted objects (IProperty, IComponentEditor, ISelectionEditor): the designer's
// lists hold the references; an editor lives as long as someone holds one. Main thread only.
#pragma once

#include "Ide/DesignerInterface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qx {

// What the object inspector shows for a property and which editor methods it calls.
QX_ENUM(TPropertyAttribute, paValueList, paSubProperties, paDialog, paMultiSelect, paAutoUpdate,
        paSortList, paReadOnly, paRevertable, paFullWidthName, paVolatileSubProperties,
        paNotNestable, paDisplayReadOnly, paCustomDropDown, paValueEditable, paReference)
using TPropertyAttributes = TSet<TPropertyAttribute>;

class IProperty;
using IPropertyPtr = TInterfacePtr<IProperty>;
using TGetPropProc = std::function<void(const IPropertyPtr& prop)>;

// One property of the selection, as the object inspector and the component editors see it.
class IProperty : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C2A4E6F8-1B3D-4F5A-8C7E-9D0B2A4C6E81}");
  virtual TPropertyAttributes GetAttributes() = 0;
  // The property's name ("OnExecute"); a sub-property's own part ("Fanout").
  virtual std::string GetName() = 0;
  // The text shown; SetValue converts a typed text back and applies it to every edited object.
  virtual std::string GetValue() = 0;
  virtual void SetValue(const std::string& value) = 0;
  // GetValue, with an error turned into its message in brackets instead of raising.
  virtual std::string GetEditValue() = 0;
  // The values of the drop-down list (paValueList).
  virtual void GetValues(const TGetStrProc& proc) = 0;
  // The "..." button or a double-click on the value.
  virtual void Edit() = 0;
  // The sub-properties (paSubProperties).
  virtual void GetProperties(const TGetPropProc& proc) = 0;
  // Whether every edited object has the same value.
  virtual bool AllEqual() = 0;
  virtual const TTypeInfo* GetPropType() = 0;

 protected:
  ~IProperty() = default;
};

class TPropertyEditor;
using TPropertyEditorClass = TMetaclass<TPropertyEditor, IDesigner*, int>;

// The base of every property editor: the edited objects and property, the typed access that
// spreads over them, and defaults for the inspector calls. Made with (designer, propCount) by
// the designer, which then fills the edited objects (SetPropEntry) and calls Initialize.
class TPropertyEditor : public TInterfacedObject, public virtual IProperty {
  QX_CLASS(TPropertyEditor, TInterfacedObject)
  QX_INTERFACES(TInterfacedObject, IProperty)
 public:
  TPropertyEditor(IDesigner* designer, int propCount);

  // Called once the edited objects are set; nothing here.
  virtual void Initialize() {}
  // Sets edited object index and its property (by the designer, before Initialize).
  void SetPropEntry(int index, TPersistent* instance, const TPropInfo* propInfo);

  // [paMultiSelect, paRevertable].
  TPropertyAttributes GetAttributes() override;
  std::string GetName() override;
  // "(unknown)" here; each kind's editor gives its text.
  std::string GetValue() override;
  // Raises EPropertyError "Property is read only" here.
  void SetValue(const std::string& value) override;
  std::string GetEditValue() override;
  // None here.
  void GetValues(const TGetStrProc& proc) override;
  // With a value list: sets the value after the current one (the first after the last).
  void Edit() override;
  // None here.
  void GetProperties(const TGetPropProc& proc) override;
  // True for one edited object; each kind's editor compares the values of several.
  bool AllEqual() override;
  const TTypeInfo* GetPropType() override;

  // Puts the property's declared default (or the zero, empty or nil value of its kind) back on
  // every edited object; nothing for a read-only property.
  virtual void Revert();

  int PropCount() const noexcept { return static_cast<int>(FEntries.size()); }
  // Edited object index (0 <= index < PropCount), else EListError.
  TPersistent* GetComponent(int index) const;
  const TPropInfo* GetPropInfo() const noexcept { return FEntries.empty() ? nullptr : FEntries[0].Prop; }
  IDesigner* Designer() const noexcept { return FDesigner; }
  // Tells the designer the edited objects changed (ItemsModified to every listener).
  void Modified();

  // Typed access: Get*Value reads object 0, Get*ValueAt(i) object i, Set*Value writes every
  // edited object (ordinals checked against the type's range first), then Modified.
  std::int64_t GetOrdValue() { return GetOrdValueAt(0); }
  std::int64_t GetOrdValueAt(int index);
  void SetOrdValue(std::int64_t value);
  std::int64_t GetInt64Value() { return GetInt64ValueAt(0); }
  std::int64_t GetInt64ValueAt(int index);
  void SetInt64Value(std::int64_t value);
  long double GetFloatValue() { return GetFloatValueAt(0); }
  long double GetFloatValueAt(int index);
  void SetFloatValue(long double value);
  std::string GetStrValue() { return GetStrValueAt(0); }
  std::string GetStrValueAt(int index);
  void SetStrValue(const std::string& value);
  std::u16string GetWideStrValue() { return GetWideStrValueAt(0); }
  std::u16string GetWideStrValueAt(int index);
  void SetWideStrValue(const std::u16string& value);
  TObject* GetObjectValue() { return GetObjectValueAt(0); }
  TObject* GetObjectValueAt(int index);
  void SetObjectValue(TObject* value);
  TClosure GetMethodValue() { return GetMethodValueAt(0); }
  TClosure GetMethodValueAt(int index);
  void SetMethodValue(const TClosure& value);
  Variant GetVarValue();
  Variant GetVarValueAt(int index);
  void SetVarValue(const Variant& value);

 protected:
  struct TEntry {
    TPersistent* Instance = nullptr;
    const TPropInfo* Prop = nullptr;
  };
  // Applies set to every edited object; when it raises on one, restore puts the earlier ones
  // back (each got its old value from save before the change) and the error goes on.
  template <class V, class Save, class Set>
  void SpreadValue(const V& value, Save save, Set set);
  // Raises EPropertyError "Property is read only" when the property has no setter.
  void CheckWritable() const;

 private:
  IDesigner* FDesigner;
  std::vector<TEntry> FEntries;
};

template <class V, class Save, class Set>
inline void TPropertyEditor::SpreadValue(const V& value, Save save, Set set) {
  CheckWritable();
  std::vector<decltype(save(FEntries[0]))> old;
  old.reserve(FEntries.size());
  std::size_t done = 0;
  try {
    for (; done < FEntries.size(); ++done) {
      old.push_back(save(FEntries[done]));
      set(FEntries[done], value);
    }
  } catch (...) {
    // Puts back what changed before the refusal; a restore that fails too is dropped, the first
    // error is the one to report.
    for (std::size_t i = 0; i < done; ++i) {
      try {
        set(FEntries[i], old[i]);
      } catch (...) {
      }
    }
    throw;
  }
  Modified();
}

// --- Standard editors, one per kind of published property

// Integers, chars, enumerations, sets: the ordinal base.
class TOrdinalProperty : public TPropertyEditor {
  QX_CLASS(TOrdinalProperty, TPropertyEditor)
 public:
  using TPropertyEditor::TPropertyEditor;
  bool AllEqual() override;
};

// Integers within the type's range: decimal, "$" hex accepted. Out of range: EPropertyError
// "Value must be between %d and %d"; no integer: EConvertError.
class TIntegerProperty : public TOrdinalProperty {
  QX_CLASS(TIntegerProperty, TOrdinalProperty)
 public:
  using TOrdinalProperty::TOrdinalProperty;
  std::string GetValue() override;
  void SetValue(const std::string& value) override;
};

// A character: itself when printable, else "#n"; set as one character or "#n".
class TCharProperty : public TOrdinalProperty {
  QX_CLASS(TCharProperty, TOrdinalProperty)
 public:
  using TOrdinalProperty::TOrdinalProperty;
  std::string GetValue() override;
  void SetValue(const std::string& value) override;
};

// An enumeration by value name, with the names as its value list.
class TEnumProperty : public TOrdinalProperty {
  QX_CLASS(TEnumProperty, TOrdinalProperty)
 public:
  using TOrdinalProperty::TOrdinalProperty;
  TPropertyAttributes GetAttributes() override;  // + paValueList, paSortList
  std::string GetValue() override;
  void GetValues(const TGetStrProc& proc) override;
  void SetValue(const std::string& value) override;  // unknown name: EPropertyError
};

// Booleans: False / True (also accepted: any case).
class TBoolProperty : public TEnumProperty {
  QX_CLASS(TBoolProperty, TEnumProperty)
 public:
  using TEnumProperty::TEnumProperty;
  TPropertyAttributes GetAttributes() override;  // not sorted
};

// A set shown as "[a,b]", expanded into one Boolean sub-property per element. The text itself is
// read-only in the inspector; SetValue still accepts "[a,b]".
class TSetProperty : public TOrdinalProperty {
  QX_CLASS(TSetProperty, TOrdinalProperty)
 public:
  using TOrdinalProperty::TOrdinalProperty;
  TPropertyAttributes GetAttributes() override;  // paSubProperties, paReadOnly, ...
  std::string GetValue() override;
  void SetValue(const std::string& value) override;
  void GetProperties(const TGetPropProc& proc) override;
};

// One element of a set: True when the element is in the set.
class TSetElementProperty : public TPropertyEditor {
  QX_CLASS(TSetElementProperty, TPropertyEditor)
 public:
  TSetElementProperty(IDesigner* designer, int propCount, int element);
  TPropertyAttributes GetAttributes() override;  // paMultiSelect, paValueList, paSortList
  std::string GetName() override;                 // the element's name
  std::string GetValue() override;
  void GetValues(const TGetStrProc& proc) override;
  void SetValue(const std::string& value) override;
  bool AllEqual() override;

 private:
  int FElement;
};

class TInt64Property : public TPropertyEditor {
  QX_CLASS(TInt64Property, TPropertyEditor)
 public:
  using TPropertyEditor::TPropertyEditor;
  bool AllEqual() override;
  std::string GetValue() override;
  void SetValue(const std::string& value) override;
};

// Floats in the range of their float type, with '.' as the decimal separator.
class TFloatProperty : public TPropertyEditor {
  QX_CLASS(TFloatProperty, TPropertyEditor)
 public:
  using TPropertyEditor::TPropertyEditor;
  bool AllEqual() override;
  std::string GetValue() override;
  void SetValue(const std::string& value) override;
};

// 8-bit strings as they are; wide strings as UTF-8.
class TStringProperty : public TPropertyEditor {
  QX_CLASS(TStringProperty, TPropertyEditor)
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override;  // paMultiSelect, paRevertable
  bool AllEqual() override;
  std::string GetValue() override;
  void SetValue(const std::string& value) override;
};

// A component's Name: one object at a time, checked by the framework (the old name stays on
// an invalid or duplicate name). Through a TDesigner it renames with TDesigner::RenameComponent
// (default-named handlers follow; the root renames its class and unit).
class TComponentNameProperty : public TStringProperty {
  QX_CLASS(TComponentNameProperty, TStringProperty)
 public:
  using TStringProperty::TStringProperty;
  TPropertyAttributes GetAttributes() override;  // no paMultiSelect
  void SetValue(const std::string& value) override;
};

// An object-valued property: "(TClassName)", its published properties as sub-properties.
class TClassProperty : public TPropertyEditor {
  QX_CLASS(TClassProperty, TPropertyEditor)
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override;  // paMultiSelect, paSubProperties, paReadOnly
  std::string GetValue() override;
  void GetProperties(const TGetPropProc& proc) override;
};

// A reference to a component of the property's class: by name, "" for none. The values are the
// root's components of that class, then those of the other open designs as "Root.Name" (a
// component of another root is linkable: its root's header is included when it is chosen).
class TComponentProperty : public TPropertyEditor {
  QX_CLASS(TComponentProperty, TPropertyEditor)
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override;  // paMultiSelect, paValueList, paSortList, paRevertable
  std::string GetValue() override;
  void GetValues(const TGetStrProc& proc) override;
  // Unknown name or a component of another class: EPropertyError "Invalid property value".
  void SetValue(const std::string& value) override;
  bool AllEqual() override;
};

// A collection: "(TClassName)"; Edit selects the collection's items, or runs the host's
// collection editor when one is set (SetCollectionEditorHook).
class TCollectionProperty : public TClassProperty {
  QX_CLASS(TCollectionProperty, TClassProperty)
 public:
  using TClassProperty::TClassProperty;
  TPropertyAttributes GetAttributes() override;  // paDialog, paReadOnly
  void Edit() override;
  void GetProperties(const TGetPropProc& proc) override;  // none
};
// The host's collection editor window (nil: Edit selects the items). Main thread.
using TCollectionEditorHook = std::function<void(IDesigner* designer, TPersistent* owner,
                                                 TCollection* collection, const std::string& propName)>;
void SetCollectionEditorHook(TCollectionEditorHook hook);

// A dynamic array: "(TypeName)", read-only.
class TDynArrayProperty : public TPropertyEditor {
  QX_CLASS(TDynArrayProperty, TPropertyEditor)
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override;  // paReadOnly, paRevertable
  std::string GetValue() override;
};

// A variant: its text; typed text is stored as a string variant.
class TVariantProperty : public TPropertyEditor {
  QX_CLASS(TVariantProperty, TPropertyEditor)
 public:
  using TPropertyEditor::TPropertyEditor;
  std::string GetValue() override;
  void SetValue(const std::string& value) override;
};

// An event: the handler's name. Values are the unit's handlers whose parameter lists fit.
// Typing the name of an existing handler assigns it; typing a new name over the name of the
// current handler (the same on every edited object, not the ancestor's) renames that handler,
// in the unit and in every event that uses it; any other new name creates a handler. Edit
// creates the handler under its default name or shows the existing one.
class TMethodProperty : public TPropertyEditor {
  QX_CLASS(TMethodProperty, TPropertyEditor)
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override;  // paMultiSelect, paValueList, paSortList, paRevertable
  bool AllEqual() override;
  std::string GetValue() override;
  void GetValues(const TGetStrProc& proc) override;
  // "" clears the event. A name that is no identifier: EPropertyError "'x' is not a valid
  // identifier"; nothing changes.
  void SetValue(const std::string& value) override;
  // The create-or-show flow: an existing handler (not the ancestor's) is shown; otherwise the
  // default name (GetFormMethodName, made unique against the unit) is created, assigned and
  // shown. Unnamed objects: EPropertyError "Cannot create a method for an unnamed component".
  void Edit() override;

  // Every edited object has a name (a handler name can be derived for each).
  bool AllNamed();
  // The default handler name: the object's name followed by GetTrimmedEventName; for the root
  // its class name without the leading "T"; for other persistent objects their name path
  // without '.', '[', ']', '-' and '>'. Raises EPropertyError "Cannot create a method for an
  // unnamed component" when the object has no name.
  virtual std::string GetFormMethodName();
  // The event's name without a leading "On" ("OnExecute" -> "Execute").
  virtual std::string GetTrimmedEventName();
};

// --- Property editor registry

// Registers editorClass for properties of type propertyType. componentClass restricts it to
// properties of that class and its descendants (nil: any class); propertyName restricts it
// to one property (empty: any) and counts only with a class. The most specific match wins:
// with a name over without; a more derived component class over a less derived one; with a
// class over without; for class-typed properties a registration for the exact class over one
// for an ancestor. Ties: the later registration wins. Registrations of a package go away with it.
void RegisterPropertyEditor(const TTypeInfo* propertyType, TClassRef componentClass,
                            std::string_view propertyName, TPropertyEditorClass editorClass);
// The editor class for property prop of objects of class cls: the best registered one, or the
// standard editor of the property's kind (nothing for a kind without one).
TPropertyEditorClass GetEditorClass(const TPropInfo* prop, TClassRef cls);
// The standard editor of a property's kind.
TPropertyEditorClass StandardEditorClass(const TPropInfo* prop);

// The editors of every published property of the selection, in the first object's order: for
// one object each property with an editor; for several, only the properties every object has
// (same name and type) whose editor has paMultiSelect. filter, when given, keeps only
// properties of those kinds.
void GetComponentProperties(const TDesignerSelections& selection, const TSet<TTypeKind>& filter,
                            IDesigner* designer, const TGetPropProc& proc);
std::vector<IPropertyPtr> GetComponentProperties(const TDesignerSelections& selection,
                                                 IDesigner* designer);

// ---------------------------------------------------------------------------------------------
// Component editors

// A context-menu item being built for a verb (PrepareItem may change it).
struct TDesignMenuItem {
  std::string Caption;
  bool Enabled = true;
  bool Visible = true;
  bool Checked = false;
};

class IComponentEditor : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4D1F3B7A-6C82-4E95-A0B4-8E2C5D7F1A36}");
  // Double-click on the component.
  virtual void Edit() = 0;
  virtual void ExecuteVerb(int index) = 0;
  virtual std::string GetVerb(int index) = 0;
  virtual int GetVerbCount() = 0;
  virtual void PrepareItem(int index, TDesignMenuItem& item) = 0;
  // Copies the component to the clipboard in a form of its own; nothing by default.
  virtual void Copy() = 0;
  virtual TComponent* GetComponent() = 0;
  virtual IDesigner* GetDesigner() = 0;
  // The component's owner is inline (a frame inside another root).
  virtual bool IsInInlined() = 0;

 protected:
  ~IComponentEditor() = default;
};
using IComponentEditorPtr = TInterfacePtr<IComponentEditor>;

// The base every registered component editor class derives from: made with (component,
// designer); a class that does not implement IComponentEditor itself gets the host's default.
class TBaseComponentEditor : public TInterfacedObject {
  QX_CLASS(TBaseComponentEditor, TInterfacedObject)
 public:
  TBaseComponentEditor(TComponent* component, IDesigner* designer);
  TComponent* Component() const noexcept { return FComponent; }
  IDesigner* Designer() const noexcept { return FDesigner; }

 private:
  TComponent* FComponent;
  IDesigner* FDesigner;
};
using TComponentEditorClass = TMetaclass<TBaseComponentEditor, TComponent*, IDesigner*>;

// The usual base: no verbs; Edit runs verb 0 when there is one.
class TComponentEditor : public TBaseComponentEditor, public virtual IComponentEditor {
  QX_CLASS(TComponentEditor, TBaseComponentEditor)
  QX_INTERFACES(TBaseComponentEditor, IComponentEditor)
 public:
  using TBaseComponentEditor::TBaseComponentEditor;
  void Edit() override;
  void ExecuteVerb(int index) override;
  std::string GetVerb(int index) override;
  int GetVerbCount() override;
  void PrepareItem(int index, TDesignMenuItem& item) override;
  void Copy() override;
  TComponent* GetComponent() override { return Component(); }
  IDesigner* GetDesigner() override { return Designer(); }
  bool IsInInlined() override;
};

// The editor of components without one of their own: Edit offers every event of the component
// to EditProperty, which keeps the best (OnCreate, else OnChange, else OnClick) and the first;
// then the best one's (else the first one's) Edit runs: create or show its handler.
class TDefaultEditor : public TComponentEditor {
  QX_CLASS(TDefaultEditor, TComponentEditor)
 public:
  using TComponentEditor::TComponentEditor;
  void Edit() override;

 protected:
  // Offered each event property in the component's order; set Continue false to stop the scan.
  // Descendants pass on only the events they want picked.
  virtual void EditProperty(const IPropertyPtr& Prop, bool& Continue);

 private:
  IPropertyPtr FFirst;
  IPropertyPtr FBest;
  int FBestRank = 0;
};

// Looked up along component's class ancestry, most derived first; the default editor when none
// is registered. Registering a class again replaces its editor.
void RegisterComponentEditor(TClassRef componentClass, TComponentEditorClass editorClass);
IComponentEditorPtr GetComponentEditor(TComponent* component, IDesigner* designer);

// ---------------------------------------------------------------------------------------------
// Selection editors

class ISelectionEditor : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8E5A2C4F-0B71-4D39-9F6E-3A1D5C8B2E07}");
  virtual void ExecuteVerb(int index, const TDesignerSelections& list) = 0;
  virtual std::string GetVerb(int index) = 0;
  virtual int GetVerbCount() = 0;
  virtual void PrepareItem(int index, TDesignMenuItem& item) = 0;
  // Names the units (unit names or headers) the selection's handlers need beyond the ones
  // declaring its classes; the designer includes them in the root's unit.
  virtual void RequiresUnits(const TGetStrProc& proc) = 0;

 protected:
  ~ISelectionEditor() = default;
};
using ISelectionEditorPtr = TInterfacePtr<ISelectionEditor>;

class TBaseSelectionEditor : public TInterfacedObject {
  QX_CLASS(TBaseSelectionEditor, TInterfacedObject)
 public:
  explicit TBaseSelectionEditor(IDesigner* designer) : FDesigner(designer) {}
  IDesigner* Designer() const noexcept { return FDesigner; }

 private:
  IDesigner* FDesigner;
};
using TSelectionEditorClass = TMetaclass<TBaseSelectionEditor, IDesigner*>;

// No verbs, no units.
class TSelectionEditor : public TBaseSelectionEditor, public virtual ISelectionEditor {
  QX_CLASS(TSelectionEditor, TBaseSelectionEditor)
  QX_INTERFACES(TBaseSelectionEditor, ISelectionEditor)
 public:
  using TBaseSelectionEditor::TBaseSelectionEditor;
  void ExecuteVerb(int index, const TDesignerSelections& list) override;
  std::string GetVerb(int index) override;
  int GetVerbCount() override;
  void PrepareItem(int index, TDesignMenuItem& item) override;
  void RequiresUnits(const TGetStrProc& proc) override;
};

// Registers editorClass for selections whose objects are all of componentClass (or
// descendants). Several registrations may apply; each editor class counts once.
void RegisterSelectionEditor(TClassRef componentClass, TSelectionEditorClass editorClass);
// The editors that apply to selection, in registration order (none for an empty selection).
std::vector<ISelectionEditorPtr> GetSelectionEditors(IDesigner* designer,
                                                     const TDesignerSelections& selection);

}  // namespace qx
