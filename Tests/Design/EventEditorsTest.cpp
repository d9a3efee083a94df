// The event editors write the handler's thread into each new handler, and only into new ones;
// double-clicking an action or a notifier opens the event that matters; the form's unit gets
// the library's headers; Version is read-only.
#include "Tests/Design/DesignTestSupport.h"

#include "Threads/QxExtSync.h"
#include "Threads/QxScheduler.h"
#include "Threads/QxWinSync.h"

#include "Platform/StrUtils.h"

#include <algorithm>

namespace qx::test {
namespace {

constexpr const char* kHost = "  // Runs on a HostThread";
constexpr const char* kMain = "  // Runs on the VCL main thread";

class EventEditors : public DesignPackageTest {
 protected:
  void SetUp() override {
    DesignPackageTest::SetUp();
    List = Make<TQxThreadedActionList>();
    Action = MakeAction(List, "Work");
    Notifier = Make<TQxNotifier>();
  }

  // The lines of handler name's body, "|"-joined ("" for an empty line); "missing" without it.
  std::string Body(const std::string& name) {
    const TSourceText& s = D->Unit().Source();
    const std::string head = "void TModule1::" + name + "(";
    for (int r = 1; r <= s.LineCount(); ++r) {
      if (s.Line(r).rfind(head, 0) != 0) continue;
      std::string body;
      for (int b = r + 1; b <= s.LineCount() && s.Line(b) != "}"; ++b) body += (b > r + 1 ? "|" : "") + s.Line(b);
      return body;
    }
    return "missing";
  }
  std::string Source() { return D->Unit().Source().Text(); }

  TQxThreadedActionList* List = nullptr;
  TQxThreadedAction* Action = nullptr;
  TQxNotifier* Notifier = nullptr;
};

TEST_F(EventEditors, DoubleClickingAnActionOrANotifierOpensItsEventWithTheThreadItRunsOn) {
  GetComponentEditor(Action, D.Get())->Edit();
  EXPECT_EQ(D->GetMethodName(Action->OnExecute()), "WorkExecute");
  EXPECT_EQ(Body("WorkExecute"), std::string(kHost) + "|");
  // Only OnExecute was picked, though the action has other events before it.
  EXPECT_FALSE(Assigned(Action->OnAfterExecute()));
  EXPECT_FALSE(Assigned(Action->OnException()));

  GetComponentEditor(Notifier, D.Get())->Edit();
  EXPECT_EQ(D->GetMethodName(Notifier->OnNotify()), "QxNotifier1Notify");
  EXPECT_EQ(Body("QxNotifier1Notify"), std::string(kMain) + "|");

  // The caret waits under the comment, in the new body, for the first statement.
  auto services = Supports<IEditorServices>(IDEServices());
  IEditPositionPtr caret = services->TopView()->Buffer()->EditPosition();
  EXPECT_EQ(D->Unit().Source().Line(caret->Row() - 1), kMain);
  EXPECT_EQ(D->Unit().Source().Line(caret->Row() + 1), "}");
}

TEST_F(EventEditors, EveryEventOfTheLibraryGetsTheCommentOfItsThread) {
  auto* scheduled = Make<TQxScheduledActionList>();
  auto* trigger = MakeAction<TQxScheduledAction>(scheduled, "Tick");
  auto* event = Make<TQxEvent>();
  auto* pool = Make<TQxResourcePool>();
  auto* timer = Make<TQxWaitableTimer>();
  struct TRow {
    TComponent* Component;
    const char* Event;
    const char* Handler;
    const char* FirstLine;  // nullptr: no comment, the library does not own the event's type
  } rows[] = {
      {Action, "OnExecute", "WorkExecute", kHost},
      {Action, "OnException", "WorkException", kHost},
      {Action, "OnNotify", "WorkNotify", kMain},
      {Action, "OnAfterExecute", "WorkAfterExecute", kMain},
      {List, "OnException", "QxThreadedActionList1Exception", kHost},
      {List, "OnNotify", "QxThreadedActionList1Notify", kMain},
      {List, "OnChange", "QxThreadedActionList1Change", nullptr},
      {trigger, "OnTrigger", "TickTrigger", kHost},
      {event, "OnBeforeWait", "QxEvent1BeforeWait", kHost},
      {event, "OnAfterWait", "QxEvent1AfterWait", kHost},
      {pool, "OnAcquire", "QxResourcePool1Acquire", kHost},
      {pool, "OnRelease", "QxResourcePool1Release", kHost},
      {timer, "OnTimer", "QxWaitableTimer1Timer", nullptr},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Event);
    IPropertyPtr p = Prop(r.Component, r.Event);
    ASSERT_TRUE(p);
    p->Edit();
    EXPECT_EQ(p->GetValue(), r.Handler);
    EXPECT_EQ(Body(r.Handler), r.FirstLine ? std::string(r.FirstLine) + "|" : std::string());
  }
}

TEST_F(EventEditors, OnlyANewHandlerGetsTheComment) {
  // A handler made by typing its name in the inspector: no comment.
  Prop(Action, "OnExecute")->SetValue("DoWork");
  EXPECT_EQ(Body("DoWork"), "");
  // Double-clicking an event that has a handler only shows it, whatever its body holds.
  std::string before = Source();
  Prop(Action, "OnExecute")->Edit();
  EXPECT_EQ(Source(), before);

  GetComponentEditor(Notifier, D.Get())->Edit();
  before = Source();
  GetComponentEditor(Notifier, D.Get())->Edit();
  EXPECT_EQ(Source(), before) << "a second double-click adds no second comment";

  // Choosing an existing handler from the drop-down for another event inserts nothing.
  auto* other = MakeAction(List, "Other");
  IPropertyPtr p = Prop(other, "OnExecute");
  std::vector<std::string> offered;
  p->GetValues([&](const std::string& s) { offered.push_back(s); });
  EXPECT_EQ(offered, std::vector<std::string>{"DoWork"});
  before = Source();
  p->SetValue("DoWork");
  EXPECT_EQ(Source(), before);
  EXPECT_EQ(D->GetMethodName(other->OnExecute()), "DoWork");
}

TEST_F(EventEditors, TheDefaultNameOfAnotherHandlerIsNoNewHandler) {
  // The default name names a fitting handler already: it is assigned and shown, not commented.
  auto* second = MakeAction(List, "Second");
  Prop(second, "OnExecute")->SetValue("WorkExecute");
  const std::string before = Source();
  Prop(Action, "OnExecute")->Edit();
  EXPECT_EQ(D->GetMethodName(Action->OnExecute()), "WorkExecute");
  EXPECT_EQ(Source(), before);

  // The default name is taken by a handler of another parameter list: the host numbers the new
  // one, which is new and gets the comment.
  Prop(List, "OnChange")->SetValue("WorkException");
  Prop(Action, "OnException")->Edit();
  EXPECT_EQ(D->GetMethodName(Action->OnException()), "WorkException1");
  EXPECT_EQ(Body("WorkException1"), std::string(kHost) + "|");
  EXPECT_EQ(Body("WorkException"), "");
}

TEST_F(EventEditors, AnUnnamedComponentGetsNoHandlerAndNothingChanges) {
  auto* unnamed = MakeAction(List, "Unnamed");
  IPropertyPtr p = Prop(unnamed, "OnExecute");
  unnamed->SetName("");
  const std::string before = Source();
  try {
    p->Edit();
    ADD_FAILURE() << "no error";
  } catch (const EPropertyError& e) {
    EXPECT_EQ(e.Message(), "Cannot create a method for an unnamed component");
  }
  EXPECT_EQ(Source(), before);
  EXPECT_FALSE(Assigned(unnamed->OnExecute()));
}

TEST_F(EventEditors, TheUnitIncludesTheLibrarysHeadersForItsComponents) {
  auto includes = [](TDesignerPtr& d) {
    std::vector<std::string> v = d->Unit().Includes();
    std::erase(v, "Platform/Forms.h");
    return v;
  };
  // A list brings its own unit and, through the selection editor, QxUtils and QxThreads.
  EXPECT_EQ(includes(D), (std::vector<std::string>{"Threads/QxThreadedActions.h", "Utils/QxUtils.h",
                                                   "Threads/QxThreads.h"}));
  TDesignerPtr other = TDesigner::NewDesign("Module2", TDataModule::StaticClass());
  other->CreateComponent(TQxGate::StaticClass(), nullptr, 0, 0, 0, 0);
  other->CreateComponent(TQxScheduleScheme::StaticClass(), nullptr, 0, 0, 0, 0);
  EXPECT_EQ(includes(other), (std::vector<std::string>{"Threads/QxExtSync.h", "Threads/QxScheduler.h"}))
      << "components without the library's events need no more than their own headers";
  other->CreateComponent(TQxNotifier::StaticClass(), nullptr, 0, 0, 0, 0);
  EXPECT_EQ(includes(other), (std::vector<std::string>{"Threads/QxExtSync.h", "Threads/QxScheduler.h",
                                                       "Threads/QxThreads.h", "Utils/QxUtils.h"}));
  other->Close();
}

TEST_F(EventEditors, VersionIsShownReadOnly) {
  IPropertyPtr p = Prop(List, "Version");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetAttributes(), TPropertyAttributes{paReadOnly});
  EXPECT_EQ(p->GetValue(), "1.1.2");
}

}  // namespace
}  // namespace qx::test
