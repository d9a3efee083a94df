// Mutexes: re-entrant ownership, release by a non-owner, initial ownership and abandonment by a
// thread that ends holding one.
#include "Tests/Platform/Win/WinTestSupport.h"

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

// Drives mutexes from two sides, because ownership belongs to a thread: the test's own thread
// takes and releases, while TestThread bodies try the same mutex as strangers or end while holding
// it. Results come back through captured locals, which are read only after the block holding the
// thread has closed.
class MutexTest : public WinTest {};

DWORD TryFromOtherThread(HANDLE m) {
  DWORD r = 0;
  {
    TestThread t([&] {
      r = WaitForSingleObject(m, 0);
      // The probe gives back what it took. Otherwise its thread would end as owner and the next
      // taker would see WAIT_ABANDONED_0 instead of WAIT_OBJECT_0.
      if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) ReleaseMutex(m);
      return DWORD{0};
    });
  }
  return r;
}

TEST_F(MutexTest, OwnershipIsReentrantAndCounted) {
  Handle m(CreateMutex(nullptr, FALSE, nullptr));
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(TryFromOtherThread(m), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  // Two waits raised the count to 2 and one release left it at 1, so another thread is still
  // refused.
  EXPECT_EQ(TryFromOtherThread(m), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(TryFromOtherThread(m), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m));  // once too often
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST_F(MutexTest, OnlyTheOwnerReleases) {
  Handle m(CreateMutex(nullptr, TRUE, nullptr));
  DWORD error = 0;
  BOOL released = TRUE;
  { TestThread t([&] { released = ReleaseMutex(m); error = GetLastError(); return DWORD{0}; }); }
  EXPECT_FALSE(released);
  EXPECT_EQ(error, ERROR_NOT_OWNER);
  EXPECT_TRUE(ReleaseMutex(m));
  Handle ev(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  EXPECT_FALSE(ReleaseMutex(ev));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(MutexTest, AbandonedMutexGoesToTheNextWaiterOnce) {
  Handle m(CreateMutex(nullptr, FALSE, nullptr));
  Handle other(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  Handle owned(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  Handle end(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  DWORD result = 0;
  {
    TestThread owner([&] {
      WaitForSingleObject(m, INFINITE);
      WaitForSingleObject(m, INFINITE);  // twice: abandonment resets the count
      SetEvent(owned);
      WaitForSingleObject(end, INFINITE);
      return DWORD{0};  // ends holding it
    });
    WaitForSingleObject(owned, LongMs);
    TestThread waiter([&] {
      // Nothing sets other, so only m at index 1 can end this wait, and the result carries that
      // index on top of the abandoned base: 0x80 + 1.
      HANDLE hs[] = {other, m};
      result = WaitForMultipleObjects(2, hs, FALSE, LongMs);
      if (result == WAIT_ABANDONED_0 + 1) ReleaseMutex(m);
      return DWORD{0};
    });
    SetEvent(end);
  }
  EXPECT_EQ(result, WAIT_ABANDONED_0 + 1);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // ordinary again
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
}

}  // namespace
