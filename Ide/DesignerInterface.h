// The designer's face: what editors, tree nodes and tool windows of a design-time package talk
// to while a root (a data module or a form) is being designed.
//
// IDesigner is the designer of one root. It owns the root's selection, its unit (the C++ source
// model, Ide/SourceModel.h) and its object tree, and tells every registered design notification
// (IDesignNotification) what happens, in this order: DesignerOpened when it is made,
// ItemInserted / ItemDeleted as components come and go, ItemsModified after each Modified,
// SelectionChanged after each change of the selection (and when the designer becomes the active
// one), DesignerClosed when it ends.
//
// Everything here belongs to the main thread: the designer, its root, the registries and every
// editor are made, used and freed there. Nothing is synchronised.
#pragma once

#include "Platform/Classes.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qx {

// A design-time call that cannot be done: a handler the unit lacks, a unit that does not fit,
// a package that cannot be loaded. The message says what and names it.
QX_EXCEPTION(EDesignError, Exception)

// Called once per string by GetValues, GetMethods, RequiresUnits and the like.
using TGetStrProc = std::function<void(const std::string& s)>;

// Ends TObject-derived objects made with New<T> when a unique_ptr lets go.
struct TFreeDeleter {
  void operator()(TObject* obj) const noexcept {
    if (obj) obj->Free();
  }
};
template <class T>
using TOwnedPtr = std::unique_ptr<T, TFreeDeleter>;

// A class reference with a virtual constructor of a given signature: the registries keep these
// for editor and tree-node classes, which are made with the designer's arguments. Create gives
// a new object the caller owns: a counted one (TInterfacedObject) with one reference to adopt,
// any other to end with Free().
//   TPropertyEditorClass::Of<TMyProperty>()   // TMyProperty(IDesigner*, int)
template <class Base, class... A>
struct TMetaclass {
  TClassRef Class = nullptr;
  Base* (*Create)(A... args) = nullptr;

  template <class T>
  static TMetaclass Of() noexcept {
    static_assert(std::is_base_of_v<Base, T>);
    return TMetaclass{T::StaticClass(), &Make<T>};
  }
  explicit operator bool() const noexcept { return Class != nullptr; }
  friend bool operator==(const TMetaclass& a, const TMetaclass& b) noexcept { return a.Class == b.Class; }

 private:
  template <class T>
  static Base* Make(A... args) {
    if constexpr (std::is_base_of_v<TInterfacedObject, T>) {
      // A counted object comes with one reference, which the caller adopts.
      return NewInterfaced<T, T>(args...).Detach();
    } else {
      return New<T>(args...);
    }
  }
};

// The objects a designer has selected: components of its root and persistent objects that are
// no components (collection items, sub-objects). Not owned.
class TDesignerSelections {
 public:
  TDesignerSelections() = default;
  // Each object once, nil left out (as Add does).
  TDesignerSelections(std::initializer_list<TPersistent*> items) {
    for (TPersistent* p : items) Add(p);
  }
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // Raises EListError "List index out of bounds (i)".
  TPersistent* Items(int index) const;
  TPersistent* operator[](int index) const { return Items(index); }
  // Appends item (nil and a second copy are ignored) and returns its index.
  int Add(TPersistent* item);
  bool Contains(const TPersistent* item) const noexcept;
  void Remove(const TPersistent* item) noexcept;
  void Clear() noexcept { FItems.clear(); }
  const std::vector<TPersistent*>& Items() const noexcept { return FItems; }
  friend bool operator==(const TDesignerSelections&, const TDesignerSelections&) = default;

 private:
  std::vector<TPersistent*> FItems;
};

class IDesigner;

// A listener of every designer's notifications (RegisterDesignNotification). Each call names the
// designer it is about; a listener that follows one designer ignores the others.
class IDesignNotification : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6B8C1E2A-35D4-4F0B-9A51-0C2E7D3B8F10}");
  // item left the designer's root (it is still whole while this runs).
  virtual void ItemDeleted(IDesigner* designer, TPersistent* item) = 0;
  // item joined the designer's root; a component is told once it is whole, at the designer's
  // next step after its construction (TDesigner::FlushInsertions).
  virtual void ItemInserted(IDesigner* designer, TPersistent* item) = 0;
  // Something in the root changed (IDesigner::Modified).
  virtual void ItemsModified(IDesigner* designer) = 0;
  // The designer's selection is now selection; also sent when the designer becomes active.
  virtual void SelectionChanged(IDesigner* designer, const TDesignerSelections& selection) = 0;
  // A designer was made; resurrecting: its root was rebuilt after its package came back.
  virtual void DesignerOpened(IDesigner* designer, bool resurrecting) = 0;
  // The designer is ending: drop every reference to it. goingDormant: only its root goes.
  virtual void DesignerClosed(IDesigner* designer, bool goingDormant) = 0;

 protected:
  ~IDesignNotification() = default;
};

// A tool window that follows designers: besides the notifications, it is hidden and shown again
// with the designer's other windows (HideDesignWindows / ShowDesignWindows).
class IDesignWindow : public virtual IDesignNotification {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0F4E8B3C-9A27-4C61-B5D2-71E3A6C8D924}");
  virtual void WindowHide() = 0;
  virtual void WindowShow() = 0;

 protected:
  ~IDesignWindow() = default;
};

// Adds a listener (again: nothing). Not owned: the listener unregisters itself before it ends.
// A listener added during a broadcast is first told of the next one; one removed during a
// broadcast is told nothing more.
void RegisterDesignNotification(IDesignNotification* notification);
void UnregisterDesignNotification(IDesignNotification* notification);
// Tells every IDesignWindow listener to hide / show itself.
void HideDesignWindows();
void ShowDesignWindows();

// The designer of one root. Made by the host (TDesigner in Ide/Designer.h); editors receive it
// and use it while they live. Handler names are case-insensitive, as identifiers of the form
// file are; the unit keeps the spelling they were made with.
class IDesigner : public virtual IDesignerHook {
 public:
  static constexpr TGUID IID = TGUID::Parse("{93C7A1D5-2E48-4B6F-8D03-5A1B9E7C4F62}");

  // --- Root, names and changes (GetRoot, UniqueName, Modified, Notification: IDesignerHook)
  // The class name the root's unit declares ("TDataModule1").
  virtual std::string GetRootClassName() = 0;
  // The component of the root with that name (the root itself for its own name), or nil.
  virtual TComponent* GetComponent(std::string_view name) = 0;
  // The designer's name of any persistent object of the root: a component's name, the name path
  // of another object ("Ticker1.Items[0]"), empty for an object outside the root.
  virtual std::string GetObjectName(TPersistent* object) = 0;

  // --- Selection (components and other persistent objects of the root)
  virtual void GetSelections(TDesignerSelections& list) = 0;
  // Replaces the selection (objects outside the root are dropped) and tells SelectionChanged.
  virtual void SetSelections(const TDesignerSelections& list) = 0;
  // Replaces the selection by object alone (nil: nothing selected).
  virtual void SelectComponent(TPersistent* object) = 0;
  virtual void ClearSelection() = 0;

  // --- Components
  // Makes a component of a class registered with RegisterComponents / RegisterNoIcon, owned by
  // the root, named UniqueName of its class name, tells ItemInserted and Modified and selects it.
  // parent: the component it goes in (nil or the root: the root). A non-visual component keeps
  // (left, top) in its DesignInfo; width and height are for visual ones. Raises EDesignError
  // for a class that is not registered.
  virtual TComponent* CreateComponent(TClassRef componentClass, TComponent* parent, int left,
                                      int top, int width, int height) = 0;
  // Frees component (tells ItemDeleted and Modified). The root itself is refused (EDesignError).
  virtual void DeleteComponent(TComponent* component) = 0;
  // Frees the selected components (not the root) and empties the selection.
  virtual void DeleteSelection() = 0;

  // --- Handlers (in the root's unit)
  // Adds handler name with the parameter list of the event type typeData to the unit (its
  // declaration, an empty definition and its registration) and returns the closure that names
  // it. A name the unit has already returns that handler. Raises EPropertyError "'x' is not a
  // valid identifier" for a name that is no identifier (or a C++ keyword), and EDesignError when
  // the name is that of a member the root's class inherits (Free, Name, ...), typeData is no
  // event type, or the name is taken by a handler with another parameter list.
  virtual TClosure CreateMethod(const std::string& name, const TTypeInfo* typeData) = 0;
  virtual bool MethodExists(const std::string& name) = 0;
  // Brings the unit's source view to the front with the caret at the start of the handler's
  // body: column 3 of the line after its opening brace (where the body's first statement goes).
  // Raises EDesignError when the unit has no such handler.
  virtual void ShowMethod(const std::string& name) = 0;
  // The name of the handler method refers to; empty for an unassigned closure.
  virtual std::string GetMethodName(const TClosure& method) = 0;
  // Calls proc with the name of every handler of the unit whose parameter list is that of the
  // event type typeData, in the unit's order.
  virtual void GetMethods(const TTypeInfo* typeData, const TGetStrProc& proc) = 0;
  // Renames a handler in the unit (declaration, definition, registration) and in every event of
  // the root that names it. Raises EDesignError when curName is missing, newName exists or is
  // an inherited member's, EPropertyError when newName is no identifier.
  virtual void RenameMethod(const std::string& curName, const std::string& newName) = 0;
  // Whether method is a handler the root inherits from its compiled ancestor class (registered
  // there, not in the unit): such a handler is not renamed or deleted through the designer.
  virtual bool MethodFromAncestor(const TClosure& method) = 0;

  // --- Units
  // Whether the root's unit includes the header of component's class (or component is the
  // root's own). MakeComponentLinkable adds that include.
  virtual bool IsComponentLinkable(TComponent* component) = 0;
  virtual void MakeComponentLinkable(TComponent* component) = 0;
  // Adds the include of unit (a unit name such as "QxThreads", mapped with RegisterUnitHeader,
  // or a header path ending in ".h") to the root's unit once.
  virtual void AddUnit(const std::string& unit) = 0;

  // --- Activation
  // Makes this designer the active one: SelectionChanged with its selection to every listener.
  virtual void Activate() = 0;

 protected:
  ~IDesigner() = default;
};
using IDesignerPtr = TInterfacePtr<IDesigner>;

namespace internal {
// Broadcasts to every registered listener (see RegisterDesignNotification for additions and
// removals during the broadcast).
void NotifyItemDeleted(IDesigner* designer, TPersistent* item);
void NotifyItemInserted(IDesigner* designer, TPersistent* item);
void NotifyItemsModified(IDesigner* designer);
void NotifySelectionChanged(IDesigner* designer, const TDesignerSelections& selection);
void NotifyDesignerOpened(IDesigner* designer, bool resurrecting);
void NotifyDesignerClosed(IDesigner* designer, bool goingDormant);
}  // namespace internal

}  // namespace qx
