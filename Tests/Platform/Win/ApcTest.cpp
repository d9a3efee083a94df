// APCs: FIFO delivery in alertable waits only, precedence over signalled objects, exceptions, the
// end of the target thread, and the private sleep wake.
#include "Tests/Platform/Win/WinTestSupport.h"

#include <stdexcept>
#include <string>

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

// One trace for each thread, so a routine records where it really ran. A test thread has to copy
// its trace out before it ends.
thread_local std::string t_Trace;

// The APC argument carries the character to append, so the trace spells out the order of delivery.
void Record(ULONG_PTR c) { t_Trace += static_cast<char>(c); }

// Queues 'z' to its own thread while running, so the batch must pick it up as well.
void RecordAndQueueMore(ULONG_PTR c) {
  t_Trace += static_cast<char>(c);
  QueueUserAPC(Record, GetCurrentThread(), 'z');
}

void Throw(ULONG_PTR) { throw std::runtime_error("from apc"); }

class ApcTest : public WinTest {
 protected:
  // Tests that run on the same thread share its trace, so it is emptied before each one.
  void SetUp() override {
    WinTest::SetUp();
    t_Trace.clear();
  }
};

TEST_F(ApcTest, AlertableWaitsRunTheWholeQueueInOrder) {
  // Never signalled, so a wait on it can end early only through an APC.
  Handle ev(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  HANDLE hs[] = {ev};
  struct Row {
    const char* What;
    std::function<DWORD()> Wait;
  };
  // MsgWaitForMultipleObjectsEx gets a wake mask of 0, so no window message can end that wait.
  const Row rows[] = {
      {"SleepEx", [] { return SleepEx(LongMs, TRUE); }},
      {"WaitForSingleObjectEx", [&] { return WaitForSingleObjectEx(ev, LongMs, TRUE); }},
      {"WaitForMultipleObjectsEx", [&] { return WaitForMultipleObjectsEx(1, hs, FALSE, LongMs, TRUE); }},
      {"MsgWaitForMultipleObjectsEx", [&] { return MsgWaitForMultipleObjectsEx(1, hs, LongMs, 0, MWMO_ALERTABLE); }},
  };
  for (const Row& r : rows) {
    t_Trace.clear();
    QueueUserAPC(Record, GetCurrentThread(), 'a');
    QueueUserAPC(RecordAndQueueMore, GetCurrentThread(), 'b');
    QueueUserAPC(Record, GetCurrentThread(), 'c');
    EXPECT_EQ(t_Trace, "") << "queuing never runs the routine: " << r.What;
    EXPECT_EQ(r.Wait(), WAIT_IO_COMPLETION) << r.What;
    // z is queued while b runs, when c is already waiting, so it comes last but is still delivered
    // by the same wait.
    EXPECT_EQ(t_Trace, "abcz") << r.What;
  }
}

TEST_F(ApcTest, NonAlertableWaitsLeaveApcsQueued) {
  Handle ev(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  QueueUserAPC(Record, GetCurrentThread(), 'a');
  EXPECT_EQ(SleepEx(20, FALSE), 0u);
  EXPECT_EQ(WaitForSingleObject(ev, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObjectEx(ev, 20, FALSE), WAIT_TIMEOUT);
  EXPECT_EQ(t_Trace, "");
  // Even a zero timeout delivers what is pending. This shows that the APC survived the three waits
  // above, and it also empties the queue for later tests on this thread.
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(t_Trace, "a");
}

TEST_F(ApcTest, PendingApcWinsOverSignalledObjectWhichStaysSignalled) {
  // Auto-reset and signalled from the start. Had the first wait consumed the signal while
  // reporting the APC, the second would time out.
  Handle ev(CreateEvent(nullptr, FALSE, TRUE, nullptr));
  QueueUserAPC(Record, GetCurrentThread(), 'a');
  EXPECT_EQ(WaitForSingleObjectEx(ev, 0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(WaitForSingleObjectEx(ev, 0, TRUE), WAIT_OBJECT_0);
}

TEST_F(ApcTest, ApcWakesAnotherThreadsAlertableWait) {
  Handle ready(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  std::string trace;
  TestThread t([&] {
    SetEvent(ready);
    const DWORD r = SleepEx(INFINITE, TRUE);
    // t_Trace names this thread's own copy, which the main thread cannot read.
    trace = t_Trace;
    return r;
  });
  // Makes sure the thread is past its start, where a queued APC would run before the body. One
  // that arrives between SetEvent and SleepEx stays queued and ends the sleep at once.
  WaitForSingleObject(ready, LongMs);
  ASSERT_TRUE(QueueUserAPC(Record, t.Handle(), 'x'));
  ASSERT_EQ(WaitForSingleObject(t.Handle(), LongMs), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t.Handle(), &code);
  EXPECT_EQ(code, WAIT_IO_COMPLETION);
  EXPECT_EQ(trace, "x");
}

TEST_F(ApcTest, ExceptionLeavesTheWaitAndTheRestStayQueued) {
  QueueUserAPC(Record, GetCurrentThread(), 'a');
  QueueUserAPC(Throw, GetCurrentThread(), 0);
  QueueUserAPC(Record, GetCurrentThread(), 'b');
  // The exception passes through SleepEx into the caller. a has already run and Throw has left the
  // queue, so the next alertable wait finds only b.
  EXPECT_THROW(SleepEx(LongMs, TRUE), std::runtime_error);
  EXPECT_EQ(t_Trace, "a");
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(t_Trace, "ab");
}

TEST_F(ApcTest, ApcsQueuedBeforeAThreadStartsRunFirst) {
  std::string trace;
  // Created suspended, so the APC is certain to be queued before the body starts. The body
  // contains no alertable wait, so p can come before ! only if delivery happens at thread start.
  TestThread t([&] { trace = t_Trace + "!"; return DWORD{0}; }, CREATE_SUSPENDED);
  QueueUserAPC(Record, t.Handle(), 'p');
  ResumeThread(t.Handle());
  WaitForSingleObject(t.Handle(), LongMs);
  EXPECT_EQ(trace, "p!");
}

// A plain int is enough, because the test reads it only after the wait for the thread's end.
int g_Dropped = 0;
void CountDropped(ULONG_PTR) { ++g_Dropped; }

TEST_F(ApcTest, EndedThreadsRefuseApcsAndDropQueuedOnes) {
  g_Dropped = 0;
  Handle go(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  Handle running(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  TestThread t([&] {
    SetEvent(running);
    // Not alertable, so the APC queued meanwhile is still pending when the thread ends, and it
    // must be discarded without running.
    return WaitForSingleObject(go, INFINITE);
  });
  WaitForSingleObject(running, LongMs);  // past its start, where early APCs would run
  ASSERT_TRUE(QueueUserAPC(CountDropped, t.Handle(), 0));
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(t.Handle(), LongMs), WAIT_OBJECT_0);
  EXPECT_EQ(g_Dropped, 0);
  // Cleared so that the error code checked next can only come from the refused call.
  SetLastError(0);
  EXPECT_EQ(QueueUserAPC(CountDropped, t.Handle(), 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  // A valid handle of the wrong kind: an event is no thread, and this gives a different error from
  // a thread that has ended.
  Handle ev(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  EXPECT_EQ(QueueUserAPC(CountDropped, ev, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ApcTest, SleepWakeEndsOnlySleepsAndRunsNothing) {
  // Pending before the sleep: the next SleepEx returns at once, as a timeout would.
  ASSERT_TRUE(qx::internal::WakeSleepEx(GetCurrentThread()));
  Handle ev(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(WaitForSingleObjectEx(ev, 20, TRUE), WAIT_TIMEOUT);  // other waits ignore it
  QueueUserAPC(Record, GetCurrentThread(), 'a');
  // The wake that was left pending ends this sleep, though it is not alertable, and a stays
  // queued. The next call returns for the APC, so the wake has been used up by one sleep.
  EXPECT_EQ(SleepEx(LongMs, FALSE), 0u);
  EXPECT_EQ(t_Trace, "");
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);

  Handle ready(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  // An infinite sleep with no APC queued, so only the wake can end it. A wake sent before the
  // sleep begins stays pending and has the same effect.
  TestThread t([&] { SetEvent(ready); return SleepEx(INFINITE, TRUE); });
  WaitForSingleObject(ready, LongMs);
  ASSERT_TRUE(qx::internal::WakeSleepEx(t.Handle()));
  ASSERT_EQ(WaitForSingleObject(t.Handle(), LongMs), WAIT_OBJECT_0);
  // Starts at 1 so that the expected 0 must have come from the thread.
  DWORD code = 1;
  GetExitCodeThread(t.Handle(), &code);
  EXPECT_EQ(code, 0u);
}

}  // namespace
