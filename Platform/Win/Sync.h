// Kernel objects of the OS layer (events, mutexes, semaphores, waitable timers; threads are in
// Threads.h), the handles that name them, and the waits on them.
//
// Each handle names one reference-counted object: a waiter, a queued timer routine or another
// handle keeps the object alive after the caller closes its own handle. A closed, foreign or
// made-up handle value makes a call fail with ERROR_INVALID_HANDLE (WAIT_FAILED for waits); it never
// crashes. All calls may be made from any thread.
//
// Named objects (a non-empty name) are shared by every process of the same user: the same name and
// kind opens the same object, whose state (an event's signal, a semaphore's count, a mutex's owner)
// is one for all. Creating an existing name succeeds with last error ERROR_ALREADY_EXISTS and
// ignores the creation arguments; a name held by another kind fails with ERROR_INVALID_HANDLE; a
// fresh creation sets last error 0. An object and its name live while any process holds a handle.
// Names are case-sensitive, at most MAX_PATH characters; "Global\" and "Local\" prefixes are
// accepted (both name the one per-user namespace), any other backslash fails with
// ERROR_PATH_NOT_FOUND. At most MAX_NAMED_OBJECTS names exist at once for all processes of a user,
// and at most 16 processes hold one name; creating one more fails at once with
// ERROR_NOT_ENOUGH_QUOTA (ERROR_NOT_ENOUGH_MEMORY for a 17th process). Names of processes that died
// are reclaimed.
#pragma once

#include "Platform/Win/Types.h"

namespace qx::win {

// This layer's own limit on the named objects of one user (see above), far beyond what an
// application uses.
constexpr DWORD MAX_NAMED_OBJECTS = 16384;

// Closes a handle; the object goes when its last handle closes. Pseudo-handles close as a no-op.
BOOL CloseHandle(HANDLE h);

// Makes a second handle to the object behind source (within this process: both process handles
// must be GetCurrentProcess()). The thread pseudo-handle yields a real handle to the calling
// thread. DUPLICATE_SAME_ACCESS is implied; DUPLICATE_CLOSE_SOURCE closes source, even when the
// call fails.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);

// Events. A manual-reset event stays signalled until ResetEvent and releases every waiter; an
// auto-reset one releases one wait and resets (several SetEvents before a wait count once).
// PulseEvent releases the threads waiting at that moment (all for manual reset, one for auto
// reset; waits for all objects at once are not released by a pulse) and leaves the event reset.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL PulseEvent(HANDLE event);

// Mutexes: owned by the thread whose wait took them, re-entrant with a count; every acquisition
// (and the initial ownership) is given back by one ReleaseMutex, which fails with ERROR_NOT_OWNER
// for any other thread. When the owner ends without releasing, the mutex is abandoned: the next
// wait it satisfies returns WAIT_ABANDONED_0 + index and owns it. initialOwner applies only when
// the call creates the object.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Semaphores: 0 <= initialCount <= maximumCount, maximumCount > 0, else ERROR_INVALID_PARAMETER. A
// release beyond the maximum fails with ERROR_TOO_MANY_POSTS and leaves the count unchanged;
// releaseCount must be > 0. *previousCount (optional) gets the count before a successful release.
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCSTR name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Waitable timers. A manual-reset timer stays signalled until it is set again; a synchronisation
// timer releases one wait and resets. SetWaitableTimer arms the timer and resets its signal: due
// time in 100-ns units, positive = absolute UTC FILETIME, negative = relative to now; period in ms
// (0 = once, < 0 fails with ERROR_INVALID_PARAMETER). With a routine, each expiry queues
// routine(arg, low, high of the UTC FILETIME of expiry) as an APC to the thread that called
// SetWaitableTimer (at most one pending per timer; setting or cancelling the timer, or the end of
// that thread, removes it). resume TRUE succeeds with last error ERROR_NOT_SUPPORTED.
// CancelWaitableTimer disarms the timer without changing its signal.
using PTIMERAPCROUTINE = void (*)(LPVOID arg, DWORD timerLowValue, DWORD timerHighValue);
HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCSTR name);
HANDLE OpenWaitableTimerA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs,
                      PTIMERAPCROUTINE routine, LPVOID arg, BOOL resume);
BOOL CancelWaitableTimer(HANDLE timer);

inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES a, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateEventA(a, manualReset, initialState, name);
}
inline HANDLE OpenEvent(DWORD access, BOOL inherit, LPCSTR name) { return OpenEventA(access, inherit, name); }
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES a, BOOL initialOwner, LPCSTR name) {
  return CreateMutexA(a, initialOwner, name);
}
inline HANDLE OpenMutex(DWORD access, BOOL inherit, LPCSTR name) { return OpenMutexA(access, inherit, name); }
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES a, LONG initialCount, LONG maximumCount, LPCSTR name) {
  return CreateSemaphoreA(a, initialCount, maximumCount, name);
}
inline HANDLE OpenSemaphore(DWORD access, BOOL inherit, LPCSTR name) {
  return OpenSemaphoreA(access, inherit, name);
}
inline HANDLE CreateWaitableTimer(LPSECURITY_ATTRIBUTES a, BOOL manualReset, LPCSTR name) {
  return CreateWaitableTimerA(a, manualReset, name);
}
inline HANDLE OpenWaitableTimer(DWORD access, BOOL inherit, LPCSTR name) {
  return OpenWaitableTimerA(access, inherit, name);
}

// Waits. Timeouts in ms, INFINITE for none, 0 to test without blocking. Results: WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i (an abandoned mutex, now owned), WAIT_IO_COMPLETION (alertable waits: APCs
// ran, nothing was taken), WAIT_TIMEOUT, or WAIT_FAILED with last error (ERROR_INVALID_HANDLE for a
// bad handle, ERROR_INVALID_PARAMETER for a count outside 1..64 or an object named twice in a wait
// for all). Only the object(s) that satisfy a wait are changed (an auto-reset event or timer reset,
// a semaphore count taken, a mutex owned). A wait for any reports the lowest signalled index and
// takes only that object; a wait for all takes all of them at one instant when all are signalled,
// and nothing before. In an alertable wait, a queued APC wins over an object already signalled.
DWORD WaitForSingleObject(HANDLE h, DWORD ms);
DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                               BOOL alertable);

// As WaitForMultipleObjectsEx (0..63 handles, flags MWMO_WAITALL, MWMO_ALERTABLE,
// MWMO_INPUTAVAILABLE), and also returns WAIT_OBJECT_0 + count when input of wakeMask (QS_… bits)
// that the thread has not looked at yet arrives in its message queue (with MWMO_INPUTAVAILABLE:
// any such input present). A signalled handle is reported before input.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD ms, DWORD wakeMask,
                                  DWORD flags);
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask);

}  // namespace qx::win

namespace qx::internal {

// The number of open handles in this process, for tests that check nothing was left behind.
std::size_t OpenHandleCount();

}  // namespace qx::internal
