// The debug log: one diagnostic channel for the whole process, the exported QxLog, that sends
// each line to an external viewer program (qxlogview) as one WM_COPYDATA message.
//
// The viewer is the window of class "TTarnelLogForm"; it is looked for when the log is made and,
// while none is known, again at most about once a second (checked every few lines), so a viewer
// started after the application is found too. Without a viewer a line costs one comparison and a
// count, and the formatting form does not format. Each line reads
//   <module>:[<thread id in hex>] hh:mm:ss.zzz: <text>
// where <module> is the file name of the library holding the log, without folder and extension.
//
// Any thread may add lines. Sending is synchronous: the thread waits until the viewer has taken
// the line, so lines from one thread arrive in order. A viewer that does not answer within a
// second, or goes away, is dropped (the line is lost, nothing is raised) and looked for again
// later. Nothing here raises.
#pragma once

#include "Platform/SysUtils.h"
#include "Platform/VarRec.h"
#include "Platform/WinApi.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace qx {

namespace internal {
// Lines a thread may still write without a viewer before it looks at the clock to see whether a
// search for one is due. Per thread, so that threads logging at once share no cache line.
extern thread_local int t_LogLinesUntilCheck __attribute__((tls_model("initial-exec")));
}  // namespace internal

class TQxDebugLog : public TObject {
  QX_CLASS(TQxDebugLog, TObject)
 public:
  // Looks for the viewer window once.
  TQxDebugLog();

  // Sends msg as one line.
  void Add(const std::string& Msg);
  // Formats fmt with args (Format) and sends the result; without a viewer it does not format. A
  // bad format sends the format error's message instead of raising.
  // The common case, no viewer and no search due, is checked inline: a load and a count.
  void Add(const std::string& Fmt, std::initializer_list<TVarRec> Args) {
    if (!FWindow.load(std::memory_order_acquire) && --qx::internal::t_LogLinesUntilCheck > 0) return;
    AddFormatted(Fmt, std::span<const TVarRec>(Args.begin(), Args.size()));
  }
  void Add(const std::string& Fmt, std::span<const TVarRec> Args);
  void AddString(const std::string& Msg) { Add(Msg); }
  // Builds and sends one line; nothing without a viewer.
  void SendData(const std::string& Msg);

  // The viewer's window as last known; nullptr when there is none.
  win::HWND Window() const noexcept { return FWindow.load(std::memory_order_acquire); }
  // The prefix of every line: "<module>:".
  const std::string& Prefix() const noexcept { return FPrefix; }

  // How long a line waits for the viewer before it is given up.
  static constexpr win::UINT SendTimeoutMs = 1000;
  // How often at most a missing viewer is looked for.
  static constexpr std::int64_t SearchIntervalMs = 1000;

 private:
  // The viewer to send to: the known one, or one found now if a search is due; nullptr otherwise.
  win::HWND Viewer() noexcept;
  // Counts a line without a viewer anew and searches if the search interval has passed.
  win::HWND SearchIfDue() noexcept;
  void Search(std::int64_t now) noexcept;
  void AddFormatted(const std::string& Fmt, std::span<const TVarRec> Args);
  // Builds the line "<prefix>[<thread id>] hh:mm:ss.zzz: msg" and sends it to w.
  void SendLine(win::HWND w, const std::string& Msg);

  std::atomic<win::HWND> FWindow{nullptr};
  std::atomic<std::int64_t> FLastSearch{0};  // coarse monotonic ms of the last search
  std::string FPrefix;
};

// The process's debug log, made by the unit's start-up (when the library loads) and ended by its
// shut-down; nullptr outside that span.
extern constinit TQxDebugLog* QxLog;

namespace internal {
// Start-up and shut-down of the unit: make QxLog and write "Application loading on Thread <id>";
// write "Application unloading on Thread <id>" and end QxLog. Run once by the package.
void InitializeQxDebugLog();
void FinalizeQxDebugLog();
// The file name, without folder and extension, of the module holding the debug log.
std::string DebugLogModuleName();
}  // namespace internal

}  // namespace qx
