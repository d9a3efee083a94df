// Shared pieces of the OS-layer suites: a fixture that checks a test left no handle and no queued
// APC behind, and a thread that runs a closure and is joined when it goes out of scope.
#pragma once

#include "Platform/WinApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace qx::test {

// Generous bound for anything that should happen promptly; machines running the suites are shared.
constexpr win::DWORD LongMs = 20000;

class WinTest : public ::testing::Test {
 protected:
  void SetUp() override { FHandles = qx::internal::OpenHandleCount(); }
  void TearDown() override {
    EXPECT_EQ(win::SleepEx(0, win::TRUE), 0u) << "an APC was left queued";
    EXPECT_EQ(qx::internal::OpenHandleCount(), FHandles) << "a handle was left open";
  }

 private:
  std::size_t FHandles = 0;
};

// A thread of the layer running fn; the destructor waits for it and closes its handle.
class TestThread {
 public:
  explicit TestThread(std::function<win::DWORD()> fn, win::DWORD flags = 0) : FFn(std::move(fn)) {
    FHandle = win::CreateThread(nullptr, 0, &TestThread::Main, this, flags, &FId);
  }
  ~TestThread() {
    if (FHandle == nullptr) return;
    EXPECT_EQ(win::WaitForSingleObject(FHandle, LongMs), win::WAIT_OBJECT_0) << "thread did not end";
    win::CloseHandle(FHandle);
  }
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  win::HANDLE Handle() const { return FHandle; }
  win::DWORD Id() const { return FId; }

 private:
  static win::DWORD Main(win::LPVOID p) { return static_cast<TestThread*>(p)->FFn(); }
  std::function<win::DWORD()> FFn;
  win::HANDLE FHandle = nullptr;
  win::DWORD FId = 0;
};

// A handle closed at the end of the scope.
class Handle {
 public:
  explicit Handle(win::HANDLE h = nullptr) : FH(h) {}
  ~Handle() {
    if (FH != nullptr) win::CloseHandle(FH);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  operator win::HANDLE() const { return FH; }
  win::HANDLE Get() const { return FH; }

 private:
  win::HANDLE FH;
};

inline std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace qx::test
