// SendMessage across threads: handled only where the target retrieves messages, the blocked sender
// handling sends aimed at itself, SMTO_BLOCK, and senders released when the target thread ends.
#include "Platform/WinApi.h"
#include "Tests/Platform/Win/WinTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

constexpr UINT kDouble = WM_USER + 1;  // returns wParam * 2
constexpr UINT kPing = WM_USER + 2;    // sends kPong to the window in lParam, returns its answer
constexpr UINT kPingBlocked = WM_USER + 3;
constexpr UINT kPong = WM_USER + 4;
constexpr UINT kThrow = WM_USER + 5;

std::mutex g_TraceLock;
std::string g_Trace;
std::atomic<int> g_Calls{0};

void Trace(const std::string& s) {
  std::lock_guard lock(g_TraceLock);
  g_Trace += s + ";";
}

LRESULT Proc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kDouble:
      g_Calls.fetch_add(1);
      Trace("double " + std::to_string(wParam) + " on " + std::to_string(GetCurrentThreadId()));
      return static_cast<LRESULT>(wParam * 2);
    case kPing:
      return SendMessage(reinterpret_cast<HWND>(lParam), kPong, wParam, 0) + 1;
    case kPingBlocked: {
      DWORD_PTR r = 0;
      if (SendMessageTimeout(reinterpret_cast<HWND>(lParam), kPong, wParam, 0, SMTO_BLOCK, 200, &r)) return 1;
      return static_cast<LRESULT>(GetLastError());
    }
    case kPong:
      Trace("pong on " + std::to_string(GetCurrentThreadId()));
      return static_cast<LRESULT>(wParam * 10);
    case kThrow:
      throw std::runtime_error("thrown while handling a sent message");
    case WM_COPYDATA: {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      Trace("copydata " + std::to_string(cds->dwData) + " " +
            std::string(static_cast<const char*>(cds->lpData), cds->cbData));
      return 1;
    }
    default:
      return DefWindowProc(nullptr, msg, wParam, lParam);
  }
}

HWND MakeWindow() {
  static const ATOM atom = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "MessageSendTestClass";
    return RegisterClassA(&wc);
  }();
  EXPECT_NE(atom, 0);
  return CreateWindowExA(0, "MessageSendTestClass", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// A thread that owns a window. Until `go` is set it sits in a plain wait; then it runs a pumping
// wait (MsgWaitForMultipleObjectsEx + PeekMessage/DispatchMessage) until `stop` is set.
class Target {
 public:
  Target() : FGo(CreateEventA(nullptr, TRUE, FALSE, nullptr)), FStop(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    std::promise<std::pair<HWND, DWORD>> ready;
    auto f = ready.get_future();
    FThread = std::thread([this, &ready] {
      HWND h = MakeWindow();
      ready.set_value({h, GetCurrentThreadId()});
      EXPECT_EQ(WaitForSingleObject(FGo, INFINITE), WAIT_OBJECT_0);
      for (;;) {
        const DWORD r = MsgWaitForMultipleObjectsEx(1, &FStop, INFINITE, QS_ALLINPUT, 0);
        if (r == WAIT_OBJECT_0) break;
        EXPECT_EQ(r, WAIT_OBJECT_0 + 1);
        MSG m;
        try {
          while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        } catch (const std::runtime_error&) {
          FCaught.fetch_add(1);
        }
      }
      EXPECT_TRUE(DestroyWindow(h));
    });
    std::tie(FWindow, FThreadId) = f.get();
  }
  ~Target() {
    SetEvent(FGo);
    SetEvent(FStop);
    FThread.join();
    CloseHandle(FGo);
    CloseHandle(FStop);
  }
  void Go() { SetEvent(FGo); }

  HWND FWindow = nullptr;
  DWORD FThreadId = 0;
  std::atomic<int> FCaught{0};

 private:
  HANDLE FGo;
  HANDLE FStop;
  std::thread FThread;
};

class MessageSendTest : public qx::test::WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    g_Trace.clear();
    g_Calls = 0;
  }
  static std::string Tid(DWORD id) { return std::to_string(id); }
};

TEST_F(MessageSendTest, SameThreadSendIsADirectCall) {
  HWND h = MakeWindow();
  ASSERT_TRUE(h);
  EXPECT_EQ(SendMessage(h, kDouble, 4, 0), 8);
  EXPECT_EQ(g_Trace, "double 4 on " + Tid(GetCurrentThreadId()) + ";");
  DWORD_PTR r = 0;
  EXPECT_TRUE(SendMessageTimeout(h, kDouble, 5, 0, SMTO_BLOCK, 0, &r));
  EXPECT_EQ(r, 10u);
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << "nothing was queued";
  EXPECT_TRUE(DestroyWindow(h));
}

TEST_F(MessageSendTest, HandledInsideAPumpingWaitNotInsideAPlainOne) {
  Target t;
  // The target sits in WaitForSingleObject: the send waits in its queue until it times out.
  DWORD_PTR r = 99;
  SetLastError(0);
  EXPECT_FALSE(SendMessageTimeout(t.FWindow, kDouble, 1, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, 300, &r));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(g_Calls.load(), 0);

  // Once it pumps, the timed-out message is still handled, before the next one (FIFO).
  t.Go();
  EXPECT_EQ(SendMessage(t.FWindow, kDouble, 21, 0), 42);
  EXPECT_EQ(g_Trace, "double 1 on " + Tid(t.FThreadId) + ";double 21 on " + Tid(t.FThreadId) + ";");
}

// The sender of a WM_COPYDATA that timed out has its buffer back; the late handler reads a copy.
TEST_F(MessageSendTest, TimedOutCopyDataIsHandledLaterFromACopy) {
  Target t;
  {
    std::string text = "first line";
    COPYDATASTRUCT cds{7, static_cast<DWORD>(text.size()), text.data()};
    DWORD_PTR r = 0;
    EXPECT_FALSE(SendMessageTimeout(t.FWindow, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_BLOCK, 100, &r));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    text.assign(text.size(), 'x');  // the sender reuses its buffer
  }
  t.Go();
  EXPECT_EQ(SendMessage(t.FWindow, kDouble, 1, 0), 2);
  EXPECT_EQ(g_Trace, "copydata 7 first line;double 1 on " + Tid(t.FThreadId) + ";");
}

TEST_F(MessageSendTest, BlockedSenderHandlesSendsAimedAtItselfUnlessSmtoBlock) {
  HWND mine = MakeWindow();
  ASSERT_TRUE(mine);
  Target t;
  t.Go();
  // The target's procedure sends back to us while we are blocked in SendMessage.
  EXPECT_EQ(SendMessage(t.FWindow, kPing, 3, reinterpret_cast<LPARAM>(mine)), 31);
  EXPECT_EQ(g_Trace, "pong on " + Tid(GetCurrentThreadId()) + ";");

  // With SMTO_BLOCK we do not: the target's own send to us times out.
  g_Trace.clear();
  DWORD_PTR r = 0;
  ASSERT_TRUE(SendMessageTimeout(t.FWindow, kPingBlocked, 4, reinterpret_cast<LPARAM>(mine), SMTO_BLOCK, 60'000, &r));
  EXPECT_EQ(r, ERROR_TIMEOUT);
  EXPECT_EQ(g_Trace, "");
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));  // handles the late pong
  EXPECT_EQ(g_Trace, "pong on " + Tid(GetCurrentThreadId()) + ";");
  EXPECT_TRUE(DestroyWindow(mine));
}

TEST_F(MessageSendTest, EndingTargetThreadReleasesItsSenders) {
  std::promise<HWND> ready;
  std::thread target([&] {
    HWND h = MakeWindow();
    ready.set_value(h);
    // Wakes for the sent message but never retrieves it, then ends with the window alive.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 60'000, QS_SENDMESSAGE, 0), WAIT_OBJECT_0);
  });
  HWND h = ready.get_future().get();
  SetLastError(0);
  EXPECT_EQ(SendMessage(h, kDouble, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  target.join();
  EXPECT_EQ(g_Calls.load(), 0);
  EXPECT_FALSE(IsWindow(h)) << "a thread's windows die with it";
  EXPECT_FALSE(PostMessage(h, kDouble, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MessageSendTest, SenderIsReleasedWhenTheProcedureThrows) {
  Target t;
  t.Go();
  EXPECT_EQ(SendMessage(t.FWindow, kThrow, 0, 0), 0);
  EXPECT_EQ(SendMessage(t.FWindow, kDouble, 2, 0), 4) << "the target goes on pumping";
  EXPECT_EQ(t.FCaught.load(), 1);
}

TEST_F(MessageSendTest, ManySendersOneTarget) {
  Target t;
  t.Go();
  constexpr int kSenders = 6, kEach = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) {
        const WPARAM v = static_cast<WPARAM>(s * kEach + i);
        if (SendMessage(t.FWindow, kDouble, v, 0) != static_cast<LRESULT>(v * 2)) wrong.fetch_add(1);
        if (i % 3 == 0 && !PostMessage(t.FWindow, WM_NULL, 0, 0)) wrong.fetch_add(1);
      }
    });
  for (auto& s : senders) s.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(g_Calls.load(), kSenders * kEach);
}

}  // namespace
