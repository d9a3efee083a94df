// Threads: creation, suspension, exit codes, handles of threads the layer did not create, the
// per-thread last error and the system error texts.
#include "Tests/Platform/Win/WinTestSupport.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

// Runs threads through TestThread and checks from outside what the layer reports about them: exit
// code, id, suspend count and signal state. A thread body leaves its findings in captured locals
// or in its exit code, and the test reads them only after a wait on the thread's handle or on an
// event has shown that they were written. Where a thread has to stay alive for a check, it blocks
// on an event that the test sets afterwards. The last test needs no thread and compares error
// texts and the failures of FormatMessageA.
class ThreadTest : public WinTest {};

TEST_F(ThreadTest, ExitCodeIsStillActiveUntilTheRoutineReturns) {
  Handle go(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  DWORD tid = 0;
  DWORD seenTid = 0;
  TestThread t([&] {
    seenTid = GetCurrentThreadId();
    WaitForSingleObject(go, INFINITE);
    return DWORD{42};
  });
  tid = t.Id();
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t.Handle(), &code));
  // STILL_ACTIVE is an ordinary number, 259, which a routine could also return, so the zero wait
  // below is what proves that the thread still runs.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t.Handle(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(GetThreadId(t.Handle()), tid);
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(t.Handle(), LongMs), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(t.Handle(), &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(seenTid, tid);
  // A thread handle stays signalled for every later wait.
  EXPECT_EQ(WaitForSingleObject(t.Handle(), 0), WAIT_OBJECT_0);
}

TEST_F(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
  std::atomic<bool> ran{false};
  TestThread t([&] { ran = true; return DWORD{0}; }, CREATE_SUSPENDED);
  ASSERT_NE(t.Handle(), nullptr);
  EXPECT_NE(t.Id(), 0u);  // the id is known before the thread runs
  // 50 ms give a thread that was started by mistake time to show itself.
  EXPECT_EQ(WaitForSingleObject(t.Handle(), 50), WAIT_TIMEOUT);
  EXPECT_FALSE(ran);
  // The result is the suspend count before the call: 1 here, so the count drops to 0 and the
  // thread starts; 0 below, where nothing is suspended any more.
  EXPECT_EQ(ResumeThread(t.Handle()), 1u);
  ASSERT_EQ(WaitForSingleObject(t.Handle(), LongMs), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ResumeThread(t.Handle()), 0u);
}

TEST_F(ThreadTest, ExitThreadUnwindsAndSetsTheCode) {
  struct Flag {
    bool& Set;
    ~Flag() { Set = true; }
  };
  bool unwound = false;
  TestThread t([&]() -> DWORD {
    Flag f{unwound};
    // Control never returns from here, so only unwinding of the thread's stack can run ~Flag and
    // turn `unwound` true.
    ExitThread(7);
  });
  ASSERT_EQ(WaitForSingleObject(t.Handle(), LongMs), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t.Handle(), &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(unwound);
}

TEST_F(ThreadTest, ForeignThreadHandleIsSignalledWhenItEnds) {
  HANDLE h = nullptr;
  DWORD id = 0;
  Handle go(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  Handle ready(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  std::thread t([&] {
    // GetCurrentThread gives a pseudo-handle that means whichever thread uses it. Duplicating it
    // yields a real handle, through which the test thread can wait for this one.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    id = GetCurrentThreadId();
    SetEvent(ready);
    WaitForSingleObject(go, INFINITE);
  });
  ASSERT_EQ(WaitForSingleObject(ready, LongMs), WAIT_OBJECT_0);
  EXPECT_EQ(id, GetThreadId(h));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  SetEvent(go);
  // Waits before the join, so the signal has to come from the end of the thread itself.
  EXPECT_EQ(WaitForSingleObject(h, LongMs), WAIT_OBJECT_0);
  t.join();
  // Starts at 1 so that the 0 expected below must have been written by the call.
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(h);
}

TEST_F(ThreadTest, IdsAreKernelThreadIds) {
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(syscall(SYS_gettid)));
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
  DWORD other = 0;
  TestThread t([&] { other = GetCurrentThreadId(); return DWORD{0}; });
  ASSERT_EQ(WaitForSingleObject(t.Handle(), LongMs), WAIT_OBJECT_0);
  EXPECT_EQ(other, t.Id());
  EXPECT_NE(other, GetCurrentThreadId());
}

TEST_F(ThreadTest, LastErrorIsPerThread) {
  // A value shared between threads would show either way: the new thread would return 1234 instead
  // of 0, or this one would read 99 at the end.
  SetLastError(1234);
  TestThread t([] {
    const DWORD initial = GetLastError();
    SetLastError(99);
    return initial;
  });
  ASSERT_EQ(WaitForSingleObject(t.Handle(), LongMs), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeThread(t.Handle(), &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(ErrorTextTest, SystemTextsAsTheRunTimeLibraryShowsThem) {
  struct Row {
    DWORD Code;
    const char* Text;
  };
  const Row rows[] = {
      {ERROR_INVALID_HANDLE, "The handle is invalid"},
      {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller"},
      {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore"},
      {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists"},
      {WAIT_TIMEOUT, "The wait operation timed out"},
      {0x20000000u, ""},
  };
  // These texts are expected without the full stop and line break that FormatMessageA delivers
  // below.
  for (const Row& r : rows) EXPECT_EQ(SysErrorText(r.Code), r.Text) << r.Code;

  char buf[128];
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 ERROR_INVALID_PARAMETER, 0, buf, sizeof buf, nullptr);
  EXPECT_STREQ(buf, "The parameter is incorrect.\r\n");
  EXPECT_EQ(n, std::strlen(buf));
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x20000000u, 0, buf, sizeof buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // The text takes 30 bytes with its line break and terminator; a size of 8 has to fail with 0
  // rather than count a cut text as success.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_INVALID_PARAMETER, 0, buf, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
