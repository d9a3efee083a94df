// Handles: bad values fail cleanly in every call, duplicates name the same object, closing one
// handle leaves the object to the others.
#include "Tests/Platform/Win/WinTestSupport.h"

#include <cstdint>
#include <functional>

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

// Exercises the handle calls from three sides: a table of calls crossed with a table of bad
// values, one event followed through a chain of duplicates, and a thread pseudo-handle compared
// with its real duplicate. The tests share no state of their own, and each creates the handles it
// needs. Ownership is checked by effect: a second CloseHandle must fail, and a signal set through
// one handle must show through another.
class HandleTest : public WinTest {};

TEST_F(HandleTest, BadHandlesFailWithInvalidHandleEverywhere) {
  HANDLE closed = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  const HANDLE bad[] = {
      closed,
      nullptr,
      reinterpret_cast<HANDLE>(std::uintptr_t{0x12345678}),
      reinterpret_cast<HANDLE>(std::uintptr_t{0xdeadbeefcafe0004}),
      reinterpret_cast<HANDLE>(std::uintptr_t{4}),
  };
  // Reduces the differing failure results (FALSE, 0, WAIT_FAILED, -1) to one bool, so a single
  // loop can check all 11 calls against 5 values, 55 pairs.
  struct Call {
    const char* Name;
    std::function<bool(HANDLE)> Fails;
  };
  const Call calls[] = {
      {"CloseHandle", [](HANDLE h) { return !CloseHandle(h); }},
      {"WaitForSingleObject", [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_FAILED; }},
      {"WaitForMultipleObjects", [](HANDLE h) { return WaitForMultipleObjects(1, &h, TRUE, 0) == WAIT_FAILED; }},
      {"SetEvent", [](HANDLE h) { return !SetEvent(h); }},
      {"ReleaseMutex", [](HANDLE h) { return !ReleaseMutex(h); }},
      {"ReleaseSemaphore", [](HANDLE h) { return !ReleaseSemaphore(h, 1, nullptr); }},
      {"CancelWaitableTimer", [](HANDLE h) { return !CancelWaitableTimer(h); }},
      {"QueueUserAPC", [](HANDLE h) { return !QueueUserAPC([](ULONG_PTR) {}, h, 0); }},
      {"GetThreadId", [](HANDLE h) { return GetThreadId(h) == 0; }},
      {"ResumeThread", [](HANDLE h) { return ResumeThread(h) == static_cast<DWORD>(-1); }},
      {"DuplicateHandle", [](HANDLE h) {
         HANDLE d;
         return !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &d, 0, FALSE, DUPLICATE_SAME_ACCESS);
       }},
  };
  for (const Call& c : calls)
    for (HANDLE h : bad) {
      // Without this reset, the error left by the previous pair would satisfy the check even if
      // this call set none.
      SetLastError(0);
      EXPECT_TRUE(c.Fails(h)) << c.Name << " " << h;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.Name << " " << h;
    }
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));  // pseudo-handles close as a no-op
}

TEST_F(HandleTest, DuplicatesNameOneObjectThatOutlivesEachHandle) {
  // Manual-reset, so the successful wait through b does not consume the signal that is later
  // expected through c.
  HANDLE a = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), a, GetCurrentProcess(), &b, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_NE(a, b);
  SetEvent(a);
  ASSERT_TRUE(CloseHandle(a));
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_FAILED);

  HANDLE c = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), b, GetCurrentProcess(), &c, 0, FALSE, DUPLICATE_CLOSE_SOURCE));
  EXPECT_FALSE(CloseHandle(b));  // closed by the duplication
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
  // CLOSE_SOURCE closes the source even when the call fails.
  SetLastError(0);
  // The value 8 stands in the target process position and is no process handle, so the call fails;
  // the failing CloseHandle below shows that c was closed regardless.
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), c, reinterpret_cast<HANDLE>(std::uintptr_t{8}), &a, 0, FALSE,
                               DUPLICATE_CLOSE_SOURCE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(c));
}

TEST_F(HandleTest, ThreadPseudoHandleMeansWhoeverUsesIt) {
  HANDLE mine = nullptr;
  // Turns the pseudo-handle into a real one bound to this thread; the pseudo-handle itself would
  // name the new thread when used there.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mine, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  DWORD seen = 0, viaPseudo = 0;
  {
    // Both results are captured by reference and read after this scope, so the thread must have
    // finished by its end.
    TestThread t([&] {
      seen = GetThreadId(mine);
      viaPseudo = GetThreadId(GetCurrentThread());
      return DWORD{0};
    });
  }
  EXPECT_EQ(seen, GetCurrentThreadId());
  EXPECT_NE(viaPseudo, GetCurrentThreadId());
  // GetThreadId returns 0 on failure, which would also pass the inequality above.
  EXPECT_NE(viaPseudo, 0u);
  CloseHandle(mine);
}

}  // namespace
