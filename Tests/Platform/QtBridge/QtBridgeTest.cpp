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
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace qx

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef QX_BRIDGE_WIDGETS
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
