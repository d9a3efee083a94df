// Nested components: child position, moving between parents, destruction order, the streaming
// hooks and change notification.
#include "Platform/Classes.h"
#include "Platform/Forms.h"
#include "Platform/Streaming.h"
#include "Platform/Streams.h"
#include "Threads/QxNestedCtrls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

// The shared log of these tests: destruction adds "~name " and change events add "name ". Tests
// that compare it clear it just before the step they examine.
std::string g_Trace;

class TTraceChild : public TQxCustomChild {
  QX_CLASS(TTraceChild, TQxCustomChild)
 public:
  using TQxCustomChild::TQxCustomChild;
  // Logged before the inherited call, while the component still has its name.
  void BeforeDestruction() override {
    g_Trace += "~" + Name() + " ";
    inherited::BeforeDestruction();
  }
  void Tell(TObject* Sender) { g_Trace += static_cast<TComponent*>(Sender)->Name() + " "; }
};

class TTraceParent : public TQxCustomParent {
  QX_CLASS(TTraceParent, TQxCustomParent)
 public:
  using TQxCustomParent::TQxCustomParent;
  // Logging first puts a parent's name ahead of those of the children it destroys, which gives "~A
  // ~c3 ~c2 ~c1 ".
  void BeforeDestruction() override {
    g_Trace += "~" + Name() + " ";
    inherited::BeforeDestruction();
  }
  void Tell(TObject* Sender) { g_Trace += static_cast<TComponent*>(Sender)->Name() + " "; }
};

// A root that streams the components it owns that have no parent of their own.
class TNestRoot : public TComponent {
  QX_CLASS(TNestRoot, TComponent)
 public:
  using TComponent::TComponent;
  void GetChildren(const TGetChildProc& Proc, TComponent* Root) override {
    // A and B pass; their children have a parent and are left to that parent's entry, although the
    // root owns them as well.
    for (int i = 0; i < ComponentCount(); ++i)
      if (!Components(i)->HasParent() && Components(i)->Owner() == Root) Proc(Components(i));
  }
};

// Counts the designer's Modified calls.
class TCountingDesigner : public TObject, public virtual IDesignerHook {
  QX_CLASS(TCountingDesigner, TObject)
 public:
  HRESULT QueryInterface(const TGUID&, void**) override { return E_NOINTERFACE; }
  // No reference counting: the hook's lifetime is that of the object itself, so a test can keep it
  // as a local variable.
  std::int32_t _AddRef() override { return -1; }
  std::int32_t _Release() override { return -1; }
  void Modified() override { ++Count; }
  void Notification(TPersistent*, TOperation) override {}
  TComponent* GetRoot() override { return nullptr; }
  std::string UniqueName(const std::string& baseName) override { return baseName + "1"; }
  int Count = 0;
};

class NestedCtrlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Trace.clear();
    // Reading a stream creates components by class name, so both classes must be registered. The
    // root's class isn't needed, as the root is read into an existing object.
    RegisterClasses({TTraceChild::StaticClass(), TTraceParent::StaticClass()});
    FRoot = New<TNestRoot>(nullptr);
    FRoot->SetName("Root");
    FA = Parent("A");
    FB = Parent("B");
  }
  // The root owns whatever the helpers make without another owner, so this frees it all. A test
  // that frees the root itself must put a new one in its place.
  void TearDown() override { FRoot->Free(); }

  TTraceParent* Parent(const char* name, TComponent* owner = nullptr) {
    auto* p = New<TTraceParent>(owner ? owner : FRoot);
    p->SetName(name);
    return p;
  }
  // Owner and parent are independent: the owner defaults to the root, and the parent may be null
  // for a child that stands in no list.
  TTraceChild* Child(const char* name, TQxCustomParent* parent, TComponent* owner = nullptr) {
    auto* c = New<TTraceChild>(owner ? owner : FRoot);
    c->SetName(name);
    c->SetParent(parent);
    return c;
  }
  // Joins the names in list order without a separator, so children a1 and a2 read "a1a2".
  static std::string Order(TQxCustomParent* p) {
    std::string r;
    for (int i = 0; i < p->GetChildCount(); ++i) r += p->GetChild(i)->Name();
    return r;
  }

  TNestRoot* FRoot = nullptr;
  TTraceParent* FA = nullptr;
  TTraceParent* FB = nullptr;
};

TEST_F(NestedCtrlsTest, IndexMovesClampToTheList) {
  struct TCase {
    const char* Child;
    int To;
    const char* Order;
  };
  const TCase cases[] = {
      {"x", 7, "yzx"},   // beyond the end: last
      {"x", -4, "xyz"},  // negative: first
      {"y", 1, "xyz"},   // its own position: nothing moves
      {"z", 0, "zxy"},
      {"x", 1, "yxz"},
  };
  for (const TCase& c : cases) {
    // Each case starts from a fresh x, y, z. Freeing the parent at the end takes the children with
    // it and frees their names for the next case under the same owner.
    auto* p = Parent("P");
    TTraceChild* kids[] = {Child("x", p), Child("y", p), Child("z", p)};
    TTraceChild* moved = nullptr;
    for (TTraceChild* k : kids)
      if (k->Name() == c.Child) moved = k;
    // The index is the position after the move: x to 1 in xyz leaves yz, then goes between them,
    // giving yxz.
    moved->SetIndex(c.To);
    EXPECT_EQ(Order(p), c.Order) << c.Child << " to " << c.To;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<TTraceChild*>(p->GetChild(i))->GetIndex(), i);
    p->Free();
  }
}

TEST_F(NestedCtrlsTest, ChildWithoutParentHasNoIndex) {
  TTraceChild* c = Child("c", nullptr);
  EXPECT_EQ(c->GetIndex(), -1);
  // Without a parent there is no list to move in, so the call changes nothing and the index stays
  // -1.
  c->SetIndex(3);
  EXPECT_EQ(c->GetIndex(), -1);
  EXPECT_FALSE(c->HasParent());
  EXPECT_EQ(c->GetParentComponent(), nullptr);
}

TEST_F(NestedCtrlsTest, ParentChanges) {
  TTraceChild* a1 = Child("a1", FA);
  TTraceChild* a2 = Child("a2", FA);
  Child("b1", FB);
  // The current parent again: no remove and re-add, the position stays.
  a1->SetParent(FA);
  EXPECT_EQ(Order(FA), "a1a2");
  // A new parent takes the child at the end of its list, hence b1a1.
  a1->SetParent(FB);
  EXPECT_EQ(Order(FA), "a2");
  EXPECT_EQ(Order(FB), "b1a1");
  EXPECT_EQ(a1->GetParentComponent(), FB);
  EXPECT_TRUE(a1->HasParent());
  // The designer's way: SetParentComponent, ignored for a component that is no parent.
  a2->SetParentComponent(FRoot);
  EXPECT_EQ(a2->Parent(), FA);
  a2->SetParentComponent(FB);
  EXPECT_EQ(Order(FB), "b1a1a2");
  // While loading, ReadState joins instead.
  a2->IncludeState(csLoading);
  a2->SetParentComponent(FA);
  a2->ExcludeState(csLoading);
  EXPECT_EQ(a2->Parent(), FB);
  a2->SetParent(nullptr);
  EXPECT_EQ(Order(FB), "b1a1");
  EXPECT_EQ(a2->GetIndex(), -1);
  // SetChildOrder moves children of its own and ignores others.
  FB->SetChildOrder(a1, 0);
  // By now a2 has no parent and FA never was a child of FB, so only the first call has an effect.
  FB->SetChildOrder(a2, 0);
  FB->SetChildOrder(FA, 0);
  EXPECT_EQ(Order(FB), "a1b1");
}

TEST_F(NestedCtrlsTest, DestructionOrder) {
  Child("c1", FA);
  Child("c2", FA);
  Child("c3", FA);
  TTraceChild* lone = Child("c4", FB);
  Child("c5", FB);
  // A child alone leaves its parent's list.
  lone->Free();
  EXPECT_EQ(Order(FB), "c5");
  // A parent destroys its children, last first, before itself goes.
  g_Trace.clear();
  FA->Free();
  EXPECT_EQ(g_Trace, "~A ~c3 ~c2 ~c1 ");
  // The destroyed children have left their owner's list too, so the root will not destroy them a
  // second time.
  EXPECT_EQ(FRoot->FindComponent("c1"), nullptr);
  // So does the owner's destruction, although the owner owns the children too.
  g_Trace.clear();
  FRoot->Free();
  // TearDown frees FRoot, so it must point to a live root again.
  FRoot = New<TNestRoot>(nullptr);
  // A, c1 to c3 and c4 were gone before. Of the two left, c5 goes before B, so B has no child to
  // destroy when its turn comes. The root itself writes no trace.
  EXPECT_EQ(g_Trace, "~c5 ~B ");
}

TEST_F(NestedCtrlsTest, ChildrenOfOtherRootsAreNotStreamed) {
  auto* other = New<TComponent>(nullptr);
  Child("mine", FA);
  // A child may stand in one component's list and belong to another owner. Streaming goes by the
  // owner, so only the root that owns it writes it.
  Child("theirs", FA, other);
  std::vector<std::string> seen;
  FA->GetChildren([&](TComponent* c) { seen.push_back(c->Name()); }, FRoot);
  EXPECT_EQ(seen, std::vector<std::string>{"mine"});
  seen.clear();
  FA->GetChildren([&](TComponent* c) { seen.push_back(c->Name()); }, FB);
  EXPECT_TRUE(seen.empty());
  // Destroying the other owner destroys its child, which must also leave the list of A; otherwise
  // A would keep a dangling pointer.
  other->Free();
  EXPECT_EQ(Order(FA), "mine");
}

TEST_F(NestedCtrlsTest, ChangeRunsParentThenChildrenInOrder) {
  TTraceChild* c1 = Child("c1", FA);
  TTraceChild* c2 = Child("c2", FA);
  FA->SetOnChange(TNotifyEvent(FA, &TTraceParent::Tell));
  c1->SetOnChange(TNotifyEvent(c1, &TTraceChild::Tell));
  c2->SetOnChange(TNotifyEvent(c2, &TTraceChild::Tell));
  // Makes list order differ from creation order, so the trace shows which of them Change follows.
  c2->SetIndex(0);
  g_Trace.clear();
  FA->Change();
  EXPECT_EQ(g_Trace, "A c2 c1 ");
}

TEST_F(NestedCtrlsTest, ChangeTellsTheDesignerOfTheOwningForm) {
  auto* form = New<TForm>(nullptr);
  TCountingDesigner designer;
  auto* p = Parent("P", form);
  // With no designer set, the call must simply pass.
  p->Change();
  form->SetDesigner(&designer);
  p->Change();  // not designing: no designer involved
  EXPECT_EQ(designer.Count, 0);
  // Both conditions hold only from here: a designer is set and the form is in design mode. The
  // parent finds the designer through the form that owns it.
  form->SetDesigning(true);
  p->Change();
  EXPECT_EQ(designer.Count, 1);
  // The designer is a local of this test, so the form lets go of it before being destroyed.
  form->SetDesigner(nullptr);
  form->Free();
}

TEST_F(NestedCtrlsTest, ChildSlotsAreReadOnly) {
  Child("c1", FA);
  // With one child only index 0 is valid; both the index just past the end and a negative one
  // raise the list error.
  EXPECT_THROW(FA->GetChild(1), EListError);
  EXPECT_THROW(FA->GetChild(-1), EListError);
  try {
    FA->SetChild(0, FB);
    // Reached only if SetChild did not throw.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Child[I] := xxx semantics not supported");
  }
  EXPECT_EQ(Order(FA), "c1");
}

TEST_F(NestedCtrlsTest, StreamOrderBecomesChildOrder) {
  Child("x", FA);
  Child("y", FA);
  TTraceChild* z = Child("z", FA);
  // Moves z to the front, so the stream has to give zxy and not the creation order xyz.
  z->SetIndex(0);
  Child("w", FB);
  TMemoryStream ms;
  ms.WriteComponent(FRoot);
  // Children are nested in their parent's entry, not written at root level.
  ms.SetPosition(0);
  // Conversion reads from the current position, which writing left at the end; hence the rewind
  // before it, and another before the components are read back.
  TStringStream text;
  ObjectBinaryToText(ms, text);
  EXPECT_NE(text.DataString().find("object A: TTraceParent\n    object z: TTraceChild"), std::string::npos)
      << text.DataString();

  auto* copy = New<TNestRoot>(nullptr);
  ms.SetPosition(0);
  ms.ReadComponent(copy);
  auto* a = static_cast<TTraceParent*>(copy->FindComponent("A"));
  auto* b = static_cast<TTraceParent*>(copy->FindComponent("B"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Order(a), "zxy");
  EXPECT_EQ(Order(b), "w");
  // Loaded children belong to the root being read, not to the parent they are nested in, just as
  // those made by Child do.
  EXPECT_EQ(static_cast<TTraceChild*>(a->GetChild(0))->Owner(), copy);
  copy->Free();
}

}  // namespace
