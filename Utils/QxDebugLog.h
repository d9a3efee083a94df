// The debug log: one diagnostic channel for the whole process, the exported QxLog, that sends
// each line to an external viewer program (qxlogview) as one WM_COPYDATA message.
//
// The viewer is the window of class "TTarnelLogForm"; it is looked for when the log is made and,
// while none is known, again later (checked every few lines; a second after the viewer was lost,
// then twice as long after each search that found none, up to half a minute), so a viewer started
// after the application is found too. Later searches run on the log's sender thread, never on a
// thread that logs. Without a viewer a line costs one comparison and a count, and the formatting
// form does not format. Each line reads
//   <module>:[<thread id in hex>] hh:mm:ss.zzz: <text>
// where <module> is the file name of the library holding the log, without folder and extension.
//
// Any thread may add lines, and none waits for a viewer in another process: its lines go into a
// bounded buffer that one sender thread empties in order, one WM_COPYDATA per line, so lines
// arrive in the order they were added. Lines that find the buffer full are dropped and counted,
// and the viewer gets a line "<n> log lines dropped: the viewer did not take them in time" in
// their place. A viewer that does not take a line within SendTimeoutMs, or goes away, is dropped
// with the lines still buffered for it (the line that timed out may yet show up late) and looked
// for again later. A viewer window inside this process (the application's own) is called directly
// on the logging thread, as a SendMessage would, bounded by SendTimeoutMs. Nothing here raises.
#pragma once

#include "Platform/SysUtils.h"
#include "Platform/VarRec.h"
#include "Platform/WinApi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <initializer_list>
#include <span>
#include <string>

namespace qx {

namespace internal {
class TLogSender;
// Lines a thread may still write without a viewer before it looks at the clock to see whether a
// search for one is due. Per thread, so that threads logging at once share no cache line.
extern thread_local int t_LogLinesUntilCheck __attribute__((tls_model("initial-exec")));
}  // namespace internal

class TQxDebugLog : public TObject {
  QX_CLASS(TQxDebugLog, TObject)
 public:
  // Looks for the viewer window once, on the calling thread.
  TQxDebugLog();
  // Sends the lines still buffered (each bounded by SendTimeoutMs) and ends the sender thread.
  ~TQxDebugLog() override;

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

  // Lines dropped so far because the viewer did not keep up or went away.
  std::uint64_t DroppedLines() const noexcept;

  // How long the sender waits for the viewer to take a line before it gives the viewer up.
  static constexpr win::UINT SendTimeoutMs = 1000;
  // How long after losing the viewer the first search runs; each search that finds none doubles
  // the wait, up to MaxSearchIntervalMs.
  static constexpr std::int64_t SearchIntervalMs = 1000;
  static constexpr std::int64_t MaxSearchIntervalMs = 32000;

 private:
  // The viewer to send to: the known one, or one found now if a search is due; nullptr otherwise.
  win::HWND Viewer() noexcept;
  // Counts a line without a viewer anew and searches if the search interval has passed.
  win::HWND SearchIfDue() noexcept;
  void Search(std::int64_t now) noexcept;
  void AddFormatted(const std::string& Fmt, std::span<const TVarRec> Args);
  // The line "<prefix>[<thread id>] hh:mm:ss.zzz: msg" of the calling thread; empty when out of
  // memory.
  std::string BuildLine(const std::string& Msg) const noexcept;
  // Builds the line and sends it to w: directly when w is a window of this process, else through
  // the sender.
  void SendLine(win::HWND w, const std::string& Msg);
  // w failed to take a line: forget it, and look again a search interval from now.
  void Lost(win::HWND w) noexcept;

  std::atomic<win::HWND> FWindow{nullptr};
  std::atomic<std::int64_t> FLastSearch{0};      // coarse monotonic ms of the last search
  std::atomic<std::int64_t> FSearchInterval{SearchIntervalMs};
  std::string FPrefix;
  std::unique_ptr<internal::TLogSender> FSender;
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
