// Nested components: child position, moving between parents, streaming hooks and destruction
// order.
#include "Threads/QxNestedCtrls.h"

#include "Platform/Lists.h"
#include "Platform/Streaming.h"

using namespace qx::win;

namespace qx {

// ---------------------------------------------------------------------------------------------
// Children

TQxCustomChild::TQxCustomChild(TComponent* AOwner) : TComponent(AOwner) {}

TQxCustomChild::~TQxCustomChild() {
  // Normally BeforeDestruction has left the parent; this covers a child whose construction
  // failed half-way.
  if (FParent) {
    FParent->FChildren->Remove(this);
    FParent = nullptr;
  }
}

void TQxCustomChild::BeforeDestruction() {
  Destroying();
  // Before the component's own teardown, and through the virtual RemoveChild, so that a locking
  // parent takes its lock.
  if (FParent) FParent->RemoveChild(this);
  inherited::BeforeDestruction();
}

int TQxCustomChild::GetIndex() const {
  return FParent ? FParent->FChildren->IndexOf(this) : -1;
}

void TQxCustomChild::SetIndex(int Value) {
  if (FParent) FParent->MoveChild(this, Value);
}

void TQxCustomChild::SetParent(TQxCustomParent* Value) {
  if (Value == FParent) return;
  if (FParent) FParent->RemoveChild(this);
  if (Value) Value->AddChild(this);
}

void TQxCustomChild::Change() {
  if (Assigned(FOnChange)) FOnChange(this);
}

void TQxCustomChild::ReadState(TReader* Reader) {
  inherited::ReadState(Reader);
  if (auto* parent = dynamic_cast<TQxCustomParent*>(Reader->Parent())) SetParent(parent);
}

void TQxCustomChild::Notification(TComponent* AComponent, TOperation Operation) {
  inherited::Notification(AComponent, Operation);
}

void TQxCustomChild::SetParentComponent(TComponent* Value) {
  if (ComponentState().Contains(csLoading)) return;
  if (auto* parent = dynamic_cast<TQxCustomParent*>(Value)) SetParent(parent);
}

TComponent* TQxCustomChild::GetParentComponent() const {
  return FParent ? FParent : inherited::GetParentComponent();
}

bool TQxCustomChild::HasParent() const { return FParent ? true : inherited::HasParent(); }

// ---------------------------------------------------------------------------------------------
// Parents

TQxCustomParent::TQxCustomParent(TComponent* AOwner) : TComponent(AOwner) {
  FChildren = New<TList>();
}

TQxCustomParent::~TQxCustomParent() {
  // A parent whose construction failed still lets go of children it had taken.
  if (FChildren)
    for (int i = 0; i < FChildren->Count(); ++i)
      static_cast<TQxCustomChild*>(FChildren->Items(i))->FParent = nullptr;
  FreeAndNil(FChildren);
}

void TQxCustomParent::BeforeDestruction() {
  Destroying();
  // The children go first, while the parent still stands whole: they are owned by the form and
  // would otherwise outlive it.
  DestroyChildren();
  inherited::BeforeDestruction();
}

void TQxCustomParent::DestroyChildren() {
  while (FChildren->Count() > 0) {
    const int count = FChildren->Count();
    static_cast<TQxCustomChild*>(FChildren->Last())->Free();
    // A child whose BeforeDestruction did not reach RemoveChild must not be freed twice.
    if (FChildren->Count() == count) FChildren->Delete(count - 1);
  }
}

TComponent* TQxCustomParent::GetChild(int Index) const {
  return static_cast<TQxCustomChild*>(FChildren->Items(Index));
}

int TQxCustomParent::GetChildCount() const { return FChildren->Count(); }

void TQxCustomParent::SetChild(int, TComponent*) {
  throw Exception("Child[I] := xxx semantics not supported");
}

void TQxCustomParent::AddChild(TQxCustomChild* Child) {
  FChildren->Add(Child);
  Child->FParent = this;
  Child->FreeNotification(this);
}

void TQxCustomParent::RemoveChild(TQxCustomChild* Child) {
  if (FChildren->Remove(Child) >= 0) Child->FParent = nullptr;
}

void TQxCustomParent::MoveChild(TQxCustomChild* Child, int Index) {
  const int cur = FChildren->IndexOf(Child);
  if (cur == -1) return;
  if (Index < 0) Index = 0;
  const int count = FChildren->Count();
  if (Index >= count) Index = count - 1;
  if (Index != cur) FChildren->Move(cur, Index);
}

void TQxCustomParent::Change() {
  if (Assigned(FOnChange)) FOnChange(this);
  for (int i = 0; i < FChildren->Count(); ++i) static_cast<TQxCustomChild*>(FChildren->Items(i))->Change();
  if (ComponentState().Contains(csDesigning))
    if (auto* form = dynamic_cast<TForm*>(Owner()); form && form->Designer())
      form->Designer()->Modified();
}

void TQxCustomParent::GetChildren(const TGetChildProc& Proc, TComponent* Root) {
  for (int i = 0; i < FChildren->Count(); ++i) {
    auto* child = static_cast<TQxCustomChild*>(FChildren->Items(i));
    if (child->Owner() == Root) Proc(child);
  }
}

void TQxCustomParent::SetChildOrder(TComponent* Child, int Order) {
  auto* child = dynamic_cast<TQxCustomChild*>(Child);
  if (child && FChildren->IndexOf(child) >= 0) child->SetIndex(Order);
}

void TQxCustomParent::Notification(TComponent* AComponent, TOperation Operation) {
  inherited::Notification(AComponent, Operation);
  if (Operation == opRemove)
    if (auto* child = dynamic_cast<TQxCustomChild*>(AComponent)) RemoveChild(child);
}

}  // namespace qx
