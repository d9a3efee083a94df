// Semaphores: creation and release argument tables, counting and the maximum.
#include "Tests/Platform/Win/WinTestSupport.h"

#include <memory>
#include <vector>

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

class SemaphoreTest : public WinTest {};

TEST_F(SemaphoreTest, CreationArguments) {
  struct Row {
    LONG Initial, Maximum;
    bool Ok;
  };
  const Row rows[] = {{0, 1, true}, {3, 3, true}, {0, 0, false}, {-1, 2, false}, {3, 2, false}, {1, -5, false}};
  for (const Row& r : rows) {
    SetLastError(0);
    HANDLE h = CreateSemaphore(nullptr, r.Initial, r.Maximum, nullptr);
    EXPECT_EQ(h != nullptr, r.Ok) << r.Initial << "/" << r.Maximum;
    if (h != nullptr) CloseHandle(h);
    else EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << r.Initial << "/" << r.Maximum;
  }
}

TEST_F(SemaphoreTest, ReleaseTable) {
  Handle s(CreateSemaphore(nullptr, 1, 4, nullptr));
  struct Row {
    LONG Count;
    BOOL Ok;
    DWORD Error;
    LONG Previous;
  };
  const Row rows[] = {
      {2, TRUE, 0, 1},   {2, FALSE, ERROR_TOO_MANY_POSTS, -1}, {1, TRUE, 0, 3},
      {0, FALSE, ERROR_INVALID_PARAMETER, -1}, {-1, FALSE, ERROR_INVALID_PARAMETER, -1},
      {1, FALSE, ERROR_TOO_MANY_POSTS, -1},
  };
  for (const Row& r : rows) {
    LONG previous = -1;
    SetLastError(0);
    EXPECT_EQ(ReleaseSemaphore(s, r.Count, &previous), r.Ok) << r.Count;
    EXPECT_EQ(GetLastError(), r.Error) << r.Count;
    EXPECT_EQ(previous, r.Previous) << r.Count;
  }
  // A failed release left the count at the maximum.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_FALSE(ReleaseSemaphore(GetCurrentThread(), 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SemaphoreTest, ReleaseWakesAsManyWaitersAsUnits) {
  Handle s(CreateSemaphore(nullptr, 0, 10, nullptr));
  Handle done(CreateSemaphore(nullptr, 0, 10, nullptr));
  Handle stop(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  {
    std::vector<std::unique_ptr<TestThread>> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.push_back(std::make_unique<TestThread>([&] {
        HANDLE hs[] = {s, stop};
        if (WaitForMultipleObjects(2, hs, FALSE, LongMs) == WAIT_OBJECT_0) ReleaseSemaphore(done, 1, nullptr);
        return DWORD{0};
      }));
    ReleaseSemaphore(s, 2, nullptr);
    EXPECT_EQ(WaitForSingleObject(done, LongMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(done, LongMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(done, 100), WAIT_TIMEOUT);
    SetEvent(stop);
  }
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

}  // namespace
