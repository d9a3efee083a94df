// A data module holding a threaded action list with categories and actions, through its form
// file (binary and text) and back, running after loading; and forms that must not load.
#include "Platform/Streaming.h"
#include "Platform/Streams.h"
#include "Tests/Threads/Actions/ActionsTestSupport.h"

#include <algorithm>

using namespace qx;
using namespace qx::win;

using qx::test::PumpUntil;
using qx::test::TThreadsTest;

namespace {

// The module of the form: its handlers are found by name when the form loads.
class TActionsModule : public TDataModule {
  QX_CLASS(TActionsModule, TDataModule)
 public:
  using TDataModule::TDataModule;
  // Streams the components it owns that have no parent of their own (the list; its actions go
  // nested in the list's entry).
  void GetChildren(const TGetChildProc& Proc, TComponent* Root) override {
    // The module owns the actions as well as the list, so without the HasParent test each action
    // would be written twice: once here and once in the list's entry. The owner test lets
    // components through only when this module is itself the root being written.
    for (int i = 0; i < ComponentCount(); ++i)
      if (!Components(i)->HasParent() && Components(i)->Owner() == Root) Proc(Components(i));
  }

  void WorkExecute(TObject*, const IQxParamsPtr& Params) {
    // The result set on the host thread becomes parameter 0 of WorkAfter: an execution started
    // with 5 delivers 10 there.
    HostThread()->SetResultParams({Params->GetParam(0)->GetInteger() * 2});
  }
  void WorkAfter(TObject* Sender, const IQxNotifyParamsPtr& Params) {
    // Deliveries arrive while the main thread pumps messages, so Results needs no lock. The
    // sender's name tells the two actions apart, as in "Work=10".
    Results.push_back(static_cast<TComponent*>(Sender)->Name() + "=" + std::to_string(Params->GetParam(0)->GetInteger()));
  }
  void ListError(TObject*, Exception&, bool& Handled) { Handled = true; }
  void PoolProlog(TObject*) { Prologs.fetch_add(1); }

  std::vector<std::string> Results;
  // Atomic, so the count holds whichever thread the pool calls the prolog on.
  std::atomic<int> Prologs{0};
};

class ActionStreamingTest : public TThreadsTest {
 protected:
  // Forms hold only names, such as "OnExecute = WorkExecute", so the class and its four handlers
  // must be registered before a form is read. Once for the whole suite is enough.
  static void SetUpTestSuite() {
    RegisterClass(TActionsModule::StaticClass());
    RegisterMethod(TActionsModule::StaticClass(), "WorkExecute", &TActionsModule::WorkExecute);
    RegisterMethod(TActionsModule::StaticClass(), "WorkAfter", &TActionsModule::WorkAfter);
    RegisterMethod(TActionsModule::StaticClass(), "ListError", &TActionsModule::ListError);
    RegisterMethod(TActionsModule::StaticClass(), "PoolProlog", &TActionsModule::PoolProlog);
  }
  void TearDown() override {
    // A failed ASSERT leaves the round trip early with its form still registered, and the next
    // module made in code would then load it. After a pass that already unregistered the form,
    // this second call must do nothing.
    UnregisterFormResource(TActionsModule::StaticClass());
    TThreadsTest::TearDown();
  }

  // The module made in code: a list with the default category and Fast, an action on Fast's pool
  // and one on its own pool.
  static TActionsModule* MakeModule() {
    // Constructing the module loads its form if one is registered, so this must run while none is;
    // otherwise the components made below would meet loaded ones of the same names.
    auto* m = New<TActionsModule>(nullptr);
    m->SetName("ActionsModule");
    // The module owns the list and the actions, so freeing the module is all the cleanup a caller
    // needs.
    auto* list = New<TQxThreadedActionList>(m);
    list->SetName("Actions");
    list->SetOnException(Bind(m, &TActionsModule::ListError));
    list->SetQueueDepth(20);
    TQxCategory* fast = list->Categories()->Add();
    fast->SetName("Fast");
    fast->GetThreadPool()->SetFanout(3);
    fast->GetThreadPool()->SetOnProlog(Bind(m, &TActionsModule::PoolProlog));
    for (const char* name : {"Work", "Other"}) {
      auto* a = New<TQxThreadedAction>(m);
      a->SetName(name);
      a->SetOnExecute(Bind(m, &TActionsModule::WorkExecute));
      a->SetOnAfterExecute(Bind(m, &TActionsModule::WorkAfter));
      // Joining appends: Work gets position 0 and Other position 1, until SetIndex below swaps
      // them.
      a->SetActionList(list);
    }
    auto* work = static_cast<TQxThreadedAction*>(m->FindComponent("Work"));
    work->SetCategory("Fast");
    work->SetCategoryThreadPool(true);
    // Work already uses the pool of Fast here, and this call must not change that pool: the round
    // trip still expects its fanout to be 3.
    work->SetFanout(2);
    auto* other = static_cast<TQxThreadedAction*>(m->FindComponent("Other"));
    other->SetFanout(4);
    // Puts Other before Work, against the order of creation, so the round trip can tell whether
    // the form keeps the list's order.
    other->SetIndex(0);
    return m;
  }
  static std::string FormOf(TComponent* root, bool asText) {
    TStringStream s;
    WriteComponentToStream(s, root, nullptr, asText);
    return s.DataString();
  }
  static std::string AsText(const std::string& form) {
    TStringStream in(form), out;
    // The format test must leave the stream at its start, because the conversion then reads the
    // same stream. A form that is text already comes back unchanged.
    if (TestStreamFormat(in) == sofBinary) ObjectBinaryToText(in, out);
    else return form;
    return out.DataString();
  }
};

TEST_F(ActionStreamingTest, ModuleRoundTripsAndRunsAfterLoading) {
  for (bool asText : {false, true}) {
    SCOPED_TRACE(asText ? "text" : "binary");
    TActionsModule* made = MakeModule();
    const std::string form = FormOf(made, asText);
    // Freed before anything is loaded, so the later checks see only what the form carried.
    made->Free();
    const std::string text = AsText(form);
    for (const char* part : {"object Actions: TQxThreadedActionList", "QueueDepth = 20", "OnException = ListError",
                             "Categories = <", "Name = 'Fast'", "ThreadPool.Fanout = 3", "ThreadPool.OnProlog = PoolProlog",
                             "    object Other: TQxThreadedAction", "ThreadPool.Fanout = 4", "OnExecute = WorkExecute"})
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // Neither property may be written. An action's position is carried by the order of the entries
    // alone.
    EXPECT_EQ(text.find("Version"), std::string::npos);
    EXPECT_EQ(text.find("Index"), std::string::npos);
    EXPECT_LT(text.find("object Other"), text.find("object Work")) << "child order is stream order";

    // From here on, constructing the module reads this form, which is why the plain New below
    // yields a filled module.
    RegisterFormResource(TActionsModule::StaticClass(), form);
    auto* m = New<TActionsModule>(nullptr);
    auto* list = static_cast<TQxThreadedActionList*>(m->FindComponent("Actions"));
    ASSERT_NE(list, nullptr);
    // The default category and Fast. A third would mean that loading added to the list's own
    // default instead of replacing or reusing it.
    ASSERT_EQ(list->Categories()->Count(), 2);
    EXPECT_EQ(list->Categories()->Items(0)->GetName(), "");
    EXPECT_EQ(list->Categories()->Items(0)->GetThreadPool()->Name(), "ThreadPool");
    TQxCategory* fast = list->Categories()->Items(1);
    EXPECT_EQ(fast->GetName(), "Fast");
    // A pool's name is built from its category's: Fast gives FastThreadPool.
    EXPECT_EQ(fast->GetThreadPool()->Name(), "FastThreadPool");
    EXPECT_EQ(fast->GetThreadPool()->GetFanout(), 3);
    EXPECT_EQ(MethodName(m, fast->GetThreadPool()->OnProlog()), "PoolProlog");
    // MakeModule sets no OnException on this pool; it has the handler of the list.
    EXPECT_EQ(fast->GetThreadPool()->OnException(), list->GetOnException());
    EXPECT_EQ(MethodName(m, list->GetOnException()), "ListError");
    EXPECT_EQ(list->GetQueueDepth(), 20);
    ASSERT_EQ(list->GetActionCount(), 2);
    TQxThreadedAction* other = list->GetAction(0);
    TQxThreadedAction* work = list->GetAction(1);
    EXPECT_EQ(other->Name(), "Other");
    EXPECT_EQ(work->Name(), "Work");
    EXPECT_EQ(work->GetCategory(), "Fast");
    EXPECT_TRUE(work->GetCategoryThreadPool());
    EXPECT_EQ(work->GetThreadPool(), fast->GetThreadPool());
    EXPECT_EQ(work->ComponentCount(), 0) << "no own pool for an action on its category's";
    EXPECT_EQ(other->GetFanout(), 4);
    EXPECT_EQ(MethodName(m, work->OnExecute()), "WorkExecute");

    ASSERT_NE(work->Execute({5}), nullptr);
    ASSERT_NE(other->Execute({7}), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return m->Results.size() == 2; }));
    // The actions run on separate pools and may finish in either order; sorting makes the
    // comparison independent of that.
    std::sort(m->Results.begin(), m->Results.end());
    EXPECT_EQ(m->Results, (std::vector<std::string>{"Other=14", "Work=10"}));
    // Only Work runs on the pool with the prolog, and it ran once; Other has a pool of its own
    // without that handler.
    EXPECT_EQ(m->Prologs.load(), 1);
    // Written again, the loaded module gives the same form.
    EXPECT_EQ(AsText(FormOf(m, false)), text);
    m->Free();
    // Must come before the next pass, whose MakeModule would otherwise load this form while
    // building its own components.
    UnregisterFormResource(TActionsModule::StaticClass());
  }
}

TEST_F(ActionStreamingTest, BadFormsGiveClearErrorsAndLeaveNothing) {
  TActionsModule* made = MakeModule();
  const std::string text = AsText(FormOf(made, false));
  made->Free();
  // Changes the first occurrence in a copy of the good form, so each case differs from a loadable
  // form in one place only.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  // Errors inside the categories name the line of the faulty item.
  const std::size_t nameAt = text.find("Name = 'Fast'");
  const std::string nameLine =
      " at line " + std::to_string(std::count(text.begin(), text.begin() + long(nameAt), '\n') + 1);
  struct TCase {
    std::string Form;
    std::string Message;
  };
  // Messages are compared whole. In the last case the category name itself is not refused; the
  // pool name built from it, 9LivesThreadPool, is, because a component name can't start with a
  // digit.
  const TCase cases[] = {
      {replaced("Category = 'Fast'", "Category = 'Missing'"), "Category [Missing] does not exist"},
      {replaced("Name = 'Fast'", "Name = ''"), "Error reading Actions.Categories: Category [] already exists" + nameLine},
      {replaced("Name = 'Fast'", "Name = '9Lives'"),
       "Error reading Actions.Categories: ''9LivesThreadPool'' is not a valid component name" + nameLine},
  };
  // Taken after the good module is gone, so any host thread above this count at the end was left
  // by a failed load.
  const int threads = g_HostThreadCount.load();
  for (const TCase& c : cases) {
    TStringStream s(c.Form);
    try {
      // When this throws, the test gets no pointer to free, so the reader has to destroy the
      // half-built module itself.
      ReadComponentFromStream(s, nullptr);
      ADD_FAILURE() << "loaded:\n" << c.Form;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  EXPECT_EQ(g_HostThreadCount.load(), threads);
}

// A bad value in a text form is reported at its line of the text, not at an offset of the binary
// copy the reader works on.
TEST_F(ActionStreamingTest, BadValuesInATextFormReportTheirLine) {
  TActionsModule* made = MakeModule();
  const std::string text = AsText(FormOf(made, false));
  made->Free();
  // The line break in the pattern keeps it from matching the list's own header, whose class name
  // begins the same way.
  const std::size_t action = text.find(": TQxThreadedAction\n");
  ASSERT_NE(action, std::string::npos);
  const std::size_t lineEnd = text.find('\n', action) + 1;
  const int line = int(std::count(text.begin(), text.begin() + long(lineEnd), '\n')) + 1;
  for (const char* bad : {"QueueDepth = 999", "QueueDepth = 'deep'", "QueueStrategy = qsNever", "Fanout = 0"}) {
    std::string form = text;
    // Inserted directly under the header, ahead of the action's other properties, so nothing
    // before it can shift the expected line.
    form.insert(lineEnd, std::string("      ") + bad + "\n");
    TStringStream s(form);
    try {
      ReadComponentFromStream(s, nullptr)->Free();
      ADD_FAILURE() << "loaded: " << bad;
    } catch (const Exception& e) {
      const std::string where = " at line " + std::to_string(line);
      // Only the end of the message is fixed, since the wording before it differs with the kind of
      // bad value.
      EXPECT_TRUE(e.Message().ends_with(where)) << bad << ": " << e.Message() << " (expected" << where << ")";
      EXPECT_EQ(e.Message().find("offset"), std::string::npos) << e.Message();
    }
  }
}

TEST_F(ActionStreamingTest, ListWithoutCategoriesInItsFormGetsTheDefault) {
  const std::string form =
      "object ActionsModule: TActionsModule\n"
      "  object Actions: TQxThreadedActionList\n"
      "    object Work: TQxThreadedAction\n"
      "    end\n"
      "  end\n"
      "end\n";
  TStringStream s(form);
  // The reader creates the root from the class name in the form, which works because the suite
  // registered TActionsModule.
  auto* m = static_cast<TActionsModule*>(ReadComponentFromStream(s, nullptr));
  auto* list = static_cast<TQxThreadedActionList*>(m->FindComponent("Actions"));
  ASSERT_EQ(list->Categories()->Count(), 1);
  EXPECT_EQ(list->Categories()->Items(0)->GetThreadPool()->Name(), "ThreadPool");
  EXPECT_EQ(list->GetActionCount(), 1);
  m->Free();
}

}  // namespace
