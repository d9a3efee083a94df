// SendMessage and SendMessageTimeout.
//
// Design. A send to a window of the calling thread is a direct call. A send to another thread's
// window becomes a SentMessage in the target queue; the target runs the window procedure the next
// time it retrieves messages (PeekMessage, GetMessage, its own blocked SendMessage, or the pump after
// a MsgWaitForMultipleObjectsEx woke it with QS_SENDMESSAGE) and completes the SentMessage, which
// bumps the sender's QueueSignal. The sender sleeps on that signal; since messages sent to the
// sender's own windows bump the same signal, it handles them while it waits (unless SMTO_BLOCK),
// which keeps two threads sending to each other from deadlocking. A send to a window of another
// process goes through the socket client.
//
// Where it differs from the original. SMTO_ABORTIFHUNG has no effect: a target counts as hung only
// when the timeout passes. There is no ReplyMessage, and no broadcast to HWND_BROADCAST. When the
// target thread ends (or the window dies) before handling the message, the sender gets 0 and
// ERROR_INVALID_WINDOW_HANDLE. WM_COPYDATA to another thread carries a copy of its data, as it
// does to another process: a sender that gives up after its timeout has taken its buffer back,
// and the target may still handle the message later.
#include "Platform/Win/Futex.h"
#include "Platform/Win/IpcFrames.h"
#include "Platform/Win/IpcWindows.h"
#include "Platform/Win/MessageQueue.h"
#include "Platform/Win/Threads.h"

using namespace qx::win;

namespace qx::internal {

namespace {

// Waits for m to complete, handling messages sent to the calling thread unless SMTO_BLOCK.
DWORD AwaitReply(MessageQueue& self, SentMessage& m, UINT flags, DWORD timeoutMs, LRESULT* result) {
  const std::int64_t deadline = timeoutMs == INFINITE ? NoDeadline : MonotonicNowNs() + std::int64_t{timeoutMs} * 1'000'000;
  QueueSignal& signal = *self.FSignal;
  for (;;) {
    const std::uint32_t seen = signal.FSeq.load(std::memory_order_seq_cst);
    if (m.FDone.load(std::memory_order_acquire)) {
      *result = m.FResult;
      return m.FError;
    }
    if (!(flags & SMTO_BLOCK) && self.FHasSent.load(std::memory_order_relaxed) && HandleSentMessages(self)) continue;
    if (deadline != NoDeadline && MonotonicNowNs() >= deadline) return ERROR_TIMEOUT;
    signal.Sleep(seen, deadline);
  }
}

DWORD Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs, LRESULT* result) {
  MessageQueue& self = CurrentQueue();
  WNDPROC direct = nullptr;
  std::shared_ptr<RemoteWindow> remote;
  SentMessagePtr m;
  {
    std::shared_lock lock(WindowTableLock());
    Window* w = LookupWindowLocked(hwnd);
    if (!w) return ERROR_INVALID_WINDOW_HANDLE;
    if (w->FRemote) {
      remote = w->FRemote;
    } else if (w->FQueue == &self) {
      direct = w->FProc.load();
    } else {
      m = std::make_shared<SentMessage>();
      m->FHwnd = hwnd;
      m->FMsg = msg;
      m->FWParam = wParam;
      m->FLParam = lParam;
      if (msg == WM_COPYDATA && lParam) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (cds->cbData > kMaxCopyData || (cds->cbData && !cds->lpData)) return ERROR_INVALID_PARAMETER;
        const auto* bytes = static_cast<const unsigned char*>(cds->lpData);
        if (bytes) m->FData.assign(bytes, bytes + cds->cbData);
        m->FData.push_back(0);  // a terminator past cbData, as for data from another process
        m->FCopy.dwData = cds->dwData;
        m->FCopy.cbData = cds->cbData;
        m->FCopy.lpData = bytes ? m->FData.data() : nullptr;
        m->FLParam = reinterpret_cast<LPARAM>(&m->FCopy);
      }
      m->FSenderSignal = self.FSignal;
      if (SendToQueue(*w->FQueue, m) != QueueResult::Ok) return ERROR_INVALID_WINDOW_HANDLE;
    }
  }
  if (direct) {
    *result = direct(hwnd, msg, wParam, lParam);
    return 0;
  }
  if (remote) return IpcSend(*remote, msg, wParam, lParam, flags, timeoutMs, result);
  return AwaitReply(self, *m, flags, timeoutMs, result);
}

}  // namespace

}  // namespace qx::internal

namespace qx::win {

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (DWORD error = qx::internal::Send(hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, &result)) {
    SetLastError(error);
    return 0;
  }
  return result;
}

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                           PDWORD_PTR result) {
  LRESULT r = 0;
  // INFINITE would mean "no timeout" to the helpers below; here it is just a long one.
  const DWORD timeout = timeoutMs == INFINITE ? INFINITE - 1 : timeoutMs;
  if (DWORD error = qx::internal::Send(hwnd, msg, wParam, lParam, flags, timeout, &r)) {
    if (result) *result = 0;
    SetLastError(error);
    return 0;
  }
  if (result) *result = static_cast<DWORD_PTR>(r);
  return TRUE;
}

}  // namespace qx::win
