// Internals of the message facility shared by its sources: the per-thread queue, a message sent to
// another thread, and the window table that maps HWNDs to windows. Not part of the API.
#pragma once

#include "Platform/Win/Futex.h"
#include "Platform/Win/Messages.h"
#include "Platform/Win/PostedMessages.h"
#include "Platform/Win/ThreadRecord.h"
#include "Platform/Win/Windows.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace qx::internal {

// Wakes a thread that sleeps inside the message facility itself (GetMessage, WaitMessage, a blocked
// SendMessage). The sleeper reads FSeq, re-checks its condition, and calls Sleep; whoever changes
// that condition calls Notify. Only the first Notify after the sleeper went to sleep issues the
// futex wake: a post that finds the receiver running, or already woken and not yet back in its
// loop, costs no system call. Only the queue's own thread sleeps on it. Shared so that a sender's
// reply can outlive the sender's queue.
struct QueueSignal {
  std::atomic<std::uint32_t> FSeq{0};
  SleeperClaim FSleeper;  // the queue's thread, while it sleeps on FSeq
  // Bumps FSeq and wakes the sleepers unless a wake is already on its way. Any thread.
  void Notify();
  // Sleeps while FSeq == seen, as SleepPumpingForeign does (returns false only when the deadline
  // passed; wakes may be spurious). Called by the queue's own thread.
  bool Sleep(std::uint32_t seen, std::int64_t deadlineNs);
};

// A message sent to a window of another thread (or, through the socket server, of another process)
// and waiting in the target's queue. Complete runs exactly once: the target thread calls it after the
// window procedure returned, or with an error when the window or its thread went away first.
struct SentMessage {
  win::HWND FHwnd = nullptr;
  win::UINT FMsg = 0;
  win::WPARAM FWParam = 0;
  win::LPARAM FLParam = 0;

  std::shared_ptr<QueueSignal> FSenderSignal;          // in-process sender, woken on completion
  std::function<void(win::LRESULT, win::DWORD)> FOnDone;         // remote sender: passes the answer back
  std::vector<unsigned char> FData;                    // remote WM_COPYDATA: the copied bytes
  win::COPYDATASTRUCT FCopy{};                              // and the record lParam points at

  std::atomic<bool> FDone{false};
  win::LRESULT FResult = 0;  // valid once FDone
  win::DWORD FError = 0;     // 0: handled; else why it was not

  void Complete(win::LRESULT result, win::DWORD error);

 private:
  std::atomic<bool> FCompleted{false};
};
using SentMessagePtr = std::shared_ptr<SentMessage>;

// The message queue of one thread. Everything below FLock is guarded by it.
struct MessageQueue {
  explicit MessageQueue(ThreadRecord& owner);
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  ThreadRecord& FOwner;
  const win::DWORD FThreadId;
  const std::shared_ptr<QueueSignal> FSignal;
  std::atomic<bool> FHasSent{false};  // hint read without the lock: FSent may be non-empty

  // Held only for a few instructions at a time, never across a call out of the facility; the futex
  // lock is a fraction of a pthread mutex's cost on the post/peek path.
  FutexLock FLock;
  PostedMessages FPosted;
  std::deque<SentMessagePtr> FSent;
  bool FQuit = false;
  int FQuitCode = 0;
  win::UINT FNewBits = 0;   // QS_ bits of input that arrived since the thread last looked
  bool FDead = false;  // the thread ended: nothing more is accepted
  int FWakeFd = -1;    // eventfd for a foreign loop, made on demand
  bool FWakeFdSignalled = false;
  int FSendFd = -1;    // eventfd signalled on every sent message, for a sender blocked on a socket
};

constexpr std::size_t kPostQuota = 10'000;

// The calling thread's queue, created on first use.
MessageQueue& CurrentQueue();
// The calling thread's queue if it has one.
MessageQueue* CurrentQueueIfAny();

enum class QueueResult { Ok, Full, Dead };

// Appends a posted message and wakes the owner (unless wake is false: then WakeQueueOwner later).
// The caller keeps q alive (holds the window table lock for a window's queue, or a reference to the
// owning thread's record).
// With alive given, the message is queued only while *alive (read under the queue's lock) still
// names m.hwnd; otherwise the result is Dead.
QueueResult PostToQueue(MessageQueue& q, const win::MSG& m, bool wake = true,
                        const std::atomic<std::uintptr_t>* alive = nullptr);
// Wakes q's owner for input already queued, as PostToQueue does. Same lifetime rule.
void WakeQueueOwner(MessageQueue& q);

// Appends a sent message and wakes the owner. Same lifetime rule as PostToQueue.
QueueResult SendToQueue(MessageQueue& q, SentMessagePtr m);

// Handles every sent message pending in q, on q's own thread. Returns whether there was any.
bool HandleSentMessages(MessageQueue& q);

// Removes the posted messages for hwnd from q (after the window died).
void PurgeWindowMessages(MessageQueue& q, win::HWND hwnd);

// Destroys every window owned by q's thread, without calling their procedures (the thread ended).
void DestroyThreadWindows(MessageQueue& q);

// ---- The window table ----

struct WindowClass {
  win::ATOM FAtom = 0;
  std::string FName;
  std::string FKey;  // folded to lower case
  win::WNDPROC FProc = nullptr;
  int FWndExtra = 0;
  win::HINSTANCE FInstance = nullptr;
  int FWindows = 0;
  bool FPublished = false;  // CS_PUBLISHED: its windows are reachable from other processes
};

struct RemoteWindow;  // a window of another process, defined by the socket client

struct Window {
  win::HWND FHandle = nullptr;
  std::string FTitle;
  // Local windows:
  std::shared_ptr<WindowClass> FClass;
  std::atomic<win::WNDPROC> FProc{nullptr};
  std::atomic<win::LONG_PTR> FUserData{0};
  win::LONG_PTR FId = 0;
  win::HINSTANCE FInstance = nullptr;
  std::vector<unsigned char> FExtra;  // cbWndExtra bytes, guarded by the table lock
  ThreadRecord* FOwner = nullptr;     // referenced while the window lives
  MessageQueue* FQueue = nullptr;
  win::DWORD FThreadId = 0;
  std::uint64_t FPublication = 0;     // the socket server's id for it, 0 if not published
  bool FDestroying = false;
  // Windows of other processes:
  std::shared_ptr<RemoteWindow> FRemote;
};

// The table lock: shared to look a window up and use it, exclusive to add or remove one.
std::shared_mutex& WindowTableLock();
// The live window named by hwnd, or nullptr. Call with the table lock held.
Window* LookupWindowLocked(win::HWND hwnd);
// The calling thread's queue if hwnd is a live window of the calling thread, else nullptr. Needs no
// lock: such a window cannot die while its owner is busy calling this.
MessageQueue* OwnWindowQueue(win::HWND hwnd);
// The window named by hwnd if it is a live window of the calling thread, else nullptr. Needs no lock,
// for the same reason; its procedure (atomic) may still be changed by another thread.
Window* OwnWindow(win::HWND hwnd);
// The word that holds hwnd while it is a live local window, for a poster that checks the window
// under the queue's lock instead of the table lock (see PostToQueue); with the queue it posts to
// and the owner's thread record, referenced for the caller (ReleaseThreadRecord). False when hwnd
// is no live local window. The word never goes away; a window's removal clears it before its
// messages are purged under the queue's lock.
bool ResolvePostTarget(win::HWND hwnd, const std::atomic<std::uintptr_t>*& alive, MessageQueue*& queue,
                       ThreadRecord*& owner);
// Enters a stand-in for a window of another process (or returns the one already there for the same
// socket) and returns its HWND.
win::HWND AddRemoteWindow(std::shared_ptr<RemoteWindow> remote, const std::string& path);

// ASCII case folding of class names and titles.
std::string FoldCase(const char* s);

}  // namespace qx::internal
