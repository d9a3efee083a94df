// The Qt bridge: the main thread's queue drained inside Qt's loop (posted and sent messages, calls
// handed to the main thread, notifications from pool threads), nested loops and modal dialogs that
// keep receiving, waits that keep Qt's timers firing, the ways each loop ends the other, and bad
// use. The same suite runs in a QCoreApplication and, built with QX_BRIDGE_WIDGETS, in a
// QApplication (offscreen), which adds the modal dialog.
#include "Platform/Forms.h"
#include "Platform/QtBridge.h"
#include "Threads/QxThreadedActions.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#ifdef QX_BRIDGE_WIDGETS
#include <QApplication>
#include <QDialog>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace qx::win;

namespace qx {
namespace {

constexpr UINT WM_TEST = WM_APP + 1;
constexpr int kWatchdogMs = 30000;

// Runs Qt's main loop until something ends it; a watchdog ends it with -99 after kWatchdogMs, so a
// lost delivery fails the test instead of hanging it.
int ExecGuarded() {
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    ADD_FAILURE() << "the loop did not end in time";
    QCoreApplication::exit(-99);
  });
  watchdog.start(kWatchdogMs);
  return QCoreApplication::exec();
}

// A hidden window of the main thread whose messages go to a function.
class TTestWindow {
 public:
  explicit TTestWindow(std::function<void(TMessage&)> proc) : FProc(std::move(proc)) {
    FHandle = AllocateHWnd([this](TMessage& m) {
      if (m.Msg >= WM_APP) FProc(m);
      else m.Result = DefWindowProc(FHandle, m.Msg, m.WParam, m.LParam);
    });
  }
  ~TTestWindow() { DeallocateHWnd(FHandle); }
  HWND Handle() const { return FHandle; }

 private:
  std::function<void(TMessage&)> FProc;
  HWND FHandle = nullptr;
};

class QtBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { FBridge = std::make_unique<TQtBridge>(); }
  void TearDown() override {
    FBridge.reset();
    // Nothing may be left for the next test.
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    CheckSynchronize();
  }
  std::unique_ptr<TQtBridge> FBridge;
};

// Four threads post 500 messages each while handlers now and then run a nested loop that takes
// further messages before it ends: every message arrives exactly once, in its poster's order.
TEST_F(QtBridgeTest, PostedMessagesArriveOnceAndInOrderAlsoInsideNestedLoops) {
  constexpr int kThreads = 4, kEach = 500, kTotal = kThreads * kEach;
  std::vector<std::vector<int>> seen(kThreads);
  int total = 0, insideNested = 0, nesting = 0;
  QEventLoop* nested = nullptr;
  int nestedUntil = 0;
  TTestWindow window([&](TMessage& m) {
    seen[m.WParam].push_back(static_cast<int>(m.LParam));
    ++total;
    if (nesting > 0) ++insideNested;
    if (nested && total >= nestedUntil) nested->quit();
    if (total == kTotal) {
      QCoreApplication::exit(0);
    } else if (total % 97 == 0 && !nested) {
      QEventLoop loop;
      nested = &loop;
      nestedUntil = total + 10;
      ++nesting;
      loop.exec();
      --nesting;
      nested = nullptr;
    }
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        while (!PostMessage(window.Handle(), WM_TEST, t, i)) std::this_thread::yield();
    });
  EXPECT_EQ(ExecGuarded(), 0);
  for (auto& p : posters) p.join();
  EXPECT_EQ(total, kTotal);
  EXPECT_GT(insideNested, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), std::size_t(kEach)) << "poster " << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "poster " << t;
  }
}


// Runs a modal loop until close() is called: a modal dialog in a QApplication, else a QEventLoop.
void RunModal(std::function<void()>& close) {
#ifdef QX_BRIDGE_WIDGETS
  QDialog dialog;
  close = [&] { dialog.accept(); };
  dialog.exec();
#else
  QEventLoop loop;
  close = [&] { loop.quit(); };
  loop.exec();
#endif
  close = nullptr;
}

// A flood of messages does not starve Qt: its timers keep firing while the queue is full.
TEST_F(QtBridgeTest, QtTimersFireWhileTheQueueIsFlooded) {
  constexpr int kMessages = 20000;
  int handled = 0, ticksDuringFlood = 0;
  TTestWindow window([&](TMessage&) {
    const auto busy = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < busy) {
    }
    if (++handled == kMessages) QCoreApplication::exit(0);
  });
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticksDuringFlood; });
  timer.start(5);
  std::thread poster([&] {
    for (int i = 0; i < kMessages; ++i)
      while (!PostMessage(window.Handle(), WM_TEST, 0, i)) std::this_thread::yield();
  });
  EXPECT_EQ(ExecGuarded(), 0);
  poster.join();
  EXPECT_GE(ticksDuringFlood, 3);
}

TEST_F(QtBridgeTest, SentMessagesAndCallsHandedToTheMainThreadAreServedInsideExec) {
  std::vector<std::string> order;
  TTestWindow window([&](TMessage& m) {
    order.push_back(GetCurrentThreadId() == MainThreadID ? "sent" : "sent off the main thread");
    m.Result = m.LParam * 2;
  });
  LRESULT answer = 0;
  std::thread worker([&] {
    answer = SendMessage(window.Handle(), WM_TEST, 0, 21);
    TThread::Synchronize(nullptr, [&] { order.push_back(OnMainThread() ? "synchronized" : "off"); });
    TThread::Queue(nullptr, [&] {
      order.push_back(OnMainThread() ? "queued" : "off");
      QCoreApplication::exit(0);
    });
  });
  EXPECT_EQ(ExecGuarded(), 0);
  worker.join();
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(order, (std::vector<std::string>{"sent", "synchronized", "queued"}));
}

// What a threaded action on a pool thread reports: its notifications and its end.
class TProgress : public TObject {
  QX_CLASS(TProgress, TObject)
 public:
  static constexpr int kSteps = 200;
  std::vector<int> Steps;
  std::vector<DWORD> Threads;
  bool Done = false;
  std::function<void(int)> OnStep;  // called after each recorded step
  TQxNotifier* Notifier = nullptr;

  void Work(TObject* Sender, const IQxParamsPtr&) {
    for (int i = 0; i < kSteps; ++i) Notifier->Notify(Sender, "%d", {i}, qsWait);
  }
  void Step(TObject*, const IQxNotifyParamsPtr& Params) {
    Steps.push_back(Params->GetParam(0)->GetInteger());
    Threads.push_back(GetCurrentThreadId());
    if (OnStep) OnStep(Steps.back());
    EndIfComplete();
  }
  void Finished(TObject*, const IQxNotifyParamsPtr&) {
    Done = true;
    EndIfComplete();
  }
  // Each notifier has its queue: the end may come before the last step.
  void EndIfComplete() {
    if (Done && Steps.size() == std::size_t(kSteps)) QCoreApplication::exit(0);
  }
  void Check() const {
    EXPECT_TRUE(Done);
    ASSERT_EQ(Steps.size(), std::size_t(kSteps));
    for (int i = 0; i < kSteps; ++i) ASSERT_EQ(Steps[i], i);
    for (DWORD t : Threads) ASSERT_EQ(t, MainThreadID);
  }
};

class QtBridgeActionTest : public QtBridgeTest {
 protected:
  void SetUp() override {
    QtBridgeTest::SetUp();
    FOwner = New<TComponent>(nullptr);
    FProgress = New<TProgress>();
    FProgress->Notifier = New<TQxNotifier>(FOwner);
    FProgress->Notifier->SetOnNotify(Bind(FProgress, &TProgress::Step));
    FAction = New<TQxThreadedAction>(FOwner);
    FAction->SetOnExecute(Bind(FProgress, &TProgress::Work));
    FAction->SetOnAfterExecute(Bind(FProgress, &TProgress::Finished));
  }
  void TearDown() override {
    FOwner->Free();  // waits for the action's thread
    FProgress->Free();
    QtBridgeTest::TearDown();
  }
  TComponent* FOwner = nullptr;
  TProgress* FProgress = nullptr;
  TQxThreadedAction* FAction = nullptr;
};

TEST_F(QtBridgeActionTest, PoolNotificationsReachOnNotifyInsideExec) {
  FAction->Execute({});
  EXPECT_EQ(ExecGuarded(), 0);
  FProgress->Check();
}

// The first notification opens a modal loop; the rest arrive inside it, and the last closes it.
TEST_F(QtBridgeActionTest, AHandlerInAModalLoopKeepsReceivingNotifications) {
  std::function<void()> close;
  int insideModal = 0;
  FProgress->OnStep = [&](int step) {
    if (close) ++insideModal;
    if (step == 0) RunModal(close);
    else if (step == TProgress::kSteps - 1 && close) close();
  };
  FAction->Execute({});
  EXPECT_EQ(ExecGuarded(), 0);
  FProgress->Check();
  EXPECT_EQ(insideModal, TProgress::kSteps - 1);
}

// While the main thread waits in the library, Qt's timers keep firing; the wait ends when a timer
// handler provides what it waits for. Each wait runs inside a message handler the bridge
// dispatched, so Qt's loop is re-entered from inside its own dispatch. A message posted before the
// wait stays for the loop (only Wait, which dispatches messages itself, takes it).
TEST_F(QtBridgeTest, WaitsOnTheMainThreadKeepQtTimersFiring) {
  struct Case {
    const char* Name;
    std::function<void(HANDLE event)> Provide;  // run by the third tick
    std::function<bool(HANDLE event)> Wait;     // true when it ended as it should
    bool DispatchesItself = false;
  };
  const std::vector<Case> cases = {
      {"WaitForSingleObject", [](HANDLE e) { SetEvent(e); },
       [](HANDLE e) { return WaitForSingleObject(e, kWatchdogMs) == WAIT_OBJECT_0; }},
      {"MsgWaitForMultipleObjects", [](HANDLE e) { SetEvent(e); },
       [](HANDLE e) { return MsgWaitForMultipleObjects(1, &e, FALSE, kWatchdogMs, QS_SENDMESSAGE) == WAIT_OBJECT_0; }},
      {"GetMessage", [](HANDLE) { PostThreadMessage(MainThreadID, WM_TEST + 1, 0, 0); },
       [](HANDLE) {
         MSG m;
         return GetMessage(&m, reinterpret_cast<HWND>(-1), WM_TEST + 1, WM_TEST + 1) > 0 && m.message == WM_TEST + 1;
       }},
      {"SendMessage", [](HANDLE e) { SetEvent(e); },
       [](HANDLE e) {
         // The receiving thread answers only once the timer has fired on the sending main thread.
         std::atomic<HWND> target{nullptr};
         std::thread receiver([&] {
           TTestWindow w([](TMessage& m) { m.Result = 5; });
           target = w.Handle();
           WaitForSingleObject(e, kWatchdogMs);
           MSG msg;
           PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // serves the sent message
         });
         while (!target.load()) std::this_thread::yield();
         const LRESULT r = SendMessage(target.load(), WM_TEST, 0, 0);
         receiver.join();
         return r == 5;
       }},
      {"Sleep", [](HANDLE) {}, [](HANDLE) { Sleep(200); return true; }},
      {"Wait", [](HANDLE) {}, [](HANDLE) { Wait(200); return true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    int duringWait = 0, afterWait = 0;
    bool waiting = false;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (++ticks == 3) c.Provide(event);
    });
    HWND self = nullptr;
    TTestWindow window([&](TMessage& m) {
      if (m.Msg == WM_TEST) {
        ++(waiting ? duringWait : afterWait);
      } else if (m.Msg == WM_TEST + 2) {
        QCoreApplication::exit(0);  // the end marker, posted after the wait
      } else {
        timer.start(1);
        PostMessage(self, WM_TEST, 0, 0);
        waiting = true;
        EXPECT_TRUE(c.Wait(event));
        waiting = false;
        EXPECT_GE(ticks, 3);
        timer.stop();
        PostMessage(self, WM_TEST + 2, 0, 0);
      }
    });
    self = window.Handle();
    PostMessage(self, WM_TEST + 3, 0, 0);
    EXPECT_EQ(ExecGuarded(), 0);
    EXPECT_EQ(duringWait, c.DispatchesItself ? 1 : 0);
    EXPECT_EQ(afterWait, c.DispatchesItself ? 0 : 1);
    CloseHandle(event);
  }
}

// Each way of ending one loop ends the other: WM_QUIT (from any thread, with its code) ends Qt's
// loop, and QCoreApplication::quit ends Application->Run, which is Qt's loop under the bridge.
TEST_F(QtBridgeTest, EachLoopEndsTheOther) {
  struct Case {
    const char* Name;
    std::function<void()> End;  // called inside the running loop
    bool ViaRun;                // the loop is Application->Run, else QCoreApplication::exec
    int Code;                   // what exec returns
  };
  std::thread worker;
  const std::vector<Case> cases = {
      {"Terminate from another thread ends exec", [&] { worker = std::thread([] { Application->Terminate(); }); }, false, 0},
      {"PostQuitMessage ends exec with its code", [] { PostQuitMessage(7); }, false, 7},
      {"WM_QUIT posted to the thread ends exec", [] { PostThreadMessage(MainThreadID, WM_QUIT, 3, 0); }, false, 3},
      {"QCoreApplication::quit ends Run", [] { QCoreApplication::quit(); }, true, 0},
      {"Terminate ends Run", [] { Application->Terminate(); }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    bool ranInQtLoop = false;
    QTimer::singleShot(0, [&] {
      ranInQtLoop = true;
      c.End();
    });
    if (c.ViaRun) {
      QTimer watchdog;
      watchdog.setSingleShot(true);
      QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "Run did not end in time";
        Application->Terminate();
      });
      watchdog.start(kWatchdogMs);
      Application->Run();
      EXPECT_TRUE(Application->Terminated());
    } else {
      EXPECT_EQ(ExecGuarded(), c.Code);
    }
    if (worker.joinable()) worker.join();
    EXPECT_TRUE(ranInQtLoop);
  }
}

// Application->Run called from a handler inside Qt's loop runs a nested loop; Terminate ends it and,
// like QCoreApplication::exit, the loops around it.
TEST_F(QtBridgeTest, RunInsideQtsLoopIsANestedLoopThatTerminateEnds) {
  bool runReturned = false;
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [] { Application->Terminate(); });
    Application->Run();
    runReturned = true;
  });
  EXPECT_EQ(ExecGuarded(), 0);
  EXPECT_TRUE(runReturned);
  EXPECT_TRUE(Application->Terminated());
}

// An exception that escapes the handler of a sent message is reported, the sender is released, and
// the messages behind it still arrive.
TEST_F(QtBridgeTest, AnExceptionInAHandlerIsReportedAndTheDrainGoesOn) {
  std::vector<std::string> reports;
  struct TReports : TObject {
    std::vector<std::string>* Lines = nullptr;
    void Show(TObject*, Exception& E) { Lines->push_back(E.Message()); }
  };
  auto* sink = New<TReports>();
  sink->Lines = &reports;
  const TExceptionEvent saved = Application->OnException();
  Application->SetOnException(TExceptionEvent(sink, &TReports::Show));
  std::vector<LPARAM> handled;
  TTestWindow window([&](TMessage& m) {
    handled.push_back(m.LParam);
    if (m.LParam == 1) throw Exception("the handler failed");
    if (m.LParam == 3) QCoreApplication::exit(0);
  });
  LRESULT sent = -1;
  // The sent message comes first: the posts follow once it is queued.
  std::thread sender([&] {
    sent = SendMessage(window.Handle(), WM_TEST, 0, 1);
  });
  while (!(GetQueueStatus(QS_SENDMESSAGE) >> 16)) std::this_thread::yield();
  for (LPARAM i = 2; i <= 3; ++i) PostMessage(window.Handle(), WM_TEST, 0, i);
  EXPECT_EQ(ExecGuarded(), 0);
  sender.join();
  Application->SetOnException(saved);
  sink->Free();
  EXPECT_EQ(handled, (std::vector<LPARAM>{1, 2, 3}));
  EXPECT_EQ(reports, std::vector<std::string>{"the handler failed"});
  EXPECT_EQ(sent, 0);
}

TEST_F(QtBridgeTest, ABridgeIsMadeOnlyOnceAndOnlyOnTheMainThread) {
  EXPECT_THROW(TQtBridge second, EQtBridgeError);
  EXPECT_EQ(TQtBridge::Current(), FBridge.get());
  FBridge.reset();
  std::thread([] { EXPECT_THROW(TQtBridge offMain, EQtBridgeError); }).join();
  EXPECT_EQ(TQtBridge::Current(), nullptr);
}

// A handler that ends the bridge leaves the rest of the queue in place for the next one.
TEST_F(QtBridgeTest, EndingTheBridgeInsideAHandlerKeepsTheRestQueued) {
  std::vector<LPARAM> handled;
  TTestWindow window([&](TMessage& m) {
    handled.push_back(m.LParam);
    if (m.LParam == 1) {
      FBridge.reset();
      QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
    }
    if (m.LParam == 3) QCoreApplication::exit(1);
  });
  for (LPARAM i = 1; i <= 3; ++i) PostMessage(window.Handle(), WM_TEST, 0, i);
  EXPECT_EQ(ExecGuarded(), 0);
  EXPECT_EQ(handled, std::vector<LPARAM>{1});
  FBridge = std::make_unique<TQtBridge>();
  EXPECT_EQ(ExecGuarded(), 1);
  EXPECT_EQ(handled, (std::vector<LPARAM>{1, 2, 3}));
}

}  // namespace
}  // namespace qx

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef QX_BRIDGE_WIDGETS
  QApplication app(argc, argv);
  // Each test ends Qt's loop itself, once everything it waits for has arrived; a modal dialog that
  // closes (the last window) must not end the loop first.
  QApplication::setQuitOnLastWindowClosed(false);
#else
  QCoreApplication app(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
