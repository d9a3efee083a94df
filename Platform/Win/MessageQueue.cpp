// Per-thread message queues: posting, retrieval, the quit flag and the "new input" bits.
//
// Design. A queue is a plain struct under one small lock: a FIFO of posted messages, a FIFO of
// messages sent by other threads, the quit flag and the QS_ bits of input that arrived since the
// thread last looked. Anything that adds input bumps the queue's QueueSignal (for a thread sleeping
// in GetMessage, WaitMessage or a blocked SendMessage), calls WakeThread (for one sleeping in the
// wait engine, which asks QueueHasNewInput) and writes the foreign-loop eventfd if one was asked
// for. No window procedure ever runs under a lock of the facility. GetMessage and WaitMessage sleep
// through SleepPumpingForeign, so a toolkit bridged to the thread keeps running while they wait.
//
// Where it differs from the original. There is no input, paint or timer: the queue only knows
// posted, sent and quit. WM_QUIT from PostQuitMessage is reported when no posted message matching
// the caller's filter is left (messages for other windows do not hold it back). A real WM_QUIT
// posted with PostThreadMessage passes every filter, like the synthesised one. Messages still
// queued for a window that is destroyed are dropped at once rather than when they come up.
#include "Platform/Win/MessageQueue.h"

#include "Platform/Win/Futex.h"
#include "Platform/Win/Threads.h"
#include "Platform/Win/Time.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>

using namespace qx::win;

namespace qx::internal {

namespace {

thread_local MessageQueue* t_Queue = nullptr;

constexpr UINT kPostedBits = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;

void SignalFd(int fd) {
  if (fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

// Marks new input of the given kinds; call with q.FLock held. Returns the foreign-loop descriptor
// to write once the lock is released (-1: none, or written already since the thread last looked):
// the loop it wakes goes straight for the lock, which must not be held across the system call.
[[nodiscard]] int AddInputLocked(MessageQueue& q, UINT bits) {
  q.FNewBits |= bits;
  if (q.FWakeFd < 0 || q.FWakeFdSignalled) return -1;
  q.FWakeFdSignalled = true;
  return q.FWakeFd;
}

// Wakes the owner wherever it sleeps. Not under q.FLock: the wait engine takes it in
// QueueHasNewInput while it may hold its own locks.
void WakeOwner(MessageQueue& q) {
  if (&q == t_Queue) return;  // the owner is running: it is the caller
  q.FSignal->Notify();
  WakeThread(q.FOwner);
}

UINT PresentBitsLocked(const MessageQueue& q) {
  UINT bits = 0;
  if (!q.FPosted.empty() || q.FQuit) bits |= kPostedBits;
  if (!q.FSent.empty()) bits |= QS_SENDMESSAGE;
  return bits;
}

// The thread looks at its queue: what is there now is no longer new. Sent messages are the
// exception: PeekMessage handles them before it takes the lock, so one that arrived in between is
// still waiting, and it stays new until HandleSentMessages takes it. Otherwise the next wait would
// sleep over it and its sender would block for ever.
void MarkSeenLocked(MessageQueue& q, bool unfiltered) {
  q.FNewBits &= unfiltered ? 0u : QS_ALLPOSTMESSAGE;
  if (!q.FSent.empty()) q.FNewBits |= QS_SENDMESSAGE;
  q.FWakeFdSignalled = false;
}

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (m.message == WM_QUIT) return true;
  if (hwnd == kThreadMessagesOnly ? m.hwnd != nullptr : hwnd && m.hwnd != hwnd) return false;
  return (lo == 0 && hi == 0) || (m.message >= lo && m.message <= hi);
}

// Takes (or copies) the first posted message matching the filter, else the quit flag.
bool TakePostedLocked(MessageQueue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
  for (std::size_t i = 0; i < q.FPosted.size(); ++i) {
    const MSG& m = q.FPosted[i];
    if (!Matches(m, hwnd, lo, hi)) continue;
    *out = m;
    if (remove) q.FPosted.erase(i);
    return true;
  }
  if (!q.FQuit) return false;
  *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<std::intptr_t>(q.FQuitCode)), 0, GetTickCount(), {0, 0}};
  if (remove) q.FQuit = false;
  return true;
}

// The filter window must exist unless it is NULL or "thread messages only".
bool FilterWindowValid(HWND hwnd) {
  if (!hwnd || hwnd == kThreadMessagesOnly) return true;
  std::shared_lock lock(WindowTableLock());
  return LookupWindowLocked(hwnd) != nullptr;
}

}  // namespace

void QueueSignal::Notify() {
  const std::uint32_t bumped = FSeq.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (FSleeper.Claim(bumped)) FutexWake(FSeq, INT_MAX, false);
}

bool QueueSignal::Sleep(std::uint32_t seen, std::int64_t deadlineNs) {
  return SleepPumpingForeign(FSeq, seen, deadlineNs, &FSleeper);
}

void SentMessage::Complete(LRESULT result, DWORD error) {
  if (FCompleted.exchange(true, std::memory_order_acq_rel)) return;
  FResult = result;
  FError = error;
  if (FOnDone) FOnDone(result, error);
  FDone.store(true, std::memory_order_release);
  if (FSenderSignal) FSenderSignal->Notify();
}

MessageQueue::MessageQueue(ThreadRecord& owner)
    : FOwner(owner), FThreadId(ThreadRecordId(owner)), FSignal(std::make_shared<QueueSignal>()) {}

MessageQueue::~MessageQueue() {
  if (FWakeFd >= 0) close(FWakeFd);
  if (FSendFd >= 0) close(FSendFd);
}

MessageQueue& CurrentQueue() {
  if (t_Queue) return *t_Queue;
  t_Queue = &ThreadQueue(CurrentThreadRecord());
  return *t_Queue;
}

MessageQueue* CurrentQueueIfAny() {
  if (!t_Queue) t_Queue = ThreadQueueIfAny(CurrentThreadRecord());
  return t_Queue;
}

QueueResult PostToQueue(MessageQueue& q, const MSG& m, bool wake, const std::atomic<std::uintptr_t>* alive) {
  int wakeFd = -1;
  {
    std::lock_guard lock(q.FLock);
    if (q.FDead) return QueueResult::Dead;
    // The window's removal clears the word before it purges under this lock: either this sees it
    // cleared, or the purge comes after and takes the message.
    if (alive && alive->load(std::memory_order_acquire) != reinterpret_cast<std::uintptr_t>(m.hwnd))
      return QueueResult::Dead;
    if (q.FPosted.size() >= kPostQuota) return QueueResult::Full;
    q.FPosted.push_back(m);
    if (wake)
      wakeFd = AddInputLocked(q, kPostedBits);
    else
      q.FNewBits |= kPostedBits;  // new to the thread's next look; the descriptor waits for the wake
  }
  if (!wake) return QueueResult::Ok;
  SignalFd(wakeFd);
  WakeOwner(q);
  return QueueResult::Ok;
}

void WakeQueueOwner(MessageQueue& q) {
  int wakeFd;
  {
    std::lock_guard lock(q.FLock);
    if (q.FDead) return;
    wakeFd = AddInputLocked(q, 0);
  }
  SignalFd(wakeFd);
  WakeOwner(q);
}

QueueResult SendToQueue(MessageQueue& q, SentMessagePtr m) {
  int wakeFd;
  {
    std::lock_guard lock(q.FLock);
    if (q.FDead) return QueueResult::Dead;
    q.FSent.push_back(std::move(m));
    q.FHasSent.store(true, std::memory_order_relaxed);
    wakeFd = AddInputLocked(q, QS_SENDMESSAGE);
    SignalFd(q.FSendFd);
  }
  SignalFd(wakeFd);
  WakeOwner(q);
  return QueueResult::Ok;
}

bool HandleSentMessages(MessageQueue& q) {
  bool any = false;
  for (;;) {
    SentMessagePtr m;
    {
      std::lock_guard lock(q.FLock);
      if (q.FSent.empty()) {
        q.FHasSent.store(false, std::memory_order_relaxed);
        q.FNewBits &= ~QS_SENDMESSAGE;
        return any;
      }
      m = std::move(q.FSent.front());
      q.FSent.pop_front();
    }
    any = true;
    WNDPROC proc = nullptr;
    {
      std::shared_lock lock(WindowTableLock());
      if (Window* w = LookupWindowLocked(m->FHwnd); w && w->FQueue == &q) proc = w->FProc.load();
    }
    if (!proc) {
      m->Complete(0, ERROR_INVALID_WINDOW_HANDLE);
      continue;
    }
    // The sender is released even when the procedure throws; the exception goes on to our caller.
    struct Reply {
      SentMessage& FMsg;
      LRESULT FResult = 0;
      DWORD FError = ERROR_GEN_FAILURE;
      ~Reply() { FMsg.Complete(FResult, FError); }
    } reply{*m};
    reply.FResult = proc(m->FHwnd, m->FMsg, m->FWParam, m->FLParam);
    reply.FError = 0;
  }
}

void PurgeWindowMessages(MessageQueue& q, HWND hwnd) {
  std::lock_guard lock(q.FLock);
  q.FPosted.erase_if([hwnd](const MSG& m) { return m.hwnd == hwnd; });
}

// ---- The seam with the thread records and the wait engine ----

MessageQueue* CreateThreadQueue(ThreadRecord& r) { return new MessageQueue(r); }

bool QueueHasNewInput(MessageQueue& q, DWORD wakeMask, DWORD flags) {
  std::lock_guard lock(q.FLock);
  UINT bits = q.FNewBits;
  if (flags & MWMO_INPUTAVAILABLE) bits |= PresentBitsLocked(q);
  return (bits & wakeMask) != 0;
}

void OnThreadExitMessages(ThreadRecord& r) {
  MessageQueue* q = ThreadQueueIfAny(r);
  if (!q) return;
  std::deque<SentMessagePtr> orphans;
  {
    std::lock_guard lock(q->FLock);
    q->FDead = true;
    orphans.swap(q->FSent);
    q->FHasSent.store(false, std::memory_order_relaxed);
  }
  for (auto& m : orphans) m->Complete(0, ERROR_INVALID_WINDOW_HANDLE);
  DestroyThreadWindows(*q);
  if (t_Queue == q) t_Queue = nullptr;
}

void DestroyThreadQueue(MessageQueue* q) {
  if (!q) return;
  std::deque<SentMessagePtr> orphans;
  {
    std::lock_guard lock(q->FLock);
    q->FDead = true;
    orphans.swap(q->FSent);
  }
  for (auto& m : orphans) m->Complete(0, ERROR_INVALID_WINDOW_HANDLE);
  delete q;
}

int ThreadQueueWakeFd() {
  MessageQueue& q = CurrentQueue();
  std::lock_guard lock(q.FLock);
  if (q.FWakeFd < 0) {
    q.FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (q.FWakeFd >= 0 && PresentBitsLocked(q) != 0) {
      q.FWakeFdSignalled = true;
      SignalFd(q.FWakeFd);
    }
  }
  return q.FWakeFd;
}

namespace {

bool IsPointerMessage(UINT msg) {
  switch (msg) {
    case WM_CREATE:
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_COPYDATA:
    case WM_NCCREATE:
      return true;
    default:
      return false;
  }
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL PostMessageTo(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool wake) {
  if (IsPointerMessage(msg)) return Fail(ERROR_MESSAGE_SYNC_ONLY);
  const MSG m{hwnd, msg, wParam, lParam, GetTickCount(), {0, 0}};
  QueueResult r;
  if (!hwnd) {
    r = PostToQueue(CurrentQueue(), m, wake);
  } else if (MessageQueue* own = OwnWindowQueue(hwnd)) {
    r = PostToQueue(*own, m, wake);
  } else {
    std::shared_lock lock(WindowTableLock());
    Window* w = LookupWindowLocked(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (w->FRemote) return Fail(ERROR_ACCESS_DENIED);
    r = PostToQueue(*w->FQueue, m, wake);
  }
  if (r == QueueResult::Full) return Fail(ERROR_NOT_ENOUGH_QUOTA);
  if (r == QueueResult::Dead) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  return TRUE;
}

}  // namespace

BOOL PostMessageUnsignalled(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostMessageTo(hwnd, msg, wParam, lParam, false);
}

void SignalWindowThread(HWND hwnd) {
  if (MessageQueue* own = OwnWindowQueue(hwnd)) return WakeQueueOwner(*own);
  std::shared_lock lock(WindowTableLock());
  Window* w = LookupWindowLocked(hwnd);
  if (w && !w->FRemote) WakeQueueOwner(*w->FQueue);
}

WindowPostTarget::WindowPostTarget(HWND hwnd) : FHwnd(hwnd) {
  // Sets all three only for a live local window; otherwise posts take PostMessage's path.
  ResolvePostTarget(hwnd, FAlive, FQueue, FOwner);
}

WindowPostTarget::~WindowPostTarget() {
  if (FOwner) ReleaseThreadRecord(*FOwner);
}

BOOL WindowPostTarget::Post(UINT msg, WPARAM wParam, LPARAM lParam, bool Wake) {
  if (!FQueue) return PostMessageTo(FHwnd, msg, wParam, lParam, Wake);
  if (IsPointerMessage(msg)) return Fail(ERROR_MESSAGE_SYNC_ONLY);
  const MSG m{FHwnd, msg, wParam, lParam, GetTickCount(), {0, 0}};
  switch (PostToQueue(*FQueue, m, Wake, FAlive)) {
    case QueueResult::Ok:
      return TRUE;
    case QueueResult::Full:
      return Fail(ERROR_NOT_ENOUGH_QUOTA);
    case QueueResult::Dead:
      break;
  }
  return Fail(ERROR_INVALID_WINDOW_HANDLE);
}

void WindowPostTarget::Signal() {
  if (!FQueue) return SignalWindowThread(FHwnd);
  if (FAlive->load(std::memory_order_acquire) == reinterpret_cast<std::uintptr_t>(FHwnd)) WakeQueueOwner(*FQueue);
}

}  // namespace qx::internal

namespace qx::win {

using namespace qx::internal;

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return qx::internal::PostMessageTo(hwnd, msg, wParam, lParam, true);
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (IsPointerMessage(msg)) return Fail(ERROR_MESSAGE_SYNC_ONLY);
  ThreadRecord* r = FindThreadRecord(threadId);
  if (!r) return Fail(ERROR_INVALID_THREAD_ID);
  QueueResult result = QueueResult::Dead;
  if (MessageQueue* q = ThreadQueueIfAny(*r))
    result = PostToQueue(*q, MSG{nullptr, msg, wParam, lParam, GetTickCount(), {0, 0}});
  ReleaseThreadRecord(*r);
  if (result == QueueResult::Full) return Fail(ERROR_NOT_ENOUGH_QUOTA);
  if (result == QueueResult::Dead) return Fail(ERROR_INVALID_THREAD_ID);
  return TRUE;
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg) {
  if (!msg) return Fail(ERROR_INVALID_PARAMETER);
  if (!FilterWindowValid(hwnd)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  MessageQueue& q = CurrentQueue();
  const UINT kinds = removeMsg >> 16;
  if ((kinds == 0 || (kinds & QS_SENDMESSAGE)) && q.FHasSent.load(std::memory_order_relaxed))
    HandleSentMessages(q);
  std::lock_guard lock(q.FLock);
  MarkSeenLocked(q, !hwnd && msgFilterMin == 0 && msgFilterMax == 0);
  if (kinds != 0 && !(kinds & QS_POSTMESSAGE)) return FALSE;
  return TakePostedLocked(q, msg, hwnd, msgFilterMin, msgFilterMax, removeMsg & PM_REMOVE) ? TRUE : FALSE;
}

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!FilterWindowValid(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  MessageQueue& q = CurrentQueue();
  QueueSignal& signal = *q.FSignal;
  for (;;) {
    const std::uint32_t seen = signal.FSeq.load(std::memory_order_seq_cst);
    if (q.FHasSent.load(std::memory_order_relaxed)) HandleSentMessages(q);
    {
      std::lock_guard lock(q.FLock);
      MarkSeenLocked(q, !hwnd && msgFilterMin == 0 && msgFilterMax == 0);
      if (TakePostedLocked(q, msg, hwnd, msgFilterMin, msgFilterMax, true)) return msg->message == WM_QUIT ? 0 : 1;
      if (!q.FSent.empty()) continue;
    }
    signal.Sleep(seen, NoDeadline);
  }
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  switch (msg->message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return Fail(ERROR_INVALID_PARAMETER);
  if (!msg->hwnd) return 0;
  // The caller's own window, the usual case, is looked up without the table lock, which the
  // threads posting to it take.
  WNDPROC proc = nullptr;
  if (Window* own = OwnWindow(msg->hwnd)) {
    proc = own->FProc.load();
  } else {
    MessageQueue* self = CurrentQueueIfAny();
    std::shared_lock lock(WindowTableLock());
    Window* w = LookupWindowLocked(msg->hwnd);
    if (w && self && w->FQueue == self) proc = w->FProc.load();
  }
  if (!proc) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  MessageQueue& q = CurrentQueue();
  int wakeFd;
  {
    std::lock_guard lock(q.FLock);
    q.FQuit = true;
    q.FQuitCode = exitCode;
    wakeFd = AddInputLocked(q, kPostedBits);
  }
  SignalFd(wakeFd);
}

DWORD GetQueueStatus(UINT flags) {
  MessageQueue& q = CurrentQueue();
  std::lock_guard lock(q.FLock);
  const UINT present = PresentBitsLocked(q) & flags & 0xFFFF;
  const UINT fresh = q.FNewBits & flags & 0xFFFF;
  q.FNewBits &= ~flags;
  q.FWakeFdSignalled = false;
  return (present << 16) | fresh;
}

BOOL WaitMessage() {
  MessageQueue& q = CurrentQueue();
  QueueSignal& signal = *q.FSignal;
  for (;;) {
    const std::uint32_t seen = signal.FSeq.load(std::memory_order_seq_cst);
    {
      std::lock_guard lock(q.FLock);
      // Input that arrived after the last look counts, even if it came before this call.
      if (q.FNewBits & QS_ALLINPUT) {
        MarkSeenLocked(q, true);
        return TRUE;
      }
    }
    signal.Sleep(seen, NoDeadline);
  }
}

}  // namespace qx::win
