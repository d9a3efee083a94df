// TThread's life: suspended and running starts, Start errors, WaitFor's exit code, FatalException,
// OnTerminate on the main thread, FreeOnTerminate, freeing a thread that runs or never ran, and the
// calls handed to the main thread. The test body runs on the thread that loaded the library, which
// is therefore the main thread.
#include "Platform/ThreadClass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

using namespace qx;
using namespace qx::win;

namespace {

constexpr DWORD LongMs = 20000;

// Everything the threads of a test report, in order, from any thread.
struct TTrace {
  std::mutex Lock;
  std::string Text;
  void Add(const std::string& s) {
    std::lock_guard g(Lock);
    Text += Text.empty() ? s : "," + s;
  }
  std::string Get() {
    std::lock_guard g(Lock);
    return Text;
  }
};

// A thread whose Execute is a closure; its destructor writes "destroyed" to the trace and sets
// an event, so a test can wait for a thread that frees itself.
class TTestThread : public TThread {
  QX_CLASS(TTestThread, TThread)
 public:
  TTestThread(bool suspended, TTrace& trace, std::function<void(TTestThread&)> body,
              HANDLE destroyed = nullptr)
      : TThread(suspended), FTrace(trace), FBody(std::move(body)), FDestroyed(destroyed) {}
  ~TTestThread() override {
    FTrace.Add("destroyed");
    if (FDestroyed) SetEvent(FDestroyed);
  }
  TTrace& Trace() { return FTrace; }

 protected:
  void Execute() override {
    FTrace.Add("execute");
    FBody(*this);
  }

 private:
  TTrace& FTrace;
  std::function<void(TTestThread&)> FBody;
  HANDLE FDestroyed;
};

// Receives OnTerminate and notes the thread it ran on and the fatal exception it saw.
class TTerminateSink : public TObject {
  QX_CLASS(TTerminateSink, TObject)
 public:
  explicit TTerminateSink(TTrace& trace) : FTrace(trace) {}
  void ThreadTerminated(TObject* sender) {
    auto* t = As<TThread>(sender);
    std::string what = "terminate";
    if (GetCurrentThreadId() != MainThreadID) what += "(not on main)";
    if (t->FatalException()) what += "(" + ExceptionMessage(t->FatalException()) + ")";
    FTrace.Add(what);
  }

 private:
  TTrace& FTrace;
};

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { FHandles = qx::internal::OpenHandleCount(); }
  void TearDown() override {
    EXPECT_FALSE(CheckSynchronize()) << "a call to the main thread was left behind";
    EXPECT_EQ(qx::internal::OpenHandleCount(), FHandles) << "a handle was left open";
  }
  // Runs the main thread's calls until the event is set.
  static bool PumpUntil(HANDLE event) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongMs);
    while (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      CheckSynchronize(10);
    }
    return true;
  }
  TTrace FTrace;
  std::size_t FHandles = 0;
};

TEST_F(ThreadTest, MainThreadIsTheLoadingThread) {
  EXPECT_EQ(MainThreadID, GetCurrentThreadId());
  EXPECT_FALSE(IsLibrary);
  EXPECT_EQ(TThread::CurrentThread(), nullptr);
}

TEST_F(ThreadTest, StartRulesAndExitCode) {
  struct TCase {
    bool Suspended;
    bool StartOnce;  // call Start before waiting
    const char* Trace;
  };
  const TCase cases[] = {
      {true, true, "execute,destroyed"},
      {false, false, "execute,destroyed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Suspended ? "created suspended" : "created running");
    TTrace trace;
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    TThread* self = nullptr;
    auto* t = New<TTestThread>(c.Suspended, trace, [&](TTestThread& me) {
      self = TThread::CurrentThread();
      WaitForSingleObject(go, LongMs);
      me.SetReturnValue(42);
    });
    EXPECT_TRUE(IsMultiThread.load());
    EXPECT_NE(t->Handle(), nullptr);
    EXPECT_NE(t->ThreadID(), 0u);
    EXPECT_EQ(t->Suspended(), c.Suspended);
    if (c.StartOnce) t->Start();
    EXPECT_FALSE(t->Suspended());
    try {
      t->Start();
      ADD_FAILURE() << "a second Start must raise";
    } catch (const EThread& e) {
      EXPECT_EQ(e.Message(), "Cannot call Start on a running or suspended thread");
    }
    t->Resume();  // harmless on a running thread
    SetEvent(go);
    EXPECT_EQ(t->WaitFor(), 42u);
    EXPECT_TRUE(t->Finished());
    EXPECT_EQ(t->ReturnValue(), 42);
    EXPECT_EQ(self, t);
    EXPECT_FALSE(t->FatalException());
    EXPECT_THROW(t->Start(), EThread) << "nor may a finished thread start again";
    t->Free();
    EXPECT_EQ(trace.Get(), c.Trace);
    CloseHandle(go);
  }
}

TEST_F(ThreadTest, FatalExceptionKeepsClassAndMessageAndOnTerminateSeesIt) {
  TTerminateSink sink(FTrace);
  auto* t = New<TTestThread>(true, FTrace, [](TTestThread&) { throw EConvertError("bad value"); });
  t->SetOnTerminate(Bind(&sink, &TTerminateSink::ThreadTerminated));
  t->Start();
  t->WaitFor();  // runs OnTerminate here, on the main thread
  ASSERT_TRUE(t->FatalException());
  try {
    std::rethrow_exception(t->FatalException());
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "bad value");
  } catch (...) {
    ADD_FAILURE() << "the class was lost";
  }
  t->Free();
  EXPECT_EQ(FTrace.Get(), "execute,terminate(bad value),destroyed");
}

TEST_F(ThreadTest, FreeOnTerminateFreesAfterOnTerminate) {
  TTerminateSink sink(FTrace);
  HANDLE destroyed = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  auto* t = New<TTestThread>(true, FTrace, [](TTestThread& me) { me.SetReturnValue(7); }, destroyed);
  t->SetFreeOnTerminate(true);
  t->SetOnTerminate(Bind(&sink, &TTerminateSink::ThreadTerminated));
  t->Start();  // t may be gone from here on
  ASSERT_TRUE(PumpUntil(destroyed));
  EXPECT_EQ(FTrace.Get(), "execute,terminate,destroyed");
  CloseHandle(destroyed);
}

TEST_F(ThreadTest, FreeTerminatesAndWaitsForARunningThread) {
  HANDLE running = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  auto* t = New<TTestThread>(false, FTrace, [&](TTestThread& me) {
    SetEvent(running);
    while (!me.Terminated()) SleepEx(1, TRUE);
    me.Trace().Add("saw terminated");
  });
  ASSERT_EQ(WaitForSingleObject(running, LongMs), WAIT_OBJECT_0);
  t->Free();
  EXPECT_EQ(FTrace.Get(), "execute,saw terminated,destroyed");
  CloseHandle(running);
}

TEST_F(ThreadTest, FreeOfANeverStartedThreadSkipsExecuteButEndsIt) {
  TTerminateSink sink(FTrace);
  auto* t = New<TTestThread>(true, FTrace, [](TTestThread&) {});
  t->SetOnTerminate(Bind(&sink, &TTerminateSink::ThreadTerminated));
  t->Free();
  EXPECT_EQ(FTrace.Get(), "terminate,destroyed");
}

TEST_F(ThreadTest, CallsHandedToTheMainThreadRunThereInOrder) {
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  auto* t = New<TTestThread>(false, FTrace, [&](TTestThread& me) {
    auto onMain = [&](const char* what) {
      return [&trace = me.Trace(), what] {
        trace.Add(std::string(what) + (GetCurrentThreadId() == MainThreadID ? "@main" : "@worker"));
      };
    };
    me.Queue(onMain("q1"));
    me.Queue(onMain("q2"));
    me.Synchronize(onMain("s3"));  // returns only after q1, q2 and s3 ran
    me.Trace().Add("after s3");
    try {
      me.Synchronize([] { throw EListError("from main"); });
    } catch (const EListError& e) {
      me.Trace().Add("caught " + e.Message());
    }
    SetEvent(done);
  });
  ASSERT_TRUE(PumpUntil(done));
  t->Free();
  EXPECT_EQ(FTrace.Get(), "execute,q1@main,q2@main,s3@main,after s3,caught from main,destroyed");
  CloseHandle(done);
}

TEST_F(ThreadTest, RemoveQueuedEventsDropsWhatHasNotRun) {
  int ran = 0;
  HANDLE queued = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  auto* t = New<TTestThread>(false, FTrace, [&](TTestThread& me) {
    me.Queue([&] { ++ran; });
    TThread::RemoveQueuedEvents(&me);
    me.Queue([&] { ran += 10; });
    SetEvent(queued);
  });
  ASSERT_EQ(WaitForSingleObject(queued, LongMs), WAIT_OBJECT_0);  // no pumping meanwhile
  t->WaitFor();
  t->Free();
  EXPECT_EQ(ran, 10);
  CloseHandle(queued);
}

}  // namespace
