// Shared pieces of the threading-core suites: a fixture that checks nothing is left behind, a
// pump that delivers notifications on the test's (main) thread, and a recorder of the exceptions
// the application shows.
#pragma once

#include "Platform/Forms.h"
#include "Threads/QxThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qx::test {

// Dispatches the calling thread's messages (Wait) until pred holds or timeoutMs pass; answers pred.
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Wait(2);
  }
  return true;
}

// Waits without pumping, for conditions that other threads bring about.
inline bool SpinUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    win::SleepEx(1, win::FALSE);
  }
  return true;
}

// Records what Application->HandleException shows, as "Class: Message" lines.
class TShownExceptions : public TObject {
  QX_CLASS(TShownExceptions, TObject)
 public:
  TShownExceptions() {
    FSaved = Application->OnException();
    Application->SetOnException(TExceptionEvent(this, &TShownExceptions::Show));
  }
  ~TShownExceptions() override { Application->SetOnException(FSaved); }

  void Show(TObject* Sender, Exception& E) {
    std::scoped_lock lock(FLock);
    FSenders.push_back(Sender);
    FLines.push_back(E.ClassName() + ": " + E.Message());
  }
  std::vector<std::string> Lines() {
    std::scoped_lock lock(FLock);
    return FLines;
  }
  std::vector<TObject*> Senders() {
    std::scoped_lock lock(FLock);
    return FSenders;
  }

 private:
  TExceptionEvent FSaved;
  std::mutex FLock;
  std::vector<std::string> FLines;
  std::vector<TObject*> FSenders;
};

// Checks after each test that every worker host thread, notification queue, posted message, pack
// and handle made by the test is gone again. Adopted threads stay in the registry until it is
// pruned, so they are counted apart.
class TThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_NotifierThread.load(), nullptr) << "the notifier thread runs from start-up";
    FWorkers = Workers();
    FQueues = g_NotificationItemQueueCount.load();
    FPacks = g_ParamListCount.load();
    FHandles = Handles();
  }
  void TearDown() override {
    // Deliveries still in flight are the test's own: let them land.
    PumpUntil([] { return g_NotifyBacklog.load() == 0; }, 5000);
    EXPECT_EQ(Workers(), FWorkers) << "worker host threads left behind";
    EXPECT_EQ(g_NotificationItemQueueCount.load(), FQueues) << "notification queues left behind";
    EXPECT_EQ(g_NotifyBacklog.load(), 0) << "notification messages left behind";
    EXPECT_TRUE(PumpUntil([&] { return g_NotifyBacklog.load() == 0 && g_ParamListCount.load() == FPacks; }, 2000))
        << "packs left behind: " << g_ParamListCount.load() - FPacks;
    EXPECT_EQ(Handles(), FHandles) << "handles left behind";
  }

  static int Workers() { return g_HostThreadCount.load() - g_HostThreadList->Count(); }
  // Open handles, less the duplicated handles of adopted threads.
  static long Handles() { return long(qx::internal::OpenHandleCount()) - g_HostThreadList->Count(); }

 private:
  int FWorkers = 0;
  int FQueues = 0;
  int FPacks = 0;
  long FHandles = 0;
};

}  // namespace qx::test
