// Persistent objects, components and the class registry.
//
// TPersistent is an object that can be copied onto another (Assign) and streamed: it names itself
// for the designer (GetNamePath) through its owner (GetOwner) and may add stream data of its own
// (DefineProperties).
//
// TComponent adds ownership, names and notifications. A component made with an owner is in the
// owner's Components list and is freed by the owner; names are unique among an owner's
// components (case-insensitively). Components tell each other of insertion and removal through
// Notification; FreeNotification links two components of different owners so that whichever is
// freed first tells the other. Components are made with New<T>(owner) (or through their
// metaclass, whose virtual constructor takes the owner) and ended with Free().
//
// Ending a component (Free): BeforeDestruction marks it and everything it owns csDestroying,
// tells the components linked by FreeNotification (opRemove, last link first), frees the owned
// components from last to first (their siblings are not told: they are going too), and leaves its
// owner, which tells itself and its remaining components (opRemove). All of this happens before
// the first destructor runs, so every party still sees the whole object and its overrides; the
// TComponent destructor repeats whatever is left for an object whose constructor raised.
//
// Components belong to one thread at a time (normally the main thread); the class registry is
// thread-safe.
#pragma once

#include "Platform/Sets.h"
#include "Platform/Streams.h"  // EFilerError, EClassNotFound
#include "Platform/SysUtils.h"
#include "Platform/System.h"
#include "Platform/TypInfo.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class TFiler;
class TReader;
class TWriter;
class TComponent;

// The plain notification event of the framework: (Sender).
#ifndef QX_HAVE_NOTIFY_EVENT
#define QX_HAVE_NOTIFY_EVENT 1
QX_EVENT_TYPE(TNotifyEvent, (TObject*, Sender));
#endif

// "Cannot assign a %s to a %s" and the component name errors.
QX_EXCEPTION(EComponentError, Exception)

class TPersistent : public TObject {
  QX_CLASS(TPersistent, TObject)
 public:
  TPersistent() noexcept = default;

  // Copies source onto this object. Classes override it for sources they understand and call the
  // inherited Assign otherwise; TPersistent's asks source->AssignTo(this), and raises
  // EConvertError "Cannot assign a <source class or nil> to a <this class>" when nothing does.
  virtual void Assign(TPersistent* source);
  // Stream data beyond the published properties (filer->DefineProperty ...). Nothing here.
  virtual void DefineProperties(TFiler* filer);
  // The object that names this one for the designer; nil here.
  virtual TPersistent* GetOwner();
  // The designer's name of this object: the owner's path and this object's part of it. Here:
  // the class name.
  virtual std::string GetNamePath();

 protected:
  // Copies this object onto dest; raises the Assign error (this as source). Overridden by classes
  // that know how to copy themselves into another class.
  virtual void AssignTo(TPersistent* dest);
  // Raises EConvertError "Cannot assign a <source> to a <this class>".
  [[noreturn]] void AssignError(TPersistent* source);
};

// Component state, in the original's ordinal order.
QX_ENUM(TComponentStateFlag, csLoading, csReading, csWriting, csDestroying, csDesigning,
        csAncestor, csUpdating, csFixups, csFreeNotification, csInline, csDesignInstance)
using TComponentState = TSet<TComponentStateFlag>;
QX_ENUM(TComponentStyleFlag, csInheritable, csCheckPropAvail, csSubComponent, csTransient)
using TComponentStyle = TSet<TComponentStyleFlag>;
QX_ENUM(TOperation, opInsert, opRemove)

// Called for each child a component streams (GetChildren).
using TGetChildProc = std::function<void(TComponent* child)>;

class TComponent : public TPersistent, public virtual IInterface {
  QX_CLASS(TComponent, TPersistent)
  QX_PUBLISHES(TComponent)  // Name (stored False), Tag (default 0)
 public:
  using TCreateArg = TComponent*;

  // Joins owner's Components (owner may be nil).
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  // Learns whether the finished object's class overrides Notification (see FQuiet). Overrides
  // call the inherited one; one that does not only makes its component always notified.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // IInterface without lifetime management: _AddRef and _Release do nothing and return -1.
  // Classes add interfaces with QX_INTERFACES(TComponent, IFoo).
  HRESULT QueryInterface(const TGUID& iid, void** obj) override;
  std::int32_t _AddRef() override { return -1; }
  std::int32_t _Release() override { return -1; }

  // Ownership. Components(i) raises EListError "List index out of bounds (i)".
  TComponent* Owner() const noexcept { return FOwner; }
  int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const;
  // Position in the owner's list (-1 without owner); setting it moves the component.
  int ComponentIndex() const noexcept;
  void SetComponentIndex(int index);
  // Takes component over from its current owner (if any): validates its name against this
  // owner's, appends it, propagates csDesigning, then Notification(component, opInsert).
  void InsertComponent(TComponent* component);
  // Notification(component, opRemove), then drops it from the list; it then has no owner.
  void RemoveComponent(TComponent* component);
  // The owned component of that name (case-insensitive), or nullptr; "" finds nothing.
  TComponent* FindComponent(std::string_view name) const;
  // Frees every owned component, last first, without telling the others.
  void DestroyComponents();

  // The name: empty, or a valid identifier unique (case-insensitively) among the owner's
  // components. Raises EComponentError "''x'' is not a valid component name" or
  // "A component named X already exists".
  const std::string& Name() const noexcept { return FName; }
  virtual void SetName(const std::string& name);
  std::intptr_t Tag() const noexcept { return FTag; }
  void SetTag(std::intptr_t tag) noexcept { FTag = tag; }

  TComponentState ComponentState() const noexcept { return FComponentState; }
  TComponentStyle ComponentStyle() const noexcept { return FComponentStyle; }
  // Adds or removes csSubComponent: a subcomponent streams nested in the component that
  // publishes it, not as a child of its own.
  void SetSubComponent(bool value) noexcept;

  // Asks for Notification(this, opRemove) on component when this one is freed, and the other
  // way round: the link is mutual, dropped when either side is freed or by
  // RemoveFreeNotification. Sets csFreeNotification on both.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Told of insertion and removal of component (into or from this one's owner or this one, or a
  // free-notification link). Forwards to every owned component and drops a free-notification
  // link to a removed component; overrides call the inherited one.
  virtual void Notification(TComponent* component, TOperation operation);
  // Checks a rename of one of this component's components (component may be nil for a
  // component without owner). Raises EComponentError for a duplicate.
  virtual void ValidateRename(TComponent* component, const std::string& curName,
                              const std::string& newName);

  // Streaming hooks (the bodies of ReadState, WriteState and DefineProperties live with the
  // filers). Loaded runs once after the whole root is read and clears csLoading.
  virtual void Loaded();
  virtual void ReadState(TReader* reader);
  virtual void WriteState(TWriter* writer);
  void DefineProperties(TFiler* filer) override;  // the designer position Left / Top
  // The children this component streams nested in its entry; nothing here.
  virtual void GetChildren(const TGetChildProc& proc, TComponent* root);
  // Owner for children read inside this entry (nil: the root) and their parent (this).
  virtual TComponent* GetChildOwner();
  virtual TComponent* GetChildParent();
  // A component with a parent of its own streams under that parent; none here.
  virtual bool HasParent() const;
  virtual TComponent* GetParentComponent() const;
  virtual void SetParentComponent(TComponent* parent);
  virtual void SetChildOrder(TComponent* child, int order);

  // Marks this component and all it owns csDestroying (once).
  void Destroying();
  // csUpdating while an ancestor change is applied.
  virtual void Updating();
  virtual void Updated();
  // Designer state of this component and (setChildren) all it owns.
  void SetDesigning(bool value, bool setChildren = true);
  void SetInline(bool value);
  void SetAncestor(bool value);  // also on all owned
  void SetDesignInstance(bool value);
  // Other state flags, for the filers (csLoading, csReading, csWriting, csFixups).
  void IncludeState(TComponentStateFlag flag) noexcept {
    FComponentState += flag;
    if (flag == csFreeNotification) UpdateQuiet();
  }
  void ExcludeState(TComponentStateFlag flag) noexcept {
    FComponentState -= flag;
    if (flag == csFreeNotification) UpdateQuiet();
  }
  // The designer position, Left in the low and Top in the high 16 bits.
  std::int32_t DesignInfo() const noexcept { return FDesignInfo; }
  void SetDesignInfo(std::int32_t value) noexcept { FDesignInfo = value; }

  TPersistent* GetOwner() override;
  // The name.
  std::string GetNamePath() override;

 protected:
  // Sets the name without checks (after they passed).
  virtual void ChangeName(const std::string& newName);

 private:
  class TNameIndex;
  void UnlinkFreeNotifies();
  void RemoveFreeLink(TComponent* other) noexcept;
  // Appends component to FComponents (and the name index); on failure nothing has changed.
  void AddOwned(TComponent* component);
  // Drops component from FComponents and the name index; it keeps its FOwner.
  void DropOwned(TComponent* component) noexcept;
  void SetOwnerField(TComponent* owner) noexcept;
  void UpdateQuiet() noexcept;
  int LoudBelow(std::size_t end) const noexcept;

  TComponent* FOwner = nullptr;
  std::string FName;
  std::intptr_t FTag = 0;
  std::vector<TComponent*> FComponents;
  // Owned components by name, made once an owner holds more than a few; below that FindComponent
  // walks the list.
  std::unique_ptr<TNameIndex> FNameIndex;
  std::vector<TComponent*> FFreeNotifies;
  TComponentState FComponentState;
  TComponentStyle FComponentStyle{csInheritable};
  std::int32_t FDesignInfo = 0;
  // Owned components that are not quiet. A component is quiet when a Notification sent to it
  // could do nothing: its class keeps TComponent's Notification, it has no free-notification link
  // (nor the flag), and it owns no component that is not quiet. The forwarding loop skips quiet
  // components and stops once no component that is not quiet is left below, so an owner of
  // many plain components tells a new one's arrival in constant time.
  int FLoudCount = 0;
  // Changes whenever FComponents or the quietness of one of them changes.
  std::uint32_t FOwnedStamp = 0;
  bool FPlainClass = false;  // the class keeps TComponent's Notification (set after construction)
  bool FQuiet = false;       // counted in FOwner->FLoudCount when false
};

// ---------------------------------------------------------------------------------------------
// Class registry: classes that streaming makes by name. Thread-safe.

// Registers cls (and nothing else); again for the same class does nothing; another class of the
// same name raises EFilerError "A class named X already exists".
void RegisterClass(TClassRef cls);
void RegisterClasses(std::initializer_list<TClassRef> classes);
// Registers cls under another name as well.
void RegisterClassAlias(TClassRef cls, std::string_view alias);
void UnRegisterClass(TClassRef cls);
void UnRegisterClasses(std::initializer_list<TClassRef> classes);
// A snapshot of the registered classes (each once, whatever its names), in no particular order.
std::vector<TClassRef> RegisteredClasses();
// The registered class of that name (case-insensitive): nullptr, or EClassNotFound
// "Class X not found".
TClassRef GetClass(std::string_view name);
TClassRef FindClass(std::string_view name);

// Roots that component references of other roots (`Root.Name`) resolve against: finders are
// asked in registration order. Thread-safe.
using TFindGlobalComponent = TComponent* (*)(std::string_view name);
void RegisterFindGlobalComponentProc(TFindGlobalComponent proc);
void UnregisterFindGlobalComponentProc(TFindGlobalComponent proc);
TComponent* FindGlobalComponent(std::string_view name);

namespace internal {
// Identifier rule of component names: ASCII letter or '_', then letters, digits, '_'.
bool IsValidComponentName(std::string_view name) noexcept;
bool SameName(std::string_view a, std::string_view b) noexcept;
// Drops every record the framework keeps of the classes gone answers true for: their class
// registrations, cached property lists, registered handlers and form resources. For a library that has been
// unloaded (a design-time package and what it brought): gone judges by address alone.
void ForgetUnloadedClasses(const std::function<bool(TClassRef)>& gone);
}  // namespace internal

}  // namespace qx
