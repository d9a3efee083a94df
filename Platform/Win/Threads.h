// Threads, asynchronous procedure calls (APCs), sleeps and the per-thread last-error code of the OS
// layer, with the text of system error codes.
//
// Thread handles are waitable (Sync.h): a thread's handle becomes signalled when the thread ends,
// and stays so. Every thread of the process can use these calls, whether the layer created it or
// not (the main thread, a std::thread): such a thread gets its record on first use, and its end is
// noticed at thread exit.
#pragma once

#include "Platform/Win/Types.h"

#include <string>

namespace qx::win {

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
using PAPCFUNC = void (*)(ULONG_PTR data);

// Starts a thread running fn(arg). stackSize 0 takes the default; flags may hold CREATE_SUSPENDED
// (the thread waits for ResumeThread before it runs fn) and STACK_SIZE_PARAM_IS_A_RESERVATION.
// Returns a handle the caller owns (close it with CloseHandle; closing does not stop the thread)
// and stores the kernel thread id in *threadId when given. nullptr on failure, with last error.
// The thread's exit code is fn's result, or the code given to ExitThread.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, std::size_t stackSize, LPTHREAD_START_ROUTINE fn,
                    LPVOID arg, DWORD flags, DWORD* threadId);

// Lowers the suspend count of a thread made with CREATE_SUSPENDED; it runs when the count reaches
// 0. Returns the previous count, or (DWORD)-1 with last error.
DWORD ResumeThread(HANDLE thread);

// Ends the calling thread with exitCode, unwinding its stack (destructors run).
[[noreturn]] void ExitThread(DWORD exitCode);

// The pseudo-handles (HANDLE)-2 for "the calling thread" and (HANDLE)-1 for "this process". They
// need no closing; to hand the calling thread to another thread, turn the thread pseudo-handle
// into a real handle with DuplicateHandle.
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();

// Kernel ids (gettid, getpid): unique system-wide while the thread or process lives.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// The id of the thread behind a handle, or 0 with last error.
DWORD GetThreadId(HANDLE thread);

// STILL_ACTIVE while the thread runs, then its exit code. Test liveness with a zero-timeout wait
// instead: a thread may end with code 259.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// Appends fn(data) to the APC queue of the thread and wakes it. The routine runs on that thread,
// only inside an alertable wait (SleepEx, WaitFor…ObjectsEx or MsgWaitForMultipleObjectsEx with
// MWMO_ALERTABLE), never inside this call. Fails with ERROR_GEN_FAILURE once the thread is ending;
// APCs still queued when a thread ends are dropped without running.
DWORD QueueUserAPC(PAPCFUNC fn, HANDLE thread, ULONG_PTR data);

// Sleeps ms milliseconds (INFINITE: for ever). When alertable, queued APCs run, all of them in
// FIFO order (also ones queued while they run), and the sleep ends with WAIT_IO_COMPLETION; an
// exception thrown by an APC routine leaves SleepEx unchanged. Otherwise returns 0.
DWORD SleepEx(DWORD ms, BOOL alertable);
void Sleep(DWORD ms);

// Gives the processor to another ready thread. Returns whether one ran.
BOOL SwitchToThread();

// The calling thread's last-error code.
DWORD GetLastError();
void SetLastError(DWORD code);

// FormatMessage flags; only text from the system table is supported.
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100u;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200u;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400u;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800u;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000u;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000u;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FFu;

// With FORMAT_MESSAGE_FROM_SYSTEM: writes the English text of messageId, ending in ".\r\n", to
// buffer (size bytes, terminating NUL included) and returns its length without the NUL. 0 with
// ERROR_MR_MID_NOT_FOUND for an unknown code, ERROR_INSUFFICIENT_BUFFER when it does not fit,
// ERROR_INVALID_PARAMETER for other sources or FORMAT_MESSAGE_ALLOCATE_BUFFER. languageId and
// arguments are ignored.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, void* arguments);
inline DWORD FormatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                           LPSTR buffer, DWORD size, void* arguments) {
  return FormatMessageA(flags, source, messageId, languageId, buffer, size, arguments);
}

// The system text of an error code as the run-time library shows it: trailing blanks, line breaks
// and the final period stripped ("The handle is invalid"). Empty for an unknown code.
std::string SysErrorText(DWORD code);

}  // namespace qx::win

namespace qx::internal {

// Ends the target thread's current SleepEx early, or its next one if it is not sleeping, which then
// returns 0 as if the time had run out. Runs nothing and affects no other kind of wait. FALSE with
// ERROR_INVALID_HANDLE for a handle that is not a thread.
win::BOOL WakeSleepEx(win::HANDLE thread);

}  // namespace qx::internal
