// The application object and hidden windows: exception routing, the message loop with posted
// messages, wake-ups from other threads, data modules and forms as roots. The test body runs on
// the thread that loaded the library, the main thread, which owns Application.
#include "Platform/Forms.h"
#include "Platform/Streaming.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>

using namespace qx;
using namespace qx::win;

namespace {

// Receives OnException and anything else the tests want to report, as one line per event.
class TSink : public TObject {
  QX_CLASS(TSink, TObject)
 public:
  std::string Trace;
  // The separator goes in front of every event but the first, so "one" and then "terminate" give
  // "one|terminate".
  void Add(const std::string& s) { Trace += Trace.empty() ? s : "|" + s; }
  // A null sender is written as "nil", which is how an exception from a queued call shows up.
  void AppException(TObject* sender, Exception& e) {
    Add("OnException(" + std::string(sender ? sender->ClassName() : "nil") + "," + e.ClassName() +
        "," + e.Message() + ")");
  }
  // The new message contains the old one, so a trace shows both that this handler ran and which
  // exception it was given.
  void RaisingHandler(TObject*, Exception& e) { throw EListError("handler failed on " + e.Message()); }
};

// Application outlives each test, so whatever a test hooks into it has to be undone here. The
// handle count taken before the body and compared after the last drain catches windows, threads
// and events that were not released.
class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FHandles = qx::internal::OpenHandleCount();
    // The closure captures the fixture, so it must not stay installed after the test. The real
    // title is replaced by the word "title" to keep the expected traces independent of the
    // program's name.
    FOldDisplay = SetExceptionDisplay([this](const std::string& title, const std::string& cls,
                                             const std::string& msg) {
      FSink.Add("display(" + std::string(title == Application->Title() ? "title" : title) + "," +
                cls + "," + msg + ")");
    });
  }
  void TearDown() override {
    SetExceptionDisplay(FOldDisplay);
    // The handler may be bound to FSink, which dies with the fixture; it is cleared before the
    // remaining messages are drained.
    Application->SetOnException(nullptr);
    Application->ProcessMessages();
    EXPECT_EQ(qx::internal::OpenHandleCount(), FHandles) << "a handle was left open";
  }
  TSink FSink;
  TExceptionDisplay FOldDisplay;
  std::size_t FHandles = 0;
};

TEST_F(ApplicationTest, StartUpMadeTheApplicationOnTheMainThread) {
  ASSERT_NE(Application, nullptr);
  // The title and the path both carry the name of the test binary, so renaming the binary breaks
  // these checks.
  EXPECT_EQ(Application->Title(), "AppApplicationTest");
  EXPECT_NE(Application->ExeName().find("/AppApplicationTest"), std::string::npos);
  EXPECT_NE(Application->Handle(), nullptr);
  // Zero is a valid descriptor; only a negative value would mean there is none.
  EXPECT_GE(Application->QueueWakeFd(), 0);
}

TEST_F(ApplicationTest, HandleExceptionRouting) {
  struct TCase {
    const char* Name;
    bool WithHandler;
    std::function<void()> Raise;
    const char* Trace;
  };
  // The period depends on the last character: "bad" ends in 'd', which sorts above '.', and gets
  // one, while "done." and "done!" do not, '!' (33) being below '.' (46). The std::runtime_error
  // case has a handler set and still reaches the display, because OnException takes only the
  // library's Exception.
  const TCase cases[] = {
      {"abort is silent", true, [] { Abort(); }, ""},
      {"abort is silent without handler", false, [] { Abort(); }, ""},
      {"handler gets sender and exception", true, [] { throw EConvertError("bad"); },
       "OnException(TSink,EConvertError,bad)"},
      {"display adds the period", false, [] { throw EConvertError("bad"); },
       "display(title,EConvertError,bad.)"},
      {"no second period", false, [] { throw EListError("done."); }, "display(title,EListError,done.)"},
      {"none after a character below the period", false, [] { throw EListError("done!"); },
       "display(title,EListError,done!)"},
      {"foreign exceptions go to the display", true, [] { throw std::runtime_error("std"); },
       "display(title,std::runtime_error,std.)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FSink.Trace.clear();
    // An empty event is set explicitly, otherwise the handler of the previous case would still be
    // in place.
    Application->SetOnException(c.WithHandler ? TExceptionEvent(Bind(&FSink, &TSink::AppException))
                                              : TExceptionEvent());
    try {
      c.Raise();
    } catch (...) {
      // Only the sender is passed, so the call has to be made inside the catch block, while the
      // exception is still the current one.
      Application->HandleException(&FSink);
    }
    EXPECT_EQ(FSink.Trace, c.Trace);
  }
}

TEST_F(ApplicationTest, AnExceptionFromOnExceptionIsShownInstead) {
  Application->SetOnException(Bind(&FSink, &TSink::RaisingHandler));
  try {
    throw EConvertError("first");
  } catch (...) {
    Application->HandleException(nullptr);
  }
  // One entry only: "first" is not displayed on its own, it appears just inside the handler's
  // message.
  EXPECT_EQ(FSink.Trace, "display(title,EListError,handler failed on first.)");
}

TEST_F(ApplicationTest, HiddenWindowCallsItsMethodForPostedAndSentMessages) {
  std::string seen;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    // Messages below WM_USER that the system may send to the window go to the default procedure
    // and stay out of the trace.
    if (m.Msg >= WM_USER) {
      seen += std::to_string(m.Msg - WM_USER) + ":" + std::to_string(m.WParam) + ":" +
              std::to_string(m.LParam) + ";";
      m.Result = 77;
    } else {
      m.Result = DefWindowProc(nullptr, m.Msg, m.WParam, m.LParam);
    }
  });
  ASSERT_NE(wnd, nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(wnd, nullptr), GetCurrentThreadId());
  // A sent message runs before the call returns and hands back m.Result. The negative LParam
  // checks that the sign survives.
  EXPECT_EQ(SendMessage(wnd, WM_USER + 2, 5, -6), 77);
  ASSERT_TRUE(PostMessage(wnd, WM_USER + 1, 3, 4));
  Application->ProcessMessages();
  // Message 2 comes first because it was sent; message 1 was posted and waited for
  // ProcessMessages.
  EXPECT_EQ(seen, "2:5:-6;1:3:4;");
  DeallocateHWnd(wnd);
  EXPECT_FALSE(IsWindow(wnd));
  // Posting to a window that is gone must fail rather than queue a message nobody can receive.
  EXPECT_FALSE(PostMessage(wnd, WM_USER + 1, 0, 0));
}

// Posted messages run in order, one of them raising (reported, the loop goes on) and one asking to
// terminate; the quit comes after the messages already posted.
TEST_F(ApplicationTest, RunDispatchesUntilTerminateAndReportsEscapingExceptions) {
  Application->SetOnException(Bind(&FSink, &TSink::AppException));
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    switch (m.Msg) {
      case WM_USER + 1:
        FSink.Add("one");
        break;
      case WM_USER + 2:
        // This leaves the window's method and is caught by the loop, which reports it with the
        // application as sender.
        throw EConvertError("from the window");
      case WM_USER + 3:
        FSink.Add("terminate");
        Application->Terminate();
        break;
      case WM_USER + 4:
        FSink.Add("after");
        break;
    }
  });
  // All four are queued before Run starts, so message 4 is already waiting when message 3 calls
  // Terminate, and "after" must still appear.
  for (UINT m = WM_USER + 1; m <= WM_USER + 4; ++m) ASSERT_TRUE(PostMessage(wnd, m, 0, 0));
  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(FSink.Trace, "one|OnException(TApplication,EConvertError,from the window)|terminate|after");
  DeallocateHWnd(wnd);
}

// A worker hands calls to the main thread while Run sleeps, then ends the loop from its own thread.
class TWorker : public TThread {
  QX_CLASS(TWorker, TThread)
 public:
  // The sink is held by reference and must outlive the thread.
  explicit TWorker(TSink& sink) : TThread(false), FSink(sink) {}

 protected:
  // TSink has no lock; it needs none here because its Add is called only inside closures that run
  // on the main thread. The order of the calls is the order expected in the trace.
  void Execute() override {
    Queue([this] { FSink.Add(OnMain("queued")); });
    Synchronize([this] { FSink.Add(OnMain("synchronized")); });
    // Nobody waits for a queued call, so its exception cannot return to the worker and goes to the
    // application with a null sender.
    Queue([] { throw EConvertError("queued failure"); });
    Application->Terminate();
  }

 private:
  // Must be called inside the closure, not while building it, since it reports the thread it is
  // running on.
  static std::string OnMain(const std::string& s) {
    return s + (GetCurrentThreadId() == MainThreadID ? "@main" : "@worker");
  }
  TSink& FSink;
};

TEST_F(ApplicationTest, RunServesOtherThreadsAndTheirTerminate) {
  Application->SetOnException(Bind(&FSink, &TSink::AppException));
  auto* worker = New<TWorker>(FSink);
  Application->Run();
  // The queued closures capture the worker, so it is freed only after Run has served them.
  worker->Free();
  EXPECT_EQ(FSink.Trace, "queued@main|synchronized@main|OnException(nil,EConvertError,queued failure)");
}

TEST_F(ApplicationTest, ProcessMessagesDrainsAndNotesQuit) {
  int n = 0;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_USER) ++n;
  });
  for (int i = 0; i < 3; ++i) PostMessage(wnd, WM_USER, 0, 0);
  // The quit is posted after the three messages and must not overtake them: n reaches 3 and
  // Terminated is set in the same call.
  PostQuitMessage(0);
  Application->ProcessMessages();
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(Application->Terminated());
  DeallocateHWnd(wnd);
}

// ---------------------------------------------------------------------------------------------
// Roots

class TTestModule : public TDataModule {
  QX_CLASS(TTestModule, TDataModule)
 public:
  using TDataModule::TDataModule;
  // Static because the module is built from its owner alone and has no other way to receive the
  // string. ModuleCreate and ModuleDestroy dereference it unchecked, so it must point to a live
  // string before a module using them is made.
  static std::string* Trace;
  void ModuleCreate(TObject*) { *Trace += "create(height " + std::to_string(Height()) + ");"; }
  void ModuleDestroy(TObject*) { *Trace += "destroy(" + std::to_string(ComponentCount()) + ");"; }
  void FailingCreate(TObject*) { throw EConvertError("create failed"); }
};
std::string* TTestModule::Trace = nullptr;

TEST_F(ApplicationTest, DataModuleLoadsItsFormThenCallsOnCreate) {
  // The static initialiser registers once per process, even if the test is repeated. The form text
  // names its handlers as strings, and these registrations let them be found.
  static const bool registered = [] {
    RegisterMethod(TTestModule::StaticClass(), "ModuleCreate", &TTestModule::ModuleCreate);
    RegisterMethod(TTestModule::StaticClass(), "ModuleDestroy", &TTestModule::ModuleDestroy);
    RegisterClass(TTestModule::StaticClass());
    return true;
  }();
  (void)registered;
  std::string trace;
  TTestModule::Trace = &trace;
  RegisterFormResource(TTestModule::StaticClass(),
                       "object TestModule: TTestModule\n"
                       "  OnCreate = ModuleCreate\n"
                       "  OnDestroy = ModuleDestroy\n"
                       "  Height = 150\n"
                       "  Width = 215\n"
                       "end\n");
  // The constructor argument is only the owner; name, size and events come from the registered
  // text.
  auto* m = New<TTestModule>(Application);
  EXPECT_EQ(m->Owner(), Application);
  EXPECT_EQ(m->Name(), "TestModule");
  EXPECT_EQ(m->Width(), 215);
  // Gives the module one component, so that "destroy(1)" differs from the count left once the
  // components are gone.
  New<TComponent>(m);
  m->Free();
  EXPECT_EQ(trace, "create(height 150);destroy(1);") << "OnDestroy runs before the components go";
  // Without this, a TTestModule made by a later test would load this form and write through Trace
  // into a string that no longer exists.
  UnregisterFormResource(TTestModule::StaticClass());
  std::string data;
  EXPECT_FALSE(FindFormResource(TTestModule::StaticClass(), data));
}

// A module built in code writes the components it owns, and they come back when it is read.
TEST_F(ApplicationTest, DataModuleBuiltInCodeStreamsItsComponents) {
  // The reader makes objects from the class names in the text, so both classes must be registered
  // first.
  RegisterClasses({TDataModule::StaticClass(), TComponent::StaticClass()});
  auto* m = New<TDataModule>(nullptr);
  m->SetName("Module1");
  New<TComponent>(m)->SetName("First");
  New<TComponent>(m)->SetName("Second");
  TStringStream text;
  WriteComponentToStream(text, m, nullptr, true);
  m->Free();
  EXPECT_EQ(text.DataString(),
            "object Module1: TDataModule\n"
            "  Height = 0\n"
            "  Width = 0\n"
            "  object First: TComponent\n"
            "  end\n"
            "  object Second: TComponent\n"
            "  end\n"
            "end\n");
  // Writing left the position at the end; reading has to start from the beginning.
  text.SetPosition(0);
  TComponent* back = ReadComponentFromStream(text, nullptr);
  // An assertion, because the next line indexes the second component.
  ASSERT_EQ(back->ComponentCount(), 2);
  EXPECT_EQ(back->Components(1)->Name(), "Second");
  back->Free();
}

TEST_F(ApplicationTest, AnExceptionFromOnCreateGoesToTheApplication) {
  Application->SetOnException(Bind(&FSink, &TSink::AppException));
  auto* m = New<TTestModule>(nullptr);  // no form registered: a plain module
  m->Free();
  m = nullptr;

  // A handler assigned before construction: the form of a class derived from a registered one.
  class TFailing : public TTestModule {
   public:
    explicit TFailing(TComponent* owner) : TTestModule(owner) {
      // The base constructors have already run when the handler is set, so it can only be called
      // if OnCreate fires after the whole object is constructed.
      SetOnCreate(Bind(this, &TTestModule::FailingCreate));
    }
  };
  auto* f = New<TFailing>(nullptr);
  // The sender reads TTestModule because TFailing has no QX_CLASS of its own. The exception is
  // reported, not passed on, so New still returns an object that must be freed.
  EXPECT_EQ(FSink.Trace, "OnException(TTestModule,EConvertError,create failed)");
  f->Free();
}

// A designer stand-in that records what the form tells it.
class TFakeDesigner : public TInterfacedObject, public IDesignerHook {
  QX_CLASS(TFakeDesigner, TInterfacedObject)
  QX_INTERFACES(TInterfacedObject, IDesignerHook, IDesignerNotify)
 public:
  explicit TFakeDesigner(std::string& trace) : FTrace(trace) {}
  void Modified() override { FTrace += "modified;"; }
  void Notification(TPersistent* object, TOperation operation) override {
    // Any operation other than opInsert is written as "remove".
    FTrace += std::string(operation == opInsert ? "insert " : "remove ") +
              As<TComponent>(object)->Name() + ";";
  }
  TComponent* GetRoot() override { return nullptr; }
  std::string UniqueName(const std::string& base) override { return base + "1"; }

 private:
  std::string& FTrace;
};

TEST_F(ApplicationTest, FormTellsItsDesignerOfItsComponents) {
  std::string trace;
  auto* form = New<TForm>(nullptr);
  form->SetCaption("Main");
  // The test keeps its own reference through the interface, while the form is given the plain
  // pointer.
  auto designer = NewInterfaced<TFakeDesigner, IDesignerHook>(trace);
  form->SetDesigner(designer.Get());
  auto* c = New<TComponent>(nullptr);
  // Named before it is inserted, since the designer reads the name during the notification.
  c->SetName("Pool1");
  form->InsertComponent(c);
  form->Designer()->Modified();
  // Freeing the component takes it out of the form, which passes the removal on while the name can
  // still be read.
  c->Free();
  EXPECT_EQ(trace, "insert Pool1;modified;remove Pool1;");
  // The designer is detached first, so freeing the form leaves it alone and it still answers
  // afterwards.
  form->SetDesigner(nullptr);
  form->Free();
  EXPECT_EQ(designer->UniqueName("Pool"), "Pool1");
}

}  // namespace
