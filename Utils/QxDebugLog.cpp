#include "Utils/QxDebugLog.h"

#include "Platform/DateUtils.h"
#include "Platform/Format.h"
#include "Utils/QxDebugLogSenderInternal.h"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

using namespace qx::win;

namespace qx {

constinit TQxDebugLog* QxLog = nullptr;

namespace {

constexpr const char* kViewerClass = "TTarnelLogForm";
// A missing viewer is looked for on every this-many-th line at most, so the clock is read
// rarely; the search itself is rate limited by the clock.
constexpr int kLinesPerSearchCheck = 16;

std::int64_t CoarseNowMs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

thread_local int qx::internal::t_LogLinesUntilCheck __attribute__((tls_model("initial-exec"))) =
    kLinesPerSearchCheck;

std::string qx::internal::DebugLogModuleName() {
  Dl_info info{};
  // A function of this file, not an exported variable: a program that uses the variable gets its
  // own copy of it, in the program's image.
  if (!dladdr(reinterpret_cast<const void*>(&CoarseNowMs), &info) || !info.dli_fname) return {};
  std::string name = info.dli_fname;
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // The module's name without its suffix and version: QxUtilsRT.so.1 and QxUtilsRT.so.1.0.0 are
  // QxUtilsRT as much as QxUtilsRT.so is.
  if (auto so = name.find(".so"); so != std::string::npos && so > 0 &&
      (so + 3 == name.size() || name[so + 3] == '.'))
    name.erase(so);
  else if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
    name.erase(dot);
  return name;
}

TQxDebugLog::TQxDebugLog() : FPrefix(qx::internal::DebugLogModuleName() + ":") {
  FSender = std::make_unique<qx::internal::TLogSender>([this](const std::string& m) { return BuildLine(m); },
                                                       [this](HWND w) { Lost(w); },
                                                       [this] { Search(CoarseNowMs()); }, SendTimeoutMs);
  Search(CoarseNowMs());
}

TQxDebugLog::~TQxDebugLog() = default;

std::uint64_t TQxDebugLog::DroppedLines() const noexcept { return FSender->Dropped(); }

void TQxDebugLog::Search(std::int64_t now) noexcept {
  FLastSearch.store(now, std::memory_order_relaxed);
  if (HWND w = FindWindow(kViewerClass, nullptr)) {
    HWND none = nullptr;
    FWindow.compare_exchange_strong(none, w, std::memory_order_acq_rel);
    FSearchInterval.store(SearchIntervalMs, std::memory_order_relaxed);
  } else {
    // Searching costs a connection to every candidate, and a stopped one answers only after the
    // search's bound: back off.
    const std::int64_t interval = FSearchInterval.load(std::memory_order_relaxed);
    FSearchInterval.store(std::min(interval * 2, MaxSearchIntervalMs), std::memory_order_relaxed);
  }
  FLastSearch.store(CoarseNowMs(), std::memory_order_relaxed);  // the wait counts from the search's end
}

void TQxDebugLog::Lost(HWND w) noexcept {
  if (FWindow.compare_exchange_strong(w, nullptr, std::memory_order_acq_rel)) {
    FSearchInterval.store(SearchIntervalMs, std::memory_order_relaxed);
    FLastSearch.store(CoarseNowMs(), std::memory_order_relaxed);
  }
}

HWND TQxDebugLog::Viewer() noexcept {
  if (HWND w = FWindow.load(std::memory_order_acquire)) return w;
  if (--qx::internal::t_LogLinesUntilCheck > 0) return nullptr;
  return SearchIfDue();
}

HWND TQxDebugLog::SearchIfDue() noexcept {
  qx::internal::t_LogLinesUntilCheck = kLinesPerSearchCheck;
  const std::int64_t now = CoarseNowMs();
  std::int64_t last = FLastSearch.load(std::memory_order_relaxed);
  if (now - last < FSearchInterval.load(std::memory_order_relaxed)) return nullptr;
  // One request; the search runs on the sender thread, and this line goes without a viewer.
  if (!FLastSearch.compare_exchange_strong(last, now, std::memory_order_relaxed)) return nullptr;
  FSender->RequestSearch();
  return FWindow.load(std::memory_order_acquire);
}

void TQxDebugLog::Add(const std::string& Msg) { SendData(Msg); }

// As the inline form: the common case is a load and a count, the rest stays out of line so that
// this path needs no stack frame.
void TQxDebugLog::Add(const std::string& Fmt, std::span<const TVarRec> Args) {
  if (!FWindow.load(std::memory_order_acquire) && --qx::internal::t_LogLinesUntilCheck > 0) return;
  AddFormatted(Fmt, Args);
}

void TQxDebugLog::AddFormatted(const std::string& Fmt, std::span<const TVarRec> Args) {
  HWND w = FWindow.load(std::memory_order_acquire);
  if (!w && !(w = SearchIfDue())) return;
  std::string text;
  try {
    text = Format(Fmt, Args.data(), Args.size());
  } catch (const Exception& e) {
    text = e.Message() + ": " + Fmt;
  }
  SendLine(w, text);
}

void TQxDebugLog::SendData(const std::string& Msg) {
  if (HWND w = Viewer()) SendLine(w, Msg);
}

std::string TQxDebugLog::BuildLine(const std::string& Msg) const noexcept {
  try {
    std::string text = FPrefix;
    text += Format("[%x] %s: %s", {GetCurrentThreadId(), FormatDateTime("hh:mm:ss.zzz", Now()), Msg});
    return text;
  } catch (...) {
    return {};  // out of memory: the line is lost, the caller goes on
  }
}

void TQxDebugLog::SendLine(HWND w, const std::string& Msg) {
  std::string text = BuildLine(Msg);
  if (text.empty()) return;
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(w, &pid) || pid != static_cast<DWORD>(getpid())) {
    FSender->Push(w, std::move(text));  // another process's viewer, or a window gone meanwhile
    return;
  }
  COPYDATASTRUCT data{1, static_cast<DWORD>(text.size()), text.data()};
  DWORD_PTR answer = 0;
  if (!SendMessageTimeout(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                          SendTimeoutMs, &answer))
    Lost(w);  // gone or hung: look for a viewer again in a while
}

void qx::internal::InitializeQxDebugLog() {
  QxLog = New<TQxDebugLog>();
  QxLog->Add("Application loading on Thread %x", {GetCurrentThreadId()});
}

void qx::internal::FinalizeQxDebugLog() {
  QxLog->Add("Application unloading on Thread %x", {GetCurrentThreadId()});
  FreeAndNil(QxLog);
}

}  // namespace qx
