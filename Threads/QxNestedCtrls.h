// Nested components: a parent/child relation between non-visual components beside ownership.
//
// A parent (TQxCustomParent) keeps an ordered list of children (TQxCustomChild). Children are owned
// by the form or data module they sit on, as any component, but they belong to their parent: form
// streaming writes them nested in the parent's entry in child order, and destroying the parent
// destroys them first. A child is in at most one parent's list, at most once, and its Parent names
// exactly that parent.
//
// Everything here belongs to the main thread (or the designer); these classes take no locks. A
// descendant that lets other threads read its child list overrides AddChild, RemoveChild and
// MoveChild to lock around the inherited ones.
#pragma once

#include "Platform/Classes.h"
#include "Platform/Events.h"
#include "Platform/Forms.h"  // TNotifyEvent, TForm and its designer hook

#include <string>

namespace qx {

class TQxCustomParent;
class TList;

// A component that can belong to a parent.
class TQxCustomChild : public TComponent {
  QX_CLASS(TQxCustomChild, TComponent)
 public:
  explicit TQxCustomChild(TComponent* AOwner);
  ~TQxCustomChild() override;
  // Leaves the parent (through its virtual RemoveChild) before the component is taken apart.
  void BeforeDestruction() override;

  // The position in the parent's list, -1 without a parent.
  int GetIndex() const;
  // Moves the child within its parent (through the parent's MoveChild), clamping Value to
  // 0 .. count-1; nothing without a parent. Raises no change notification.
  void SetIndex(int Value);
  int Index() const { return GetIndex(); }

  TQxCustomParent* Parent() const noexcept { return FParent; }
  // Moves the child to Value (through the old parent's RemoveChild and the new one's AddChild), or
  // out of any parent with nullptr. Nothing when Value is the current parent.
  void SetParent(TQxCustomParent* Value);

  // Raises OnChange(this) when assigned.
  virtual void Change();
  const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
  void SetOnChange(const TNotifyEvent& Value) { FOnChange = Value; }

  // Reads the child's entry, then joins Reader's current parent when that is a TQxCustomParent:
  // the stream order becomes the child order.
  void ReadState(TReader* Reader) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Ignored while the child is loading (ReadState joins then) and for a Value that is no parent.
  void SetParentComponent(TComponent* Value) override;
  TComponent* GetParentComponent() const override;
  bool HasParent() const override;

 protected:
  TNotifyEvent FOnChange;

 private:
  friend class TQxCustomParent;
  TQxCustomParent* FParent = nullptr;
};

// A component that keeps an ordered list of children and destroys them before itself.
class TQxCustomParent : public TComponent {
  QX_CLASS(TQxCustomParent, TComponent)
 public:
  explicit TQxCustomParent(TComponent* AOwner);
  ~TQxCustomParent() override;
  // Destroys the children, last first, then takes the component apart.
  void BeforeDestruction() override;

  // The child at Index; EListError "List index out of bounds (n)" outside 0 .. count-1.
  TComponent* GetChild(int Index) const;
  int GetChildCount() const;
  // Always raises Exception "Child[I] := xxx semantics not supported": children move only through
  // SetParent, Index and SetChildOrder.
  [[noreturn]] void SetChild(int Index, TComponent* Value);

  // The class of child editors make for this parent; nullptr until set.
  TClassRef ChildClass() const noexcept { return FChildClass; }
  void SetChildClass(TClassRef Value) noexcept { FChildClass = Value; }

  // The only operations that change the list (apart from destruction). Overrides add checks and
  // locks and call the inherited ones. AddChild appends and links the child for free
  // notification; RemoveChild takes the child out and clears its Parent only if it was here.
  virtual void AddChild(TQxCustomChild* Child);
  // Raises OnChange(this), then every child's Change in child order, then tells the designer of
  // the owning form that the form was modified (only while designing).
  virtual void Change();
  virtual void RemoveChild(TQxCustomChild* Child);
  // Moves Child to Index (clamped to 0 .. count-1) when it is here and elsewhere; nothing otherwise.
  virtual void MoveChild(TQxCustomChild* Child, int Index);

  const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
  void SetOnChange(const TNotifyEvent& Value) { FOnChange = Value; }

  // The children owned by Root, in child order; children of other roots are skipped.
  void GetChildren(const TGetChildProc& Proc, TComponent* Root) override;
  // Moves Child to Order (clamped); ignored for a component that is not a child here.
  void SetChildOrder(TComponent* Child, int Order) override;
  // Drops a child that is being removed.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 protected:
  // Frees the children one by one, always the last, until none is left.
  void DestroyChildren();

  TList* FChildren = nullptr;
  TClassRef FChildClass = nullptr;
  TNotifyEvent FOnChange;

 private:
  friend class TQxCustomChild;
};

}  // namespace qx
