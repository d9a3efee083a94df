// Events: reset modes, the call table, and PulseEvent releasing exactly the threads present.
#include "Tests/Platform/Win/WinTestSupport.h"

#include <memory>
#include <vector>

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

class EventTest : public WinTest {};

TEST_F(EventTest, AutoResetDoesNotCountAndManualStaysSet) {
  Handle autoEv(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  SetEvent(autoEv);
  SetEvent(autoEv);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);

  Handle manual(CreateEvent(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST_F(EventTest, CallTable) {
  Handle ev(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  Handle sem(CreateSemaphore(nullptr, 0, 1, nullptr));
  HANDLE closed = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(closed);
  struct Row {
    BOOL (*Call)(HANDLE);
    const char* Name;
  };
  const Row calls[] = {{SetEvent, "SetEvent"}, {ResetEvent, "ResetEvent"}, {PulseEvent, "PulseEvent"}};
  for (const Row& c : calls) {
    EXPECT_TRUE(c.Call(ev)) << c.Name;
    for (HANDLE bad : {closed, sem.Get(), HANDLE(nullptr), GetCurrentThread()}) {
      SetLastError(0);
      EXPECT_FALSE(c.Call(bad)) << c.Name;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.Name;
    }
  }
  SetLastError(77);
  Handle fresh(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  EXPECT_EQ(GetLastError(), 0u);
}

// Waiters that are all inside their wait before the pulse; each one the pulse frees posts Done.
struct PulseFixture {
  Handle Ev;
  Handle Stop{CreateEvent(nullptr, TRUE, FALSE, nullptr)};
  Handle Done{CreateSemaphore(nullptr, 0, 100, nullptr)};
  Handle Entered{CreateSemaphore(nullptr, 0, 100, nullptr)};
  std::vector<std::unique_ptr<TestThread>> Waiters;

  PulseFixture(bool manual, int n) : Ev(CreateEvent(nullptr, manual, FALSE, nullptr)) {
    for (int i = 0; i < n; ++i)
      Waiters.push_back(std::make_unique<TestThread>([this] {
        HANDLE hs[] = {Ev, Stop};
        ReleaseSemaphore(Entered, 1, nullptr);
        if (WaitForMultipleObjects(2, hs, FALSE, LongMs) == WAIT_OBJECT_0) ReleaseSemaphore(Done, 1, nullptr);
        return DWORD{0};
      }));
    for (int i = 0; i < n; ++i) WaitForSingleObject(Entered, LongMs);
    Sleep(50);  // from entering to sleeping in the wait; a late waiter only weakens the test
  }
  ~PulseFixture() {
    SetEvent(Stop);
    Waiters.clear();
  }
  // Counts released waiters: `expected` of them promptly, then none more.
  int Released(int expected) {
    int n = 0;
    while (n < expected && WaitForSingleObject(Done, LongMs) == WAIT_OBJECT_0) ++n;
    while (WaitForSingleObject(Done, 100) == WAIT_OBJECT_0) ++n;
    return n;
  }
};

TEST_F(EventTest, PulseReleasesEveryPresentWaiterOfAManualEvent) {
  PulseFixture f(true, 4);
  ASSERT_TRUE(PulseEvent(f.Ev));
  EXPECT_EQ(f.Released(4), 4);
  EXPECT_EQ(WaitForSingleObject(f.Ev, 0), WAIT_TIMEOUT);  // left reset
}

TEST_F(EventTest, PulseReleasesExactlyOneWaiterOfAnAutoEvent) {
  PulseFixture f(false, 4);
  ASSERT_TRUE(PulseEvent(f.Ev));
  EXPECT_EQ(f.Released(1), 1);
  EXPECT_EQ(WaitForSingleObject(f.Ev, 0), WAIT_TIMEOUT);
  // The pulse is spent: a later set releases one more, as usual.
  SetEvent(f.Ev);
  EXPECT_EQ(f.Released(1), 1);
}

TEST_F(EventTest, PulseWithoutWaitersIsLost) {
  Handle ev(CreateEvent(nullptr, FALSE, TRUE, nullptr));
  ASSERT_TRUE(PulseEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(PulseEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 20), WAIT_TIMEOUT);
}

}  // namespace
