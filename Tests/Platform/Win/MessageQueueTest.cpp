// Posting and retrieving: error codes, FIFO order, filters, the quit flag's order, the "new input"
// bits that the message wait and GetQueueStatus see, the eventfd for foreign loops, and no lost
// wake-up when posts race the receiver going to sleep.
#include "Platform/Win/Futex.h"
#include "Platform/Win/MessageQueue.h"
#include "Platform/WinApi.h"
#include "Tests/Platform/Win/WinTestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <deque>
#include <climits>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
const HWND kGarbage = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234'5678'9ABCull));

std::vector<UINT>* g_Dispatched = nullptr;

LRESULT RecordProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
  if (msg >= WM_USER && g_Dispatched) g_Dispatched->push_back(msg);
  if (msg == WM_USER + 99) throw std::runtime_error("from the window procedure");
  return msg >= WM_USER ? static_cast<LRESULT>(wParam * 2) : DefWindowProc(nullptr, msg, 0, 0);
}

// Drains the calling thread's queue so that a test starts and ends with it empty.
void Drain() {
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

class MessageQueueTest : public qx::test::WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordProc;
    wc.lpszClassName = "MessageQueueTestClass";
    RegisterClassA(&wc);  // already registered by an earlier test: fine
    FA = CreateWindowExA(0, "MessageQueueTestClass", "A", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    FB = CreateWindowExA(0, "MessageQueueTestClass", "B", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(FA && FB);
    Drain();
    g_Dispatched = &FDispatched;
  }
  void TearDown() override {
    g_Dispatched = nullptr;
    EXPECT_TRUE(DestroyWindow(FA));
    EXPECT_TRUE(DestroyWindow(FB));
    Drain();
    WinTest::TearDown();
  }

  // The messages taken by repeated PeekMessage(PM_REMOVE) with one filter, as "hwnd:msg" tokens.
  std::string TakeAll(HWND filter, UINT lo, UINT hi) {
    std::string out;
    MSG m;
    while (PeekMessage(&m, filter, lo, hi, PM_REMOVE)) out += Name(m) + " ";
    return out;
  }
  std::string Name(const MSG& m) {
    const char* w = m.hwnd == FA ? "A" : m.hwnd == FB ? "B" : m.hwnd ? "?" : "T";
    if (m.message == WM_QUIT) return std::string("quit") + std::to_string(static_cast<int>(m.wParam));
    return std::string(w) + std::to_string(m.message - WM_USER);
  }

  HWND FA = nullptr;
  HWND FB = nullptr;
  std::vector<UINT> FDispatched;
};

TEST_F(MessageQueueTest, CallsFailWithTheOriginalErrorCodes) {
  HWND dead = CreateWindowExA(0, "MessageQueueTestClass", "dead", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(dead);
  ASSERT_TRUE(DestroyWindow(dead));

  DWORD queueless = 0;
  std::promise<void> release;
  std::promise<DWORD> started;
  std::thread idle([&] {
    started.set_value(GetCurrentThreadId());
    release.get_future().wait();
  });
  queueless = started.get_future().get();

  MSG m{};
  COPYDATASTRUCT cds{1, 0, nullptr};
  struct Row {
    const char* name;
    std::function<LONG_PTR()> call;
    LONG_PTR result;
    DWORD error;
  } rows[] = {
      {"post to a garbage window", [&] { return PostMessage(kGarbage, WM_USER, 0, 0); }, FALSE, ERROR_INVALID_WINDOW_HANDLE},
      {"post to a destroyed window", [&] { return PostMessage(dead, WM_USER, 0, 0); }, FALSE, ERROR_INVALID_WINDOW_HANDLE},
      {"post WM_COPYDATA", [&] { return PostMessage(FA, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)); }, FALSE, ERROR_MESSAGE_SYNC_ONLY},
      {"post to a thread without a queue", [&] { return PostThreadMessage(queueless, WM_USER, 0, 0); }, FALSE, ERROR_INVALID_THREAD_ID},
      {"post to no thread", [&] { return PostThreadMessage(0, WM_USER, 0, 0); }, FALSE, ERROR_INVALID_THREAD_ID},
      {"peek with a garbage filter", [&] { return PeekMessage(&m, kGarbage, 0, 0, PM_REMOVE); }, FALSE, ERROR_INVALID_WINDOW_HANDLE},
      {"peek with a destroyed filter", [&] { return PeekMessage(&m, dead, 0, 0, PM_REMOVE); }, FALSE, ERROR_INVALID_WINDOW_HANDLE},
      {"get with a garbage filter", [&] { return GetMessage(&m, kGarbage, 0, 0); }, -1, ERROR_INVALID_WINDOW_HANDLE},
      {"get without a MSG", [&] { return GetMessage(nullptr, nullptr, 0, 0); }, -1, ERROR_INVALID_PARAMETER},
      {"send to a garbage window", [&] { return SendMessage(kGarbage, WM_USER, 0, 0); }, 0, ERROR_INVALID_WINDOW_HANDLE},
      {"send with timeout to a destroyed window",
       [&] { DWORD_PTR r = 7; return SendMessageTimeout(dead, WM_USER, 0, 0, SMTO_BLOCK, 100, &r) + static_cast<LONG_PTR>(r); },
       0, ERROR_INVALID_WINDOW_HANDLE},
      {"dispatch to a destroyed window", [&] { MSG d{dead, WM_USER, 0, 0, 0, {}}; return DispatchMessage(&d); }, 0, ERROR_INVALID_WINDOW_HANDLE},
      {"destroy a garbage window", [&] { return DestroyWindow(kGarbage); }, FALSE, ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetLastError(0xDEAD);
    EXPECT_EQ(r.call(), r.result);
    EXPECT_EQ(GetLastError(), r.error);
  }
  release.set_value();
  idle.join();
}

TEST_F(MessageQueueTest, PostQuotaIsTenThousandPerQueue) {
  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(PostMessage(FA, WM_USER, i, 0)) << i;
  SetLastError(0);
  EXPECT_FALSE(PostMessage(FB, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_FALSE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_TRUE(PostMessage(FA, WM_USER, 0, 0));
}

TEST_F(MessageQueueTest, FiltersTakeMatchingMessagesInPostingOrder) {
  ASSERT_TRUE(PostMessage(FA, WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostMessage(FB, WM_USER + 2, 0, 0));
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 3, 0, 0));
  ASSERT_TRUE(PostMessage(nullptr, WM_USER + 4, 0, 0));  // a thread message too
  ASSERT_TRUE(PostMessage(FA, WM_USER + 5, 0, 0));
  ASSERT_TRUE(PostMessage(FB, WM_USER + 0x100, 0, 0));

  MSG m;
  ASSERT_TRUE(PeekMessage(&m, FB, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(Name(m), "B2");
  EXPECT_EQ(TakeAll(FA, 0, 0), "A1 A5 ");
  EXPECT_EQ(TakeAll(nullptr, WM_USER + 0x100, WM_USER + 0x1FF), "B256 ");
  EXPECT_EQ(TakeAll(kThreadOnly, 0, 0), "T3 T4 ");
  EXPECT_EQ(TakeAll(nullptr, WM_USER + 3, WM_USER + 1), "");  // empty range
  EXPECT_EQ(TakeAll(nullptr, 0, 0), "B2 ");
}

// The posted FIFO is a ring that grows, wraps and gives its storage back once drained: random
// posts, filtered and unfiltered removals and a purge, in phases that fill it past several
// growths and drain it, must match a plain FIFO model message for message.
TEST_F(MessageQueueTest, PostedMessagesKeepTheirOrderAcrossGrowthWrapAndPurge) {
  HWND c = CreateWindowExA(0, "MessageQueueTestClass", "C", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(c);
  std::deque<std::pair<HWND, WPARAM>> model;
  std::mt19937 rng(22);
  WPARAM seq = 0;
  const HWND targets[] = {FA, FB, c};
  auto takeAndCheck = [&](HWND filter) {
    auto it = std::find_if(model.begin(), model.end(), [&](auto& e) { return !filter || e.first == filter; });
    MSG m;
    const bool got = PeekMessage(&m, filter, 0, 0, PM_REMOVE);
    ASSERT_EQ(got, it != model.end());
    if (!got) return;
    ASSERT_EQ(m.hwnd, it->first);
    ASSERT_EQ(m.wParam, it->second);
    model.erase(it);
  };
  for (int phase = 0; phase < 6; ++phase) {
    const bool filling = phase % 2 == 0;
    for (int k = 0; k < 3000 || (!filling && !model.empty()); ++k) {
      const unsigned r = rng() % 8;
      if (filling ? r < 6 : r < 1) {
        const HWND h = targets[rng() % 3];
        ASSERT_TRUE(PostMessage(h, WM_USER + 1, ++seq, 0));
        model.emplace_back(h, seq);
      } else {
        takeAndCheck(r % 2 ? nullptr : targets[rng() % 2]);
        if (HasFatalFailure()) return;
      }
    }
  }
  for (int k = 0; k < 200; ++k) {
    const HWND h = targets[k % 3];
    ASSERT_TRUE(PostMessage(h, WM_USER + 1, ++seq, 0));
    model.emplace_back(h, seq);
  }
  ASSERT_TRUE(DestroyWindow(c));  // its messages go, the others keep their order
  std::erase_if(model, [&](auto& e) { return e.first == c; });
  while (!model.empty() && !HasFatalFailure()) takeAndCheck(nullptr);
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, QuitComesAfterEveryPostedMessageAndCoalesces) {
  ASSERT_TRUE(PostMessage(FA, WM_USER + 1, 0, 0));
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessage(FB, WM_USER + 2, 0, 0));
  PostQuitMessage(7);

  MSG m;
  // A filter that matches nothing still gets the quit, but only once no matching message is left.
  ASSERT_TRUE(PeekMessage(&m, FA, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));
  EXPECT_EQ(Name(m), "A1");
  EXPECT_EQ(TakeAll(FA, WM_USER + 1, WM_USER + 1), "A1 quit7 ");
  PostQuitMessage(7);
  ASSERT_TRUE(PeekMessage(&m, FB, WM_USER + 50, WM_USER + 60, PM_NOREMOVE));  // B2 does not match
  EXPECT_EQ(Name(m), "quit7");
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(Name(m), "B2") << "a posted message still goes first";

  EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(Name(m), "B2");
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(Name(m), "quit7") << "PM_NOREMOVE leaves the flag";
  EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << "one quit for several calls";

  // A WM_QUIT posted as a thread message is an ordinary FIFO entry.
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_QUIT, 5, 0));
  ASSERT_TRUE(PostMessage(FA, WM_USER + 1, 0, 0));
  EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_EQ(TakeAll(nullptr, 0, 0), "A1 ");
}

TEST_F(MessageQueueTest, DispatchCallsTheWindowProcedure) {
  ASSERT_TRUE(PostMessage(FA, WM_USER + 1, 21, 0));
  ASSERT_TRUE(PostMessage(nullptr, WM_USER + 2, 0, 0));
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(DispatchMessage(&m), 42);
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(DispatchMessage(&m), 0) << "a thread message has no procedure";
  EXPECT_EQ(FDispatched, std::vector<UINT>{WM_USER + 1});
  EXPECT_FALSE(TranslateMessage(&m));
  MSG key{FA, WM_KEYDOWN, 0, 0, 0, {}};
  EXPECT_TRUE(TranslateMessage(&key));
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << "TranslateMessage posts nothing";

  MSG boom{FA, WM_USER + 99, 0, 0, 0, {}};
  EXPECT_THROW(DispatchMessage(&boom), std::runtime_error);

  // Messages queued for a window that dies go with it.
  ASSERT_TRUE(PostMessage(FB, WM_USER + 3, 0, 0));
  HWND b = FB;
  ASSERT_TRUE(DestroyWindow(b));
  FB = CreateWindowExA(0, "MessageQueueTestClass", "B", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(FB, b) << "a new window never takes a dead one's handle";
  EXPECT_EQ(TakeAll(nullptr, 0, 0), "");
}

TEST_F(MessageQueueTest, OnlyInputNewSinceTheLastLookWakesAMessageWait) {
  const DWORD input = WAIT_OBJECT_0;  // with no handles, input is index 0
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(PostMessage(FA, WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostMessage(FA, WM_USER + 2, 0, 0));
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), input);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), input) << "a wait does not mark input seen";
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_SENDMESSAGE, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));  // one of two taken: the rest is old
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), input);

  // GetQueueStatus: HIWORD what is there, LOWORD what is new; asking clears the new bits asked for.
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE), static_cast<DWORD>(QS_POSTMESSAGE << 16));
  ASSERT_TRUE(PostMessage(FA, WM_USER + 3, 0, 0));
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE), static_cast<DWORD>(QS_POSTMESSAGE << 16 | QS_POSTMESSAGE));
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE),
            static_cast<DWORD>((QS_POSTMESSAGE | QS_ALLPOSTMESSAGE) << 16 | QS_ALLPOSTMESSAGE));

  // A filtered look clears QS_POSTMESSAGE but not QS_ALLPOSTMESSAGE.
  ASSERT_TRUE(PostMessage(FA, WM_USER + 4, 0, 0));
  EXPECT_FALSE(PeekMessage(&m, FB, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE) & 0xFFFF, static_cast<DWORD>(QS_ALLPOSTMESSAGE));
  Drain();
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);

  // A post arriving after a look that found nothing is new.
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
  PostQuitMessage(0);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), input) << "the quit flag is input too";
  Drain();
}

TEST_F(MessageQueueTest, PostsFromAnotherThreadWakeGetMessageAndWaitMessage) {
  const DWORD self = GetCurrentThreadId();
  std::promise<void> posted;
  std::thread poster([&] {
    EXPECT_TRUE(PostMessage(FA, WM_USER + 1, 1, 0));
    EXPECT_TRUE(PostThreadMessage(self, WM_USER + 2, 2, 0));
    posted.set_value();
  });
  MSG m;
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(Name(m), "A1");
  posted.get_future().wait();
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(Name(m), "T2");
  poster.join();

  // WaitMessage returns at once for input that came after the last look, even before the call...
  ASSERT_TRUE(PostMessage(FA, WM_USER + 3, 0, 0));
  EXPECT_TRUE(WaitMessage());
  // ...and otherwise ignores what was seen and returns for the next arrival.
  EXPECT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
  std::thread later([&] { EXPECT_TRUE(PostMessage(FB, WM_USER + 4, 0, 0)); });
  EXPECT_TRUE(WaitMessage());
  later.join();
  // GetMessage blocks for a matching message while others wait.
  std::thread third([&] { EXPECT_TRUE(PostMessage(FB, WM_USER + 5, 0, 0)); });
  ASSERT_EQ(GetMessage(&m, FB, WM_USER + 5, WM_USER + 5), TRUE);
  third.join();
  EXPECT_EQ(TakeAll(nullptr, 0, 0), "A3 B4 ");
}

TEST_F(MessageQueueTest, WakeFdSignalsNewInputForAForeignLoop) {
  const int fd = qx::internal::ThreadQueueWakeFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fd, qx::internal::ThreadQueueWakeFd());
  auto readable = [fd](int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
  };
  auto reset = [fd] {
    std::uint64_t v;
    return read(fd, &v, sizeof v) == sizeof v;
  };
  if (readable(0)) reset();  // left from an earlier test on this thread
  EXPECT_FALSE(readable(0));

  std::thread poster([&] { EXPECT_TRUE(PostMessage(FA, WM_USER + 1, 0, 0)); });
  EXPECT_TRUE(readable(10'000));
  poster.join();
  EXPECT_TRUE(reset());
  EXPECT_FALSE(readable(0)) << "reading resets it";
  ASSERT_TRUE(PostMessage(FA, WM_USER + 2, 0, 0));
  EXPECT_FALSE(readable(0)) << "nothing new since the signal was given";
  EXPECT_EQ(TakeAll(nullptr, 0, 0), "A1 A2 ");
  ASSERT_TRUE(PostMessage(FB, WM_USER + 3, 0, 0));
  EXPECT_TRUE(readable(0)) << "new after the loop looked";
  reset();
  Drain();
}

// A poster that wakes the receiver once for several posts: an unsignalled post is new input to the
// receiver's next look and next message wait, and the signal reaches it wherever it sleeps: in
// GetMessage, or behind the eventfd of a foreign loop.
TEST_F(MessageQueueTest, UnsignalledPostsAreSeenAndTheSignalWakesEveryKindOfSleeper) {
  using qx::internal::PostMessageUnsignalled;
  using qx::internal::SignalWindowThread;
  ASSERT_TRUE(PostMessageUnsignalled(FA, WM_USER + 1, 0, 0));
  EXPECT_TRUE(WaitMessage()) << "new input since the last look";
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  EXPECT_EQ(TakeAll(nullptr, 0, 0), "A1 ");

  // Asleep in GetMessage before the posts: they wait for the signal.
  qx::internal::SleeperClaim& sleeper = qx::internal::CurrentQueue().FSignal->FSleeper;
  std::thread poster([&] {
    while (sleeper.FArmed.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(PostMessageUnsignalled(FA, WM_USER + 2, 0, 0));
    EXPECT_TRUE(PostMessageUnsignalled(FB, WM_USER + 3, 0, 0));
    SignalWindowThread(FB);
  });
  MSG m;
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
  poster.join();
  EXPECT_EQ(Name(m) + " " + TakeAll(nullptr, 0, 0), "A2 B3 ");

  // A foreign loop's descriptor is written by the signal, once for the posts before it.
  const int fd = qx::internal::ThreadQueueWakeFd();
  ASSERT_GE(fd, 0);
  std::uint64_t v;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) == 1) {
    ASSERT_EQ(read(fd, &v, sizeof v), ssize_t(sizeof v));
  }
  std::thread other([&] {
    EXPECT_TRUE(PostMessageUnsignalled(FA, WM_USER + 4, 0, 0));
    EXPECT_TRUE(PostMessageUnsignalled(FA, WM_USER + 5, 0, 0));
    SignalWindowThread(FA);
  });
  EXPECT_EQ(poll(&p, 1, 10'000), 1);
  other.join();
  EXPECT_EQ(TakeAll(nullptr, 0, 0), "A4 A5 ");
  Drain();
}

// A post target checks its window under the receiving queue's lock: posts reach the window while
// it lives, fail as PostMessage does once it is gone (also when a new window takes its slot), and
// a post racing the window's destruction never leaves a message for the dead window behind.
TEST_F(MessageQueueTest, APostTargetReachesOnlyItsLiveWindow) {
  using qx::internal::WindowPostTarget;
  auto make = [](const char* title) {
    return CreateWindowExA(0, "MessageQueueTestClass", title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  };
  HWND c = make("C");
  ASSERT_TRUE(c);
  auto target = std::make_unique<WindowPostTarget>(c);
  std::thread([&] {
    EXPECT_TRUE(target->Post(WM_USER + 1, 0, 0, true));
    EXPECT_TRUE(target->Post(WM_USER + 2, 0, 0, false));
    target->Signal();
    EXPECT_FALSE(target->Post(WM_SETTEXT, 0, 0, true));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MESSAGE_SYNC_ONLY));
  }).join();
  MSG m;
  ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.hwnd, c);
  EXPECT_EQ(m.message, UINT(WM_USER + 1));
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, UINT(WM_USER + 2));

  ASSERT_TRUE(DestroyWindow(c));
  HWND successor = make("successor");  // takes the freed slot
  ASSERT_TRUE(successor);
  std::thread([&] {
    SetLastError(0);
    EXPECT_FALSE(target->Post(WM_USER + 3, 0, 0, true));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  }).join();
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << "nothing reached the successor";
  target.reset();
  EXPECT_TRUE(DestroyWindow(successor));

  for (int round = 0; round < 200; ++round) {
    HWND d = make("D");
    ASSERT_TRUE(d);
    WindowPostTarget racing(d);
    std::atomic<bool> started{false};
    std::thread poster([&] {
      int accepted = 0;
      while (racing.Post(WM_USER + 4, 0, 0, false)) {
        if (++accepted == 8) started.store(true);
      }
      started.store(true);
    });
    while (!started.load()) std::this_thread::yield();
    ASSERT_TRUE(DestroyWindow(d));
    poster.join();
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) ASSERT_NE(m.hwnd, d) << "a message outlived its window";
  }
}

// Posters send short bursts with pauses of a few microseconds, so that most posts race the receiver
// as it finishes a batch and goes back to sleep, in each of the three ways a thread sleeps for
// messages (GetMessage, WaitMessage, the message wait). Every message must arrive without help. A
// watchdog that finds the receiver stuck wakes it behind the queue's back, so that a lost wake-up
// fails the test instead of hanging it.
TEST_F(MessageQueueTest, PostsRacingTheReceiverGoingToSleepAreNeverLost) {
  constexpr int kPosters = 3;
  constexpr int kEach = 20000;
  qx::internal::MessageQueue& queue = qx::internal::CurrentQueue();
  std::atomic<std::uint32_t>& wakeWord = qx::internal::ThreadWakeWord(qx::internal::CurrentThreadRecord());
  std::atomic<int> received{0};
  std::atomic<bool> done{false};
  std::atomic<int> rescues{0};
  std::atomic<int> mode{-1};
  std::thread watchdog([&] {
    int last = -1;
    for (int idle = 0; !done.load();) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int now = received.load();
      idle = now == last ? idle + 1 : 0;
      last = now;
      if (idle == 50) {  // five seconds without progress
        rescues.fetch_add(1);
        ADD_FAILURE() << "stuck in wait kind " << mode.load() << " after " << received.load();
        queue.FSignal->FSeq.fetch_add(1);
        qx::internal::FutexWake(queue.FSignal->FSeq, INT_MAX, false);
        wakeWord.fetch_add(1);
        qx::internal::FutexWake(wakeWord, 1, false);
        idle = 0;
      }
    }
  });
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      std::minstd_rand rng(unsigned(p + 1));
      for (int i = 0; i < kEach;) {
        for (int burst = 1 + int(rng() % 3); burst > 0 && i < kEach; --burst, ++i)
          while (!PostMessage(FA, WM_USER + 1, WPARAM(p), LPARAM(i))) std::this_thread::yield();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 20);
        while (std::chrono::steady_clock::now() < until) {
        }
      }
    });
  std::vector<int> next(kPosters, 0);
  bool inOrder = true;
  auto take = [&](const MSG& m) {
    if (m.message != WM_USER + 1) return;
    inOrder &= int(m.lParam) == next[m.wParam]++;
    received.fetch_add(1);
  };
  MSG m;
  for (int round = 0; received.load() < kPosters * kEach; ++round) {
    mode = round % 3;
    switch (round % 3) {
      case 0:
        ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
        take(m);
        break;
      case 1:
        ASSERT_TRUE(WaitMessage());
        break;
      default:
        ASSERT_NE(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0), WAIT_FAILED);
        break;
    }
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) take(m);
  }
  for (auto& t : posters) t.join();
  done = true;
  watchdog.join();
  EXPECT_EQ(rescues.load(), 0) << "the receiver slept through a post";
  EXPECT_TRUE(inOrder);
  Drain();
}

}  // namespace
