// Shared pieces of the synchronisation suites: a fixture that checks a test left no APC, quit
// request or handle behind on the main thread, components freed at the end of a scope, and a
// recorder of handler calls to bind events to.
#pragma once

#include "Threads/QxExtSync.h"
#include "Threads/QxWinSync.h"

#include "Platform/Streaming.h"
#include "Platform/Streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace qx::test {

// Generous bound for anything that should happen promptly; the machines are shared.
constexpr win::DWORD LongMs = 20000;

struct TFreeer {
  void operator()(TObject* o) const { o->Free(); }
};
template <class T>
using Owned = std::unique_ptr<T, TFreeer>;
template <class T>
Owned<T> Make() {
  return Owned<T>(New<T>(nullptr));
}

inline std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Runs fn on a new thread, joined at the end of the scope.
class Thread {
 public:
  explicit Thread(std::function<void()> fn) : FThread(std::move(fn)) {}
  ~Thread() { Join(); }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }

 private:
  std::thread FThread;
};

// Handlers that count their calls and remember the thread of the last one; Act runs inside.
class TRecorder : public TObject {
  QX_CLASS(TRecorder, TObject)
 public:
  std::atomic<int> Calls{0};
  std::atomic<win::DWORD> Thread{0};
  std::function<void(TObject*)> Act;
  std::function<void(TObject*&)> Resource;

  void Handler(TObject* Sender) {
    Thread = win::GetCurrentThreadId();
    ++Calls;
    if (Act) Act(Sender);
  }
  void ResourceHandler(TObject* Sender, TObject*& R) {
    (void)Sender;
    ++Calls;
    if (Resource) Resource(R);
  }
  TQxThreadEvent Event() { return Bind(this, &TRecorder::Handler); }
  TNotifyEvent Notify() { return Bind(this, &TRecorder::Handler); }
  TQxResourceEvent ResourceEvent() { return Bind(this, &TRecorder::ResourceHandler); }
};

// A root that streams the components it owns, as a form does.
class TSyncForm : public TComponent {
  QX_CLASS(TSyncForm, TComponent)
 public:
  using TComponent::TComponent;
  void GetChildren(const TGetChildProc& proc, TComponent* root) override {
    (void)root;
    for (int i = 0; i < ComponentCount(); ++i) proc(Components(i));
  }
};


// The OS error code that fn raises (EOSError), or 0.
template <class Fn>
win::DWORD OsError(Fn&& fn) {
  try {
    fn();
  } catch (const EOSError& e) {
    return e.ErrorCode;
  }
  return 0;
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostThread();  // adopted once; its handle lives with the process
    FHandles = qx::internal::OpenHandleCount();
  }
  void TearDown() override {
    EXPECT_EQ(win::SleepEx(0, win::TRUE), 0u) << "an APC was left queued";
    win::MSG msg;
    bool quit = false;
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) quit |= msg.message == win::WM_QUIT;
    EXPECT_FALSE(quit) << "a WM_QUIT was left for the main thread";
    // Threads adopted as host threads keep a handle until the registry prunes them.
    if (CheckHandles) {
      EXPECT_EQ(qx::internal::OpenHandleCount(), FHandles) << "a handle was left open";
    }
  }
  bool CheckHandles = true;

 private:
  std::size_t FHandles = 0;
};

// The message of the exception that fn raises, as "Class: message", or "" when none.
template <class Fn>
std::string Raised(Fn&& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.ClassName() + ": " + e.Message();
  }
  return "";
}

inline std::string FormText(TComponent* root) {
  TStringStream binary;
  binary.WriteComponent(root);
  binary.SetPosition(0);
  TStringStream text;
  ObjectBinaryToText(binary, text);
  return text.DataString();
}

}  // namespace qx::test
