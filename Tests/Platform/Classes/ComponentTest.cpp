// Components: names, ownership, the ending protocol, notifications, state and the class registry.
#include "Platform/Components.h"
#include "Platform/Forms.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <thread>
#include <vector>

using namespace qx;

namespace {

// Records what it is told in a shared trace: "<who>:<ins|rem>:<about>" and "<who>:free".
class TTraced : public TComponent {
  QX_CLASS(TTraced, TComponent)
 public:
  TTraced(TComponent* owner, std::string* trace, const std::string& name = "")
      : TComponent(owner), FTrace(trace) {
    // The base constructor has already inserted the component by now, so its owner heard of it
    // without a name. That is why insertions trace as "B:ins:(partial)", with nothing between the
    // last colon and the mark.
    SetName(name);
  }
  // The metaclass creates a component from an owner alone, as the ownership test does. With a null
  // trace, Log writes nothing.
  explicit TTraced(TComponent* owner) : TTraced(owner, nullptr) {}
  // The name belongs to the base class, whose destructor runs after this body, so it can still be
  // read here.
  ~TTraced() override { Log(Name() + ":free"); }
  void Notification(TComponent* c, TOperation op) override {
    // The inherited call forwards to owned components before this one logs itself, so children
    // appear ahead of their owner: "A1" before "A", and "Form" last.
    inherited::Notification(c, op);
    // While the TComponent constructor runs, the object's dynamic type is still TComponent. The
    // class test then fails and the entry is marked "(partial)".
    Log(Name() + (op == opInsert ? ":ins:" : ":rem:") + c->Name() +
        (Is<TTraced>(c) ? "" : "(partial)"));
  }
  void Log(const std::string& s) {
    if (FTrace) *FTrace += (FTrace->empty() ? "" : " ") + s;
  }
  std::string* FTrace;
};

TEST(ComponentNames, RulesTable) {
  struct Row {
    const char* name;
    const char* error;  // nullptr: accepted
  } rows[] = {
      {"", nullptr},
      {"Button1", nullptr},
      {"_x9", nullptr},
      {"1abc", "''1abc'' is not a valid component name"},
      {"a b", "''a b'' is not a valid component name"},
      {"a.b", "''a.b'' is not a valid component name"},
      {"Taken", "A component named Taken already exists"},
      {"TAKEN", "A component named TAKEN already exists"},
  };
  TComponent* owner = New<TComponent>(nullptr);
  New<TComponent>(owner)->SetName("Taken");
  for (const Row& r : rows) {
    TComponent* c = New<TComponent>(owner);
    // Each row frees its component at the end, so "Before" is available again for the next one
    // under the same owner.
    c->SetName("Before");
    try {
      c->SetName(r.name);
      EXPECT_EQ(r.error, nullptr) << r.name;
      EXPECT_EQ(c->Name(), r.name);
    } catch (const EComponentError& e) {
      // This has to stop the test when no error was expected, because the next line would
      // otherwise compare a message with a null pointer.
      ASSERT_NE(r.error, nullptr) << r.name;
      EXPECT_EQ(e.Message(), r.error);
      EXPECT_EQ(c->Name(), "Before") << "a refused name leaves the old one";
    }
    c->Free();
  }
  // Renaming to another casing of its own name, and equal names under different owners.
  TComponent* taken = owner->FindComponent("taken");
  ASSERT_NE(taken, nullptr);
  // The only component with this name is the one being renamed, so a change of casing is not a
  // duplicate.
  taken->SetName("TAKEN");
  EXPECT_EQ(taken->Name(), "TAKEN");
  TComponent* other = New<TComponent>(nullptr);
  New<TComponent>(other)->SetName("Taken");
  // Taking a component over checks its name against the new owner's.
  TComponent* stray = New<TComponent>(other);
  stray->SetName("Stray");
  TComponent* dup = other->FindComponent("Taken");
  // The clash is with "TAKEN", so names are compared without regard to case here too. The refusal
  // must come before the move: `dup` still has its old owner afterwards.
  EXPECT_THROW(owner->InsertComponent(dup), EComponentError);
  EXPECT_EQ(dup->Owner(), other);
  owner->InsertComponent(stray);
  EXPECT_EQ(stray->Owner(), owner);
  // `other` held "Taken" and "Stray"; only the refused one is left.
  EXPECT_EQ(other->ComponentCount(), 1);
  EXPECT_EQ(owner->FindComponent(""), nullptr);
  other->Free();
  owner->Free();
}

TEST(ComponentOwnership, ListIndexAndMetaclass) {
  TComponent* owner = New<TComponent>(nullptr);
  TClassRef cls = TTraced::StaticClass();
  auto* a = static_cast<TComponent*>(cls->Create(owner));
  auto* b = New<TTraced>(owner);
  auto* c = New<TTraced>(owner);
  ASSERT_TRUE(Is<TTraced>(a));
  EXPECT_EQ(a->Owner(), owner);
  EXPECT_EQ(owner->ComponentCount(), 3);
  EXPECT_EQ(c->ComponentIndex(), 2);
  // The list goes from {a, b, c} to {c, a, b}, which leaves `b` at index 2.
  c->SetComponentIndex(0);
  EXPECT_EQ(owner->Components(0), c);
  EXPECT_EQ(owner->Components(1), a);
  EXPECT_EQ(b->ComponentIndex(), 2);
  try {
    owner->Components(3);
    ADD_FAILURE();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (3)");
  }
  // Counting is a no-op for components.
  EXPECT_EQ(a->_AddRef(), -1);
  EXPECT_EQ(a->_Release(), -1);
  // The smart pointer takes and drops a reference. As counting does nothing for components, Reset
  // must leave `a` alive, and the GetOwner call after it depends on that.
  IInterfacePtr i = Supports<IInterface>(static_cast<IInterface*>(a));
  EXPECT_TRUE(i);
  i.Reset();
  EXPECT_EQ(a->GetOwner(), owner);
  owner->Free();
}

TEST(ComponentDestruction, OrderAndNotifications) {
  std::string trace;
  auto* form = New<TTraced>(nullptr, &trace, "Form");
  auto* a = New<TTraced>(form, &trace, "A");
  New<TTraced>(a, &trace, "A1");
  New<TTraced>(form, &trace, "B");
  // Insertion is told while the newcomer is still being constructed (it cannot hear it itself
  // yet); the owner forwards to everything it owns, last first, and on down.
  trace.clear();
  auto* c = New<TTraced>(form, &trace, "C");
  EXPECT_EQ(trace, "B:ins:(partial) A1:ins:(partial) A:ins:(partial) Form:ins:(partial)");
  // An explicit free tells the owner and everything it owns, while the object is still whole.
  trace.clear();
  c->Free();
  // The component hears of its own removal first and logs its destruction last, so listeners can
  // still read its name and class in between.
  EXPECT_EQ(trace, "C:rem:C B:rem:C A1:rem:C A:rem:C Form:rem:C C:free");
  // Freeing the owner frees its components last first; they do not tell each other.
  trace.clear();
  // "A1:free" comes before "A:free", so owned components are gone before the owner's own
  // destructor body runs.
  form->Free();
  EXPECT_EQ(trace, "B:free A1:free A:free Form:free");
}

struct TProbe : TComponent {
  QX_CLASS(TProbe, TComponent)
 public:
  using TComponent::TComponent;
  // Stays null for probes that are only looked at; those record nothing when they are destroyed.
  std::vector<bool>* Seen = nullptr;
  TComponent* Other = nullptr;
  ~TProbe() override {
    // Reads the state of another component during destruction, so `Other` must outlive this one.
    // The test ensures it by picking an earlier sibling, since owners free last to first.
    if (Seen) Seen->push_back(Other->ComponentState().Contains(csDestroying));
  }
};

TEST(ComponentDestruction, DestroyingMarksEverythingOwnedFirst) {
  std::vector<bool> seen;
  TComponent* owner = New<TComponent>(nullptr);
  auto* first = New<TProbe>(owner);
  auto* last = New<TProbe>(owner);
  last->Seen = &seen;
  last->Other = first;  // freed after `last`: already marked when `last` goes
  owner->Free();
  // Exactly one entry is expected, because only `last` has been given a place to record.
  EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST(ComponentFreeNotification, EitherSideFirst) {
  // The link is held on both sides, so whichever end goes first must remove it from the survivor.
  // Both orders are run with fresh objects.
  for (bool clientFirst : {false, true}) {
    std::string trace;
    auto* rootA = New<TTraced>(nullptr, &trace, "RootA");
    auto* rootB = New<TTraced>(nullptr, &trace, "RootB");
    auto* server = New<TTraced>(rootA, &trace, "Server");
    auto* client = New<TTraced>(rootB, &trace, "Client");
    server->FreeNotification(client);
    server->FreeNotification(client);  // once is enough
    EXPECT_TRUE(server->ComponentState().Contains(csFreeNotification));
    EXPECT_TRUE(client->ComponentState().Contains(csFreeNotification));
    trace.clear();
    if (clientFirst) {
      rootB->Free();  // the client goes implicitly, with its owner
      // The server is told although it is not in the client's owner tree, and before the client's
      // destructor logs. A repeated FreeNotification does not produce a second entry.
      EXPECT_EQ(trace, "Server:rem:Client Client:free RootB:free");
      EXPECT_FALSE(server->ComponentState().Contains(csFreeNotification));
      rootA->Free();  // must not touch the freed client
    } else {
      rootA->Free();
      EXPECT_EQ(trace, "Client:rem:Server Server:free RootA:free");
      EXPECT_FALSE(client->ComponentState().Contains(csFreeNotification));
      rootB->Free();
    }
  }
  // RemoveFreeNotification undoes the link on both sides.
  std::string trace;
  auto* x = New<TTraced>(nullptr, &trace, "X");
  auto* y = New<TTraced>(nullptr, &trace, "Y");
  y->FreeNotification(x);
  // The link was made from `y` and is undone from `x`, so either end may remove it.
  x->RemoveFreeNotification(y);
  trace.clear();
  y->Free();
  // `x` would have logged "X:rem:Y" here if its side of the link were still in place.
  EXPECT_EQ(trace, "Y:free");
  x->Free();
}

struct TRude : TComponent {
  QX_CLASS(TRude, TComponent)
 public:
  using TComponent::TComponent;
  int Told = 0;
  // Leaves out the inherited call on purpose, so whatever the base class does on a removal does
  // not happen for this listener. The link must be dropped without its help.
  void Notification(TComponent*, TOperation) override { ++Told; }
};

TEST(ComponentFreeNotification, NotificationWithoutInheritedLeavesNoDanglingLink) {
  auto* rude = New<TRude>(nullptr);
  auto* other = New<TComponent>(nullptr);
  other->FreeNotification(rude);
  other->Free();
  EXPECT_EQ(rude->Told, 1);
  rude->Free();  // ASan: no access to `other`
}

struct TFails : TComponent {
  QX_CLASS(TFails, TComponent)
 public:
  TFails(TComponent* owner, TComponent* peer) : TComponent(owner) {
    peer->FreeNotification(this);
    New<TComponent>(this);  // owned, must be freed too
    // The destructor of TFails does not run after this, but that of the fully built TComponent
    // base does. Leaving the owner, dropping the link to `peer` and freeing the owned child
    // therefore all rest on the base.
    throw EComponentError("no");
  }
};

TEST(ComponentFreeNotification, ConstructorThatRaisesLeavesOwnerClean) {
  TComponent* owner = New<TComponent>(nullptr);
  TComponent* peer = New<TComponent>(nullptr);
  EXPECT_THROW(New<TFails>(owner, peer), EComponentError);
  // A leftover entry would point to released memory and be followed when `owner` is freed.
  EXPECT_EQ(owner->ComponentCount(), 0);
  EXPECT_FALSE(peer->ComponentState().Contains(csFreeNotification));
  peer->Free();
  owner->Free();
}

TEST(ComponentState, FlagsStylesAndDesigning) {
  // Pins the ordinals of the flags: a new flag put in the middle would shift the ones after it and
  // fail here.
  EXPECT_EQ(static_cast<int>(csLoading), 0);
  EXPECT_EQ(static_cast<int>(csFreeNotification), 8);
  EXPECT_EQ(static_cast<int>(csDesignInstance), 10);
  EXPECT_EQ(GetEnumName(TypeInfo<TComponentStateFlag>(), 7), "csFixups");

  TComponent* root = New<TComponent>(nullptr);
  TComponent* a = New<TComponent>(root);
  TComponent* a1 = New<TComponent>(a);
  EXPECT_EQ(a->ComponentStyle(), TComponentStyle{csInheritable});
  a->SetSubComponent(true);
  EXPECT_TRUE(a->ComponentStyle().Contains(csSubComponent));
  a->SetSubComponent(false);
  EXPECT_FALSE(a->ComponentStyle().Contains(csSubComponent));

  // Without a second argument the flag goes down the whole tree, here to the grandchild `a1`. With
  // false as the second argument, as below, only the root changes.
  root->SetDesigning(true);
  EXPECT_TRUE(a1->ComponentState().Contains(csDesigning));
  TComponent* late = New<TComponent>(root);  // joins a designed root
  EXPECT_TRUE(late->ComponentState().Contains(csDesigning));
  root->SetDesigning(false, false);
  EXPECT_FALSE(root->ComponentState().Contains(csDesigning));
  EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
  root->SetAncestor(true);
  EXPECT_TRUE(a1->ComponentState().Contains(csAncestor));

  // Set by hand, as nothing is being loaded here; Loaded is expected to clear it.
  a->IncludeState(csLoading);
  a->Loaded();
  EXPECT_FALSE(a->ComponentState().Contains(csLoading));
  a->Updating();
  EXPECT_TRUE(a->ComponentState().Contains(csUpdating));
  a->Updated();
  EXPECT_FALSE(a->ComponentState().Contains(csUpdating));
  EXPECT_EQ(a->GetChildParent(), a);
  EXPECT_EQ(a->GetChildOwner(), nullptr);
  EXPECT_FALSE(a->HasParent());
  root->Free();
}

class TAssignable : public TPersistent {
  QX_CLASS(TAssignable, TPersistent)
 public:
  int Value = 0;
  void Assign(TPersistent* source) override {
    if (auto* s = dynamic_cast<TAssignable*>(source)) {
      Value = s->Value;
      return;
    }
    // A null or foreign source ends up here, and the inherited Assign raises EConvertError naming
    // first the source's class and then the destination's.
    inherited::Assign(source);
  }
};

TEST(PersistentAssign, CopiesKnownSourcesAndRaisesOtherwise) {
  TAssignable* a = New<TAssignable>();
  TAssignable* b = New<TAssignable>();
  b->Value = 7;
  a->Assign(b);
  EXPECT_EQ(a->Value, 7);
  TComponent* c = New<TComponent>(nullptr);
  struct Row {
    TPersistent* dest;
    TPersistent* source;
    const char* message;
  } rows[] = {{a, nullptr, "Cannot assign a nil to a TAssignable"},
              {a, c, "Cannot assign a TComponent to a TAssignable"},
              {c, a, "Cannot assign a TAssignable to a TComponent"}};
  for (const Row& r : rows) {
    try {
      r.dest->Assign(r.source);
      ADD_FAILURE() << r.message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), r.message);
    }
  }
  c->Free();
  a->Free();
  b->Free();
}

struct TOther : TComponent {
  QX_CLASS(TTraced, TComponent)  // the same name as another class
 public:
  using TComponent::TComponent;
};

TEST(ClassRegistry, FindRegisterUnregister) {
  // Registering the same class twice is accepted; only a different class under a name already
  // taken is refused, as with TOther below.
  RegisterClasses({TTraced::StaticClass(), TTraced::StaticClass()});
  EXPECT_EQ(FindClass("ttraced"), TTraced::StaticClass());
  // GetClass answers null for an unknown name, where FindClass raises.
  EXPECT_EQ(GetClass("TNoSuch"), nullptr);
  try {
    FindClass("TNoSuch");
    ADD_FAILURE();
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message(), "Class TNoSuch not found");
  }
  EXPECT_THROW(RegisterClass(TOther::StaticClass()), EFilerError);
  // The registry is shared by the whole process, so the class is taken out again before other
  // tests run.
  UnRegisterClass(TTraced::StaticClass());
  EXPECT_EQ(GetClass("TTraced"), nullptr);
}

struct TForgotten : TComponent {
  QX_CLASS(TForgotten, TComponent)
 public:
  using TComponent::TComponent;
  void Go(TObject*) {}
};

// A library's classes leave every table when the library has been unloaded (judged by address).
TEST(ClassRegistry, ForgettingTheClassesOfAnUnloadedLibrary) {
  const TClassRef cls = TForgotten::StaticClass();
  RegisterClass(cls);
  RegisterMethod(cls, "Go", &TForgotten::Go);
  RegisterFormResource(cls, "object F: TForgotten\nend\n");
  // Asking for the list here builds it before the class is forgotten, so the last check can
  // compare a rebuilt list with this count.
  const std::size_t props = GetPropList(cls).size();
  const auto all = RegisteredClasses();
  EXPECT_NE(std::find(all.begin(), all.end(), cls), all.end());
  // The predicate stands in for the address check and picks out this one class, so no library has
  // to be unloaded and other registered classes stay.
  internal::ForgetUnloadedClasses([cls](TClassRef c) { return c == cls; });
  EXPECT_EQ(GetClass("TForgotten"), nullptr);
  EXPECT_TRUE(PublishedMethodNames(cls).empty());
  std::string form;
  EXPECT_FALSE(FindFormResource(cls, form));
  EXPECT_EQ(GetPropList(cls).size(), props);  // built afresh on demand
}

struct TA : TComponent { QX_CLASS(TA, TComponent) public: using TComponent::TComponent; };

struct TB : TComponent { QX_CLASS(TB, TComponent) public: using TComponent::TComponent; };

TEST(ClassRegistry, ConcurrentUse) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Threads 1 and 3 share TA while 0 and 2 share TB, so the same class is registered at the
      // same time from two threads, next to another class.
      TClassRef mine = t % 2 ? TA::StaticClass() : TB::StaticClass();
      for (int i = 0; i < 500; ++i) {
        RegisterClass(mine);
        TClassRef found = GetClass(mine->ClassName());
        EXPECT_TRUE(found == nullptr || found == mine);
      }
    });
  // All threads must have finished before the registry is checked and the classes are removed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(FindClass("TA"), TA::StaticClass());
  UnRegisterClasses({TA::StaticClass(), TB::StaticClass()});
}

// The finder is passed as a plain function pointer and cannot capture anything, so the root it may
// answer with is kept in a global.
TComponent* g_globalRoot = nullptr;
TComponent* FindTestRoot(std::string_view name) {
  return g_globalRoot && qx::internal::SameName(g_globalRoot->Name(), name) ? g_globalRoot : nullptr;
}

TEST(ClassRegistry, GlobalComponentFinders) {
  g_globalRoot = New<TComponent>(nullptr);
  g_globalRoot->SetName("DataMod1");
  // Creating and naming a root does not make it globally known; a registered finder has to answer
  // for it.
  EXPECT_EQ(FindGlobalComponent("DataMod1"), nullptr);
  RegisterFindGlobalComponentProc(&FindTestRoot);
  EXPECT_EQ(FindGlobalComponent("datamod1"), g_globalRoot);
  // The finder is withdrawn before the root is freed, so no later look-up can reach it through
  // this function.
  UnregisterFindGlobalComponentProc(&FindTestRoot);
  EXPECT_EQ(FindGlobalComponent("DataMod1"), nullptr);
  FreeAndNil(g_globalRoot);
}

}  // namespace
