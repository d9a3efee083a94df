// The debug log against viewers inside the test process. The suite runs with a private socket
// directory (see CMakeLists.txt), so no viewer of another process is in reach.
#include "Utils/QxDebugLog.h"

#include "LogCapture.h"
#include "Platform/WinApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

std::string Hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// Every line: prefix, thread id in upper-case hex, hh:mm:ss.zzz, ": ", the message.
const std::regex kLine(R"(QxUtilsRT:\[([0-9A-F]+)\] ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\.[0-9]{3}: ([^]*))");

}  // namespace

TEST(QxDebugLog, WithoutAViewerSendsNothingAndRaisesNothing) {
  auto* log = New<TQxDebugLog>();
  EXPECT_EQ(log->Window(), nullptr);
  EXPECT_EQ(log->Prefix(), "QxUtilsRT:");
  for (int i = 0; i < 100; ++i) {
    EXPECT_NO_THROW(log->Add("x"));
    EXPECT_NO_THROW(log->Add("%d", {1}));
    EXPECT_NO_THROW(log->Add("%d", {"not a number"}));
    EXPECT_NO_THROW(log->AddString("y"));
  }
  log->Free();
}

TEST(QxDebugLog, SendsOneCopyDataPerLineWithTheExactBytes) {
  qx::test::TLogCapture viewer;
  ASSERT_EQ(QxLog->Window(), viewer.Window());
  QxLog->Add("Hello");
  QxLog->Add("");
  QxLog->Add("%s = %d", {"n", 42});
  QxLog->AddString("via AddString");
  QxLog->Add("%d", {"bad"});  // a bad format sends the error, never raises

  const auto& got = viewer.Received();
  ASSERT_EQ(got.size(), 5u);
  const std::vector<std::string> texts = {"Hello", "", "n = 42", "via AddString"};
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].Text);
    EXPECT_EQ(got[i].Tag, 1u);
    EXPECT_EQ(got[i].Count, got[i].Text.size());
    EXPECT_TRUE(got[i].ZeroAfter);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[i].Text, m, kLine));
    EXPECT_EQ(m[1].str(), Hex(GetCurrentThreadId()));
    if (i < texts.size()) {
      EXPECT_EQ(m[3].str(), texts[i]);
    }
  }
  // The empty message: everything up to the colon and one blank, then nothing.
  EXPECT_EQ(got[1].Text.size(), std::string("QxUtilsRT:[] 00:00:00.000: ").size() + Hex(GetCurrentThreadId()).size());
  EXPECT_EQ(got[1].Text.back(), ' ');
  EXPECT_NE(got[4].Text.find("%d"), std::string::npos);
}

// Lines from several threads reach a viewer on another thread; each thread's lines arrive in
// the order it sent them.
TEST(QxDebugLog, LinesFromManyThreadsKeepTheirOrderPerThread) {
  qx::test::TLogCapture viewer;
  constexpr int kThreads = 3, kLines = 20;
  std::vector<std::thread> senders;
  std::vector<DWORD> ids(kThreads);
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      ids[t] = GetCurrentThreadId();
      for (int i = 0; i < kLines; ++i) QxLog->Add("%d %d", {t, i});
    });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (viewer.Received().size() < kThreads * kLines && std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, 0);
  }
  for (auto& th : senders) th.join();
  ASSERT_EQ(viewer.Received().size(), static_cast<std::size_t>(kThreads * kLines));

  std::map<std::string, int> next;  // thread id -> next line number expected
  for (const auto& d : viewer.Received()) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(d.Text, m, kLine)) << d.Text;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(m[3].str().c_str(), "%d %d", &t, &i), 2);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(m[1].str(), Hex(ids[t]));
    EXPECT_EQ(i, next[m[1].str()]++);
  }
}

// A viewer that stops answering costs a line a bounded wait, is dropped, and a viewer that shows
// up later is found again.
TEST(QxDebugLog, DropsAHungViewerAndFindsALaterOne) {
  HANDLE created = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::thread hung([&] {
    WNDCLASS wc{};
    wc.lpfnWndProc = &DefWindowProc;
    wc.lpszClassName = "TTarnelLogForm";
    RegisterClass(&wc);
    HWND w = CreateWindowEx(0, "TTarnelLogForm", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(w, nullptr);
    SetEvent(created);
    WaitForSingleObject(release, INFINITE);  // never pumps: sent lines are never handled
  });
  WaitForSingleObject(created, INFINITE);

  TQxDebugLog* saved = QxLog;
  QxLog = New<TQxDebugLog>();
  ASSERT_NE(QxLog->Window(), nullptr);
  QxLog->Add("to nobody");  // waits for the send timeout, then drops the viewer
  EXPECT_EQ(QxLog->Window(), nullptr);

  // The hung thread ends with its window (and the line it never took).
  SetEvent(release);
  hung.join();
  UnregisterClass("TTarnelLogForm", nullptr);
  CloseHandle(created);
  CloseHandle(release);
  TQxDebugLog* stale = QxLog;
  QxLog = saved;

  {
    qx::test::TLogCapture fresh;  // brings its own log; use the stale one, which lost its viewer
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fresh.Received().empty() && std::chrono::steady_clock::now() < deadline) {
      stale->Add("%s", {"again"});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(fresh.Received().empty());
    EXPECT_EQ(stale->Window(), fresh.Window());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(fresh.Received()[0].Text, m, kLine));
    EXPECT_EQ(m[3].str(), "again");
  }
  stale->Free();
}
