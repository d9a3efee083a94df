/*
 * Carries log lines from the threads that log to a window, through a queue and one thread started
 * on first need. Push and RequestSearch change the shared state under FLock and signal FWake; Run
 * takes one entry or search request at a time and releases the lock around the callbacks and the
 * send. A failed send turns the entries still queued for that window into a count, which the next
 * accepted line puts ahead of itself as a report.
 */
#include "Utils/QxDebugLogSenderInternal.h"

#include "Platform/Format.h"

#include <unistd.h>

using namespace qx::win;

namespace qx::internal {

TLogSender::TLogSender(std::function<std::string(const std::string&)> lineFor, std::function<void(HWND)> lost,
                       std::function<void()> search, UINT timeoutMs)
    : FLineFor(std::move(lineFor)),
      FLost(std::move(lost)),
      FSearch(std::move(search)),
      FTimeoutMs(timeoutMs),
      FOwnerPid(getpid()) {}

void TLogSender::StartLocked() {
  // The new thread blocks on FLock in Run until the caller lets go. If it cannot be made, FThread
  // stays null and a later call tries again.
  if (!FThread) FThread = new std::thread([this] { Run(); });
}

void TLogSender::RequestSearch() noexcept {
  if (getpid() != FOwnerPid) return;
  try {
    std::lock_guard lock(FLock);
    if (FStop || FSearchRequested) return;
    FSearchRequested = true;
    StartLocked();
  } catch (...) {
    return;  // no thread: no search this time
  }
  FWake.notify_one();
}

TLogSender::~TLogSender() {
  if (getpid() != FOwnerPid) return;  // a forked child: the thread and its lock are the parent's
  {
    // Run tests FStop under this lock, so the stop cannot fall between its test and its sleep. The
    // join comes after the release because Run needs the lock to finish.
    std::lock_guard lock(FLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread) {
    FThread->join();
    delete FThread;
  }
}

void TLogSender::Push(HWND w, std::string text) noexcept {
  if (getpid() != FOwnerPid) return;
  try {
    std::lock_guard lock(FLock);
    if (FStop) return;
    const std::size_t need = text.size() + (FUnreported ? 1 : 0);
    // A pending report needs an entry too: with 4095 queued, a line fits if nothing is unreported
    // (4096), but is dropped if a report must go in as well (4097).
    if (FLines.size() + 1 + (FUnreported ? 1 : 0) > MaxLines || FBytes + need > MaxBytes) {
      ++FUnreported;
      ++FDroppedTotal;
      return;
    }
    if (FUnreported) {
      FLines.push_back({w, std::string(), FUnreported});
      FUnreported = 0;
    }
    FBytes += text.size();
    FLines.push_back({w, std::move(text), 0});
    StartLocked();
  } catch (...) {
    // Out of memory or no thread: the line is lost, the caller goes on.
  }
  FWake.notify_one();
}

std::uint64_t TLogSender::Dropped() const noexcept {
  std::lock_guard lock(FLock);
  return FDroppedTotal;
}

void TLogSender::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FStop || !FLines.empty() || FSearchRequested; });
    // Once stopping, a requested search is skipped, but queued lines still go out.
    if (FSearchRequested && !FStop) {
      FSearchRequested = false;
      lock.unlock();
      FSearch();
      lock.lock();
      continue;
    }
    if (FLines.empty()) return;  // stopping, and everything is sent
    TEntry e = std::move(FLines.front());
    FLines.pop_front();
    FBytes -= e.Text.size();
    lock.unlock();
    std::string text;
    try {
      text = e.Text.empty() ? FLineFor(Format("%d log lines dropped: the viewer did not take them in time",
                                              {static_cast<std::int64_t>(e.Dropped)}))
                            : std::move(e.Text);
    } catch (...) {
    }
    if (text.empty()) {  // the report could not be built (out of memory): nothing to send
      lock.lock();
      continue;
    }
    COPYDATASTRUCT data{1, static_cast<DWORD>(text.size()), text.data()};
    DWORD_PTR answer = 0;
    const bool sent = SendMessageTimeout(e.Window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                                          SMTO_ABORTIFHUNG, FTimeoutMs, &answer);
    if (!sent) FLost(e.Window);
    lock.lock();
    if (sent) continue;
    // Everything still waiting was meant for the viewer that failed; a report stands for its lines.
    std::uint64_t lost = e.Text.empty() ? e.Dropped : 1;
    // Two waiting lines and a report of 5 add 7 to lost but 2 to FDroppedTotal, which counted
    // those 5 earlier.
    for (TEntry& rest : FLines) {
      if (rest.Window != e.Window) continue;
      lost += rest.Text.empty() ? rest.Dropped : 1;
      if (!rest.Text.empty()) ++FDroppedTotal;
    }
    if (!e.Text.empty()) ++FDroppedTotal;
    std::erase_if(FLines, [&](const TEntry& rest) {
      if (rest.Window != e.Window) return false;
      FBytes -= rest.Text.size();
      return true;
    });
    // Added rather than assigned, since Push may have dropped lines while the send ran unlocked.
    FUnreported += lost;
  }
}

}  // namespace qx::internal
