// Message queues of the OS layer: posting, peeking, getting, dispatching and sending messages.
//
// Every thread has at most one message queue, created on the thread's first call that needs one
// (PeekMessage, GetMessage, PostMessage(NULL, …), GetQueueStatus, WaitMessage, creating a window).
// A queue holds, in this order of retrieval:
//   1. messages sent from other threads (and processes), handled by calling the window procedure
//      on the queue's thread inside its PeekMessage, GetMessage, blocking SendMessage or WaitMessage;
//   2. posted messages, first in first out, at most 10,000 pending;
//   3. the quit flag set by PostQuitMessage, reported as WM_QUIT once no posted message matching
//      the caller's filter is left.
// The queue remembers which kinds of input arrived since its thread last looked at it (the QS_
// "new" bits): MsgWaitForMultipleObjectsEx wakes only for new input unless MWMO_INPUTAVAILABLE
// is given, so after a wake the thread must drain the queue until PeekMessage returns FALSE.
//
// Calls fail with the original's error codes (GetLastError): ERROR_INVALID_WINDOW_HANDLE for a
// window that does not exist (a garbage HWND never crashes), ERROR_INVALID_THREAD_ID for a thread
// without a queue, ERROR_NOT_ENOUGH_QUOTA for a full queue, ERROR_MESSAGE_SYNC_ONLY for posting a
// message whose parameters carry pointers, ERROR_TIMEOUT for SendMessageTimeout.
#pragma once

#include "Platform/Win/Types.h"

#include <atomic>
#include <cstdint>

namespace qx::win {

using DWORD_PTR = ULONG_PTR;
using PDWORD_PTR = DWORD_PTR*;
using LONG_PTR = std::intptr_t;

struct POINT {
  LONG x;
  LONG y;
};

// One message. time is the tick count (GetTickCount) when it was posted; pt is always {0, 0}.
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_KEYLAST = 0x0109;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Queue status bits (GetQueueStatus, MsgWaitForMultipleObjectsEx wake masks).
constexpr UINT QS_KEY = 0x0001;
constexpr UINT QS_MOUSEMOVE = 0x0002;
constexpr UINT QS_MOUSEBUTTON = 0x0004;
constexpr UINT QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
constexpr UINT QS_POSTMESSAGE = 0x0008;
constexpr UINT QS_TIMER = 0x0010;
constexpr UINT QS_PAINT = 0x0020;
constexpr UINT QS_SENDMESSAGE = 0x0040;
constexpr UINT QS_HOTKEY = 0x0080;
constexpr UINT QS_ALLPOSTMESSAGE = 0x0100;
constexpr UINT QS_RAWINPUT = 0x0400;
constexpr UINT QS_INPUT = QS_MOUSE | QS_KEY | QS_RAWINPUT;
constexpr UINT QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
constexpr UINT QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;

// PeekMessage options. The PM_QS_ bits restrict which kinds of message the call processes.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;
constexpr UINT PM_QS_INPUT = QS_INPUT << 16;
constexpr UINT PM_QS_POSTMESSAGE = (QS_POSTMESSAGE | QS_HOTKEY | QS_TIMER) << 16;
constexpr UINT PM_QS_PAINT = QS_PAINT << 16;
constexpr UINT PM_QS_SENDMESSAGE = QS_SENDMESSAGE << 16;

// SendMessageTimeout options.
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;
constexpr UINT SMTO_ERRORONEXIT = 0x0020;

// Queues the message to the thread that created hwnd and returns at once. hwnd NULL posts a thread
// message to the calling thread. Fails for a dead window, a full queue, a message with pointer
// parameters (WM_COPYDATA …: send those), and for a window of another process (ERROR_ACCESS_DENIED:
// other processes are reached only synchronously). The poster keeps no hold on what lParam points
// to; whatever the message carries is the receiver's to free.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Queues a thread message (hwnd NULL) to the thread. Fails with ERROR_INVALID_THREAD_ID until the
// thread has a queue. Posting WM_QUIT this way queues a real message in FIFO order, unlike
// PostQuitMessage.
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);

// Handles every pending sent message of the calling thread, then looks for a posted message
// matching the filter and copies it to *msg; PM_REMOVE takes it out of the queue. Never blocks.
// Filter: hwnd NULL = any window of the thread and thread messages, a window = only that one,
// (HWND)-1 = thread messages only; min = max = 0 = any message, else min..max inclusive. WM_QUIT
// passes every filter. Returns FALSE when nothing matched (last error ERROR_INVALID_WINDOW_HANDLE
// if hwnd is not a window).
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg);

// Like PeekMessage with PM_REMOVE, but blocks until a message matches, handling sent messages
// meanwhile. Returns 0 for WM_QUIT, -1 on error (bad window, null msg), otherwise non-zero.
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax);

// There is no keyboard: returns TRUE for key messages and FALSE for the rest, posting nothing.
BOOL TranslateMessage(const MSG* msg);

// Calls the window procedure of msg->hwnd on the calling thread and returns its result. Thread
// messages and windows of other threads are not dispatched (0). An exception thrown by the window
// procedure leaves DispatchMessage.
LRESULT DispatchMessage(const MSG* msg);

// Sets the calling thread's quit flag with the exit code (the last one wins). WM_QUIT is reported
// once the thread asks for a message and no posted message is left; several calls give one WM_QUIT.
void PostQuitMessage(int exitCode);

// Calls the window procedure of hwnd and returns its result. For a window of the calling thread
// the call is direct. For a window of another thread the message is queued to that thread and the
// caller blocks until it is handled, meanwhile handling messages sent to its own windows; a target
// thread that ends first releases it with 0. For a window of another process found by FindWindow,
// WM_COPYDATA carries a copy of its data and other messages their raw parameter values; the caller
// blocks until the other process answers or goes away. Returns 0 on failure.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// SendMessage that gives up after timeoutMs (then 0, ERROR_TIMEOUT). SMTO_BLOCK: the caller does not
// handle messages sent to it while it waits. *result receives the procedure's result. Returns
// non-zero on success. A message that timed out may still be handled later by its target.
LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeoutMs, PDWORD_PTR result);

// HIWORD: the kinds of input (QS_ bits, restricted to flags) present in the calling thread's queue;
// LOWORD: those that arrived since the thread last looked. Marks the asked kinds as seen.
DWORD GetQueueStatus(UINT flags);

// Blocks until the calling thread's queue holds input that arrived since the thread last looked at
// it (at once if some already did; input already seen does not count), then marks it seen. Returns
// TRUE.
BOOL WaitMessage();

inline BOOL PostMessageA(HWND h, UINT m, WPARAM w, LPARAM l) { return PostMessage(h, m, w, l); }
inline BOOL PeekMessageA(LPMSG m, HWND h, UINT lo, UINT hi, UINT r) { return PeekMessage(m, h, lo, hi, r); }
inline BOOL GetMessageA(LPMSG m, HWND h, UINT lo, UINT hi) { return GetMessage(m, h, lo, hi); }
inline LRESULT DispatchMessageA(const MSG* m) { return DispatchMessage(m); }
inline LRESULT SendMessageA(HWND h, UINT m, WPARAM w, LPARAM l) { return SendMessage(h, m, w, l); }

}  // namespace qx::win

namespace qx::internal {

// An eventfd of the calling thread's queue, for a foreign event loop: it becomes readable when
// input arrives that is new since the thread last looked at its queue. The loop then reads it (which
// resets it) and drains the queue with PeekMessage until that returns FALSE. Owned by the queue;
// do not close it. -1 if no descriptor could be made.
int ThreadQueueWakeFd();

// PostMessage without waking the receiving thread: the message is queued and counts as new input
// (a thread that looks, or enters a message wait, sees it), but a thread already asleep stays
// asleep until SignalWindowThread. For a poster that sends many messages in a row and wakes the
// receiver once for all of them; it must call SignalWindowThread after the last one.
win::BOOL PostMessageUnsignalled(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);
// Wakes the thread that owns hwnd wherever it waits for input, as a post would. Does nothing for a
// dead window.
void SignalWindowThread(win::HWND hwnd);

struct MessageQueue;
struct ThreadRecord;

// One window of another thread that a poster sends a stream of messages to: looked up once, so
// that a post takes only the receiving queue's own lock, not the window table's. Each post still
// checks, under that lock, that the window lives: a post after the window died fails with
// ERROR_INVALID_WINDOW_HANDLE as PostMessage does, and one that came just before is purged with
// the window's other messages. Holds a reference on the owner's thread record, so the queue stays
// valid for the target's life. A handle that names no live local window when the target is made
// is not resolved: posts then take PostMessage's own path. Made and used by any thread (the
// window's owner too); Post and Signal may run on several threads at once.
class WindowPostTarget {
 public:
  explicit WindowPostTarget(win::HWND hwnd);
  ~WindowPostTarget();
  WindowPostTarget(const WindowPostTarget&) = delete;
  WindowPostTarget& operator=(const WindowPostTarget&) = delete;

  win::HWND Window() const { return FHwnd; }
  // PostMessage to the window; with Wake false, as PostMessageUnsignalled.
  win::BOOL Post(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, bool Wake);
  // SignalWindowThread for the window.
  void Signal();

 private:
  win::HWND FHwnd;
  MessageQueue* FQueue = nullptr;
  ThreadRecord* FOwner = nullptr;
  // The window slot's handle word: FHwnd while the window lives.
  const std::atomic<std::uintptr_t>* FAlive = nullptr;
};

}  // namespace qx::internal
