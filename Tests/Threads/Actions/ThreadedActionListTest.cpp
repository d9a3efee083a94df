// Threaded action lists and categories: defaults, naming and renaming, lookups, removal, shared
// and swept category pools, bad input, the "Categories" bytes and owner destruction.
#include "Platform/Streaming.h"
#include "Tests/Threads/Actions/ActionsTestSupport.h"

#include <thread>

using namespace qx;
using namespace qx::win;

using qx::test::PumpUntil;
using qx::test::SpinUntil;
using qx::test::TActionsTest;
using qx::test::TActionWork;

namespace {

// Records what a list and its actions look like when the owner's destruction reaches it.
class TProbe : public TComponent {
  QX_CLASS(TProbe, TComponent)
 public:
  using TComponent::TComponent;
  void BeforeDestruction() override {
    for (int i = 0; i < List->GetActionCount(); ++i) *Out += List->GetAction(i)->GetEnabled() ? "on " : "off ";
    *Out += List->GetEnabled() ? "list-on" : "list-off";
    *Out += Assigned(List->GetOnNotify()) ? " notify" : " silent";
    inherited::BeforeDestruction();
  }
  TQxThreadedActionList* List = nullptr;
  std::string* Out = nullptr;
};

class ThreadedActionListTest : public TActionsTest {
 protected:
  static std::string Names(TQxThreadedActionList* l) {
    std::string r;
    for (int i = 0; i < l->Categories()->Count(); ++i) {
      TQxCategory* c = l->Categories()->Items(i);
      r += "[" + c->GetDisplayName() + "|" + c->GetThreadPool()->Name() + "]";
    }
    return r;
  }
  template <class E>
  static std::string Raised(const std::function<void()>& f) {
    try {
      f();
    } catch (const E& e) {
      return e.Message();
    }
    return "nothing raised";
  }
};

TEST_F(ThreadedActionListTest, Defaults) {
  TQxThreadedActionList* l = List("L");
  EXPECT_EQ(Names(l), "[(No Category)|ThreadPool]");
  EXPECT_EQ(l->Categories()->Items(0)->GetName(), "");
  EXPECT_TRUE(l->GetEnabled());
  EXPECT_EQ(l->GetQueueDepth(), 10);
  EXPECT_EQ(l->GetQueueStrategy(), qsWait);
  l->SetVersion("9.9");
  EXPECT_EQ(l->GetVersion(), "1.1.2");
  EXPECT_EQ(l->GetActionClass(), TQxThreadedAction::StaticClass());
  EXPECT_EQ(l->Categories()->Items(0)->GetThreadPool()->Owner(), l);
}

TEST_F(ThreadedActionListTest, AddedCategoriesNameThemselves) {
  TQxThreadedActionList* l = List("L");
  for (int i = 0; i < 3; ++i) l->Categories()->Add();
  EXPECT_EQ(Names(l), "[(No Category)|ThreadPool][Category1|Category1ThreadPool]"
                      "[Category2|Category2ThreadPool][Category3|Category3ThreadPool]");
  l->Categories()->Delete(2);
  l->Categories()->Add();
  EXPECT_EQ(l->Categories()->Items(3)->GetName(), "Category2");
  EXPECT_EQ(l->Categories()->Items(3)->GetThreadPool()->Name(), "Category2ThreadPool");
}

TEST_F(ThreadedActionListTest, NamingAndLookup) {
  TQxThreadedActionList* l = List("L");
  TQxCategory* fast = l->Categories()->Add();
  fast->SetName("Fast");
  EXPECT_EQ(fast->GetThreadPool()->Name(), "FastThreadPool");
  EXPECT_EQ(l->GetCategory("fast"), fast);
  // Names are unique exactly: a second "Fast" is refused; a "fast" is taken, though its pool name
  // collides (component names ignore case) and the pool keeps its name; a lookup answers the
  // first match.
  TQxCategory* other = l->Categories()->Add();
  EXPECT_EQ(Raised<EQxThreadedActionCategoryAlreadyExists>([&] { other->SetName("Fast"); }),
            "Category [Fast] already exists");
  EXPECT_EQ(other->GetName(), "Category1");
  EXPECT_THROW(other->SetName("fast"), EComponentError);
  EXPECT_EQ(other->GetName(), "fast");
  EXPECT_EQ(other->GetThreadPool()->Name(), "Category1ThreadPool");
  EXPECT_EQ(l->GetCategory("FAST"), fast);
  EXPECT_EQ(Raised<EQxThreadedActionCategoryDoesNotExist>([&] { l->GetCategory("Slow"); }),
            "Category [Slow] does not exist");
  // The pool takes the letters, digits and underscores of the name.
  other->SetName("Very fast_2!");
  EXPECT_EQ(other->GetThreadPool()->Name(), "Veryfast_2ThreadPool");
  // A pool name that is no valid component name fails after the category's name has changed.
  EXPECT_THROW(other->SetName("2nd"), EComponentError);
  EXPECT_EQ(other->GetName(), "2nd");
  EXPECT_EQ(other->GetThreadPool()->Name(), "Veryfast_2ThreadPool");
  // So does one that another category's pool holds.
  EXPECT_THROW(other->SetName("Fa st"), EComponentError);
  EXPECT_EQ(other->GetThreadPool()->Name(), "Veryfast_2ThreadPool");
}

TEST_F(ThreadedActionListTest, ActionsJoinOnlyKnownCategories) {
  TQxThreadedActionList* l = List("L");
  l->Categories()->Add()->SetName("Fast");
  TQxThreadedAction* a = Action("A");
  a->SetCategory("Slow");  // outside a list: taken as it is
  EXPECT_THROW(a->SetParent(l), EQxThreadedActionCategoryDoesNotExist);
  EXPECT_EQ(l->GetActionCount(), 0);
  EXPECT_EQ(a->Parent(), nullptr);
  a->SetCategory("fast");
  a->SetParent(l);
  EXPECT_EQ(l->GetAction(0), a);
  EXPECT_EQ(Raised<EQxThreadedActionCategoryDoesNotExist>([&] { a->SetCategory("Slow"); }),
            "Category [Slow] does not exist");
  EXPECT_EQ(a->GetCategory(), "fast");
  a->SetCategory("FAST");  // letter case alone changes nothing
  EXPECT_EQ(a->GetCategory(), "fast");
  // Moving to another list arrives in its default category.
  TQxThreadedActionList* m = List("M");
  a->SetActionList(m);
  EXPECT_EQ(a->GetCategory(), "");
  EXPECT_EQ(a->GetActionList(), m);
  EXPECT_EQ(l->GetActionCount(), 0);
  // Index errors and the read-only action slots.
  EXPECT_THROW(m->GetAction(1), EListError);
  EXPECT_EQ(Raised<Exception>([&] { m->SetAction(0, a); }), "Child[I] := xxx semantics not supported");
  EXPECT_EQ(m->GetAction(0), a);
}

// A thread that reads the list under its read lock, as a scheduling pass does, never sees a move
// half done: every action exactly once. (The race detector build reports a move that takes no lock.)
TEST_F(ThreadedActionListTest, MovesWithinTheListHoldReadersOff) {
  TQxThreadedActionList* l = List("L");
  std::vector<TQxThreadedAction*> actions;
  for (const char* n : {"A", "B", "C", "D", "E", "F"}) actions.push_back(Action(n, l));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      l->Lock()->BeginRead();
      std::set<TComponent*> seen;
      for (int i = 0; i < l->GetActionCount(); ++i) seen.insert(l->GetAction(i));
      if (seen.size() != actions.size()) torn.fetch_add(1);
      l->Lock()->EndRead();
    }
  });
  for (int i = 0; i < 20000; ++i) actions[std::size_t(i) % actions.size()]->SetIndex(i % 5);
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(l->GetActionCount(), int(actions.size()));
}

TEST_F(ThreadedActionListTest, RenamedCategoryKeepsItsActions) {
  TQxThreadedActionList* l = List("L");
  TQxCategory* fast = l->Categories()->Add();
  fast->SetName("Fast");
  TQxThreadedAction* a = Action("A", l);
  a->SetCategory("Fast");
  a->SetCategoryThreadPool(true);
  EXPECT_EQ(a->GetThreadPool(), fast->GetThreadPool());
  fast->SetName("Quick");
  EXPECT_EQ(a->GetCategory(), "Fast");
  EXPECT_EQ(a->GetCategoryObj(), fast) << "the cached category stays in use";
  ASSERT_NE(a->Execute({1}), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return FWork->Finished.load() == 1; }));
  // The action can still be moved out of the name that no longer exists.
  a->SetCategory("Quick");
  EXPECT_EQ(a->GetCategory(), "Quick");
  EXPECT_EQ(a->GetThreadPool(), l->GetCategory("Quick")->GetThreadPool());
}

TEST_F(ThreadedActionListTest, DestroyingACategoryMovesItsActionsToTheDefault) {
  TQxThreadedActionList* l = List("L");
  TQxCategory* fast = l->Categories()->Add();
  fast->SetName("Fast");
  TQxThreadedAction* a = Action("A", l);
  TQxThreadedAction* b = Action("B", l);
  a->SetCategory("Fast");
  b->SetCategory("FAST");
  a->SetCategoryThreadPool(true);
  ASSERT_NE(a->Execute(), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return FWork->Finished.load() == 1 && a->ActiveCount() == 0; }));
  l->Categories()->Delete(1);
  EXPECT_EQ(a->GetCategory(), "");
  EXPECT_EQ(b->GetCategory(), "");
  EXPECT_EQ(Names(l), "[(No Category)|ThreadPool]");
  EXPECT_EQ(a->GetThreadPool(), l->Categories()->Items(0)->GetThreadPool());
  ASSERT_NE(a->Execute(), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return FWork->Finished.load() == 2; }));
}

TEST_F(ThreadedActionListTest, TheDefaultCategoryStays) {
  TQxThreadedActionList* l = List("L");
  l->Categories()->Add()->SetName("Fast");
  TQxThreadedAction* a = Action("A", l);
  a->SetCategoryThreadPool(true);
  TQxCategory* def = l->Categories()->Items(0);
  ASSERT_EQ(a->GetCategoryObj(), def);
  EXPECT_EQ(Raised<EQxThreadedAction>([&] { l->Categories()->Delete(0); }), "Cannot delete the default category");
  EXPECT_EQ(l->Categories()->Items(0), def);
  // Freeing the object itself cannot be refused: a fresh default takes its place at once.
  def->Free();
  EXPECT_EQ(Names(l), "[(No Category)|ThreadPool][Fast|FastThreadPool]");
  EXPECT_NE(a->GetCategoryObj(), nullptr);
  EXPECT_EQ(a->GetCategoryObj(), l->Categories()->Items(0));
  ASSERT_NE(a->Execute(), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return FWork->Finished.load() == 1; }));
}

TEST_F(ThreadedActionListTest, CategoryPoolsAreSharedAndSwept) {
  TQxThreadedActionList* l = List("L");
  TQxCategory* fast = l->Categories()->Add();
  fast->SetName("Fast");
  fast->GetThreadPool()->SetFanout(2);
  TQxThreadedAction* a = Action("A", l);
  TQxThreadedAction* b = Action("B", l);
  for (TQxThreadedAction* x : {a, b}) {
    x->SetCategory("Fast");
    x->SetCategoryThreadPool(true);
    x->SetFanout(2);
  }
  // Two actions, one pool of two threads: a third start finds no capacity.
  FWork->Block = true;
  ASSERT_NE(a->Execute(), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return FWork->Started.load() == 1; }));
  ASSERT_NE(b->Execute(), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return FWork->Started.load() == 2; }));
  EXPECT_FALSE(a->CouldExecute());
  EXPECT_EQ(a->Execute(), nullptr);
  EXPECT_EQ(fast->GetThreadPool()->ThreadCount(), 2);
  FWork->Open();
  ASSERT_TRUE(SpinUntil([&] { return a->ActiveCount() + b->ActiveCount() == 0 && FWork->Finished.load() == 2; }));
  // While another action names the category, moving one out keeps the threads.
  a->SetCategory("");
  EXPECT_EQ(fast->GetThreadPool()->ThreadCount(), 2);
  // The last one out ends them; the category stays usable with a pool of the same settings.
  b->SetCategory("");
  EXPECT_EQ(fast->GetThreadPool()->ThreadCount(), 0);
  EXPECT_EQ(fast->GetThreadPool()->Name(), "FastThreadPool");
  EXPECT_EQ(fast->GetThreadPool()->GetFanout(), 2);
  b->SetCategory("Fast");
  ASSERT_NE(b->Execute(), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return FWork->Finished.load() == 3; }));
}

TEST_F(ThreadedActionListTest, ExceptionHandlerReachesEveryCategoryPool) {
  TQxThreadedActionList* l = List("L");
  l->Categories()->Add();
  const TQxThreadExceptionEvent handler = Bind(FWork, &TActionWork::ListError);
  l->SetOnException(handler);
  l->Categories()->Add();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(l->Categories()->Items(i)->GetThreadPool()->OnException(), handler) << i;
}

TEST_F(ThreadedActionListTest, AssignCopiesNameAndPoolSettings) {
  TQxThreadedActionList* l = List("L");
  TQxCategory* from = l->Categories()->Add();
  from->SetName("Fast");
  from->GetThreadPool()->SetFanout(5);
  TQxThreadedActionList* m = List("M");
  TQxCategory* to = m->Categories()->Add();
  TQxThreadPool* own = to->GetThreadPool();
  to->Assign(from);
  EXPECT_EQ(to->GetName(), "Fast");
  EXPECT_EQ(to->GetThreadPool(), own);
  EXPECT_EQ(own->GetFanout(), 5);
  EXPECT_EQ(own->Name(), "Category1ThreadPool") << "no pool rename";
  EXPECT_THROW(to->Assign(l), EConvertError);
}

TEST_F(ThreadedActionListTest, CategoriesStreamAsOneCollectionValue) {
  TQxThreadedActionList* l = List("L");
  l->Categories()->Add()->SetName("Fast");
  TMemoryStream ms;
  {
    TWriter w(ms);
    l->WriteCategories(&w);
  }
  const std::vector<std::uint8_t> expected = {14, 1, 0, 1, 4, 'N', 'a', 'm', 'e', 6, 4, 'F', 'a', 's', 't', 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(ms.Memory(), ms.Memory() + ms.Size()), expected);
  // A non-default fanout goes with its category as a dotted name.
  l->Categories()->Items(1)->GetThreadPool()->SetFanout(3);
  TMemoryStream ms2;
  {
    TWriter w(ms2);
    l->WriteCategories(&w);
  }
  const std::string bytes(reinterpret_cast<const char*>(ms2.Memory()), std::size_t(ms2.Size()));
  EXPECT_NE(bytes.find("\x11ThreadPool.Fanout\x02\x03"), std::string::npos);
}

TEST_F(ThreadedActionListTest, OwnerDestructionShutsTheListDownFirst) {
  TQxThreadedActionList* l = List("L");
  l->Categories()->Add()->SetName("Fast");
  TQxThreadedAction* a = Action("A", l);
  TQxThreadedAction* b = Action("B", l);
  b->SetCategory("Fast");
  b->SetCategoryThreadPool(true);
  l->SetOnNotify(Bind(FWork, &TActionWork::ListNotify));
  a->SetOnNotify(Bind(FWork, &TActionWork::ActionNotify));
  FWork->Notifications = 2;
  ASSERT_NE(a->Execute(), nullptr);
  ASSERT_NE(b->Execute(), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return FWork->Finished.load() == 2 && a->ActiveCount() + b->ActiveCount() == 0; }));
  // The owned components go last first; a probe made last sees the list before anything of it
  // is destroyed.
  std::string seen;
  auto* probe = New<TProbe>(FOwner);
  probe->List = l;
  probe->Out = &seen;
  FOwner->Free();
  FOwner = New<TComponent>(nullptr);
  EXPECT_EQ(seen, "off off list-off silent");
  PumpUntil([] { return g_NotifyBacklog.load() == 0; }, 2000);
  EXPECT_TRUE(FWork->Lines().empty()) << "nothing delivered after the shutdown";
}

}  // namespace
