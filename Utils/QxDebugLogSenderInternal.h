// Internals of the debug log: the thread that carries lines to a viewer in another process, so
// that a slow, stopped or hung viewer never holds up a thread that logs.
//
// Lines wait in a bounded buffer (MaxLines lines, MaxBytes bytes of text) and one sender thread
// sends them in the order they were accepted, each as one WM_COPYDATA bounded by the send timeout.
// A line that finds the buffer full is counted as dropped; the count is reported to the viewer as
// one line of its own, at the place of the gap, as soon as a line is accepted again. A send that
// fails (the viewer timed out or went away) drops the viewer: the lines still buffered are counted
// as dropped too, and the owner is told through the callback so that it looks for a viewer again
// later. Searches for a viewer run on the same thread (RequestSearch), since a search may wait for
// a stopped process to answer. Not part of the API.
#pragma once

#include "Platform/WinApi.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qx::internal {

class TLogSender {
 public:
  static constexpr std::size_t MaxLines = 4096;
  static constexpr std::size_t MaxBytes = 4u << 20;

  // lineFor builds the text of a line from a message (the prefix, the calling thread's id, the
  // time); lost(w) is called on the sender thread when a send to w failed; search runs there when
  // asked for. timeoutMs bounds each send. No thread runs until the first line or search.
  TLogSender(std::function<std::string(const std::string&)> lineFor, std::function<void(win::HWND)> lost,
             std::function<void()> search, win::UINT timeoutMs);
  // Sends what is buffered (each line still bounded by the timeout), then ends the thread.
  ~TLogSender();
  TLogSender(const TLogSender&) = delete;
  TLogSender& operator=(const TLogSender&) = delete;

  // Any thread: buffers the line for the viewer w, or counts it as dropped when the buffer is
  // full. Waits for nothing but the buffer's lock. In a process forked from the owner's (which has
  // no sender thread) the line is dropped uncounted.
  void Push(win::HWND w, std::string text) noexcept;
  // Any thread: has search run on the sender thread soon (once, however often it is asked before).
  void RequestSearch() noexcept;
  // Lines dropped so far, reported or not.
  std::uint64_t Dropped() const noexcept;

 private:
  struct TEntry {
    win::HWND Window;
    std::string Text;        // empty for a drop report
    std::uint64_t Dropped;   // a drop report: the lines lost just before this place
  };
  void Run();
  // Starts the thread if it is not running; with the lock held.
  void StartLocked();

  std::function<std::string(const std::string&)> FLineFor;
  std::function<void(win::HWND)> FLost;
  std::function<void()> FSearch;
  const win::UINT FTimeoutMs;
  const pid_t FOwnerPid;

  mutable std::mutex FLock;  // guards everything below
  std::condition_variable FWake;
  std::deque<TEntry> FLines;
  std::size_t FBytes = 0;
  std::uint64_t FUnreported = 0;    // dropped since the last report was queued
  std::uint64_t FDroppedTotal = 0;
  bool FStop = false;
  bool FSearchRequested = false;
  std::thread* FThread = nullptr;  // a pointer so a forked child can leave the parent's alone
};

}  // namespace qx::internal
