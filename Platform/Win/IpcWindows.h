// Internals: windows reachable across processes of one user through Unix sockets. Not part of the
// API. The server publishes each window as a socket; the client finds them and sends to them.
#pragma once

#include "Platform/Win/Types.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qx::internal {

// The directory holding one socket per published window: qx-win in the user's runtime directory
// (RuntimeDirectory.h), mode 0700. Empty when it cannot be had safely; `why` then says why.
std::string IpcDirectory(std::string* why = nullptr);

// Socket file name stem for a class: "w" + a hash of the folded class name + "-".
std::string IpcClassPrefix(const std::string& foldedClass);

// Server: makes the window reachable; returns an id for IpcUnpublish, or 0 with the last error set
// (ERROR_ACCESS_DENIED: no safe directory) when publishing failed. Starts the server thread with the first window and
// stops it with the last. Call with no window-table lock held.
std::uint64_t IpcPublish(win::HWND hwnd, const std::string& foldedClass);
void IpcUnpublish(std::uint64_t id);

// A window of another process, as found by FindWindow.
struct RemoteWindow {
  std::string FPath;  // its socket
  std::string FClass;
  std::string FTitle;
  std::uint64_t FRemoteHandle = 0;
  win::DWORD FProcessId = 0;
  win::DWORD FThreadId = 0;
  std::atomic<bool> FGone{false};  // its process or window went away

  std::mutex FLock;
  int FIdleFd = -1;  // one connection kept for the next call
  ~RemoteWindow();
};

// Client: the first window of another process matching the folded class (empty: any) and title
// (nullptr: any), entered in the window table; nullptr when none. Removes sockets of dead processes
// on the way.
win::HWND IpcFindWindow(const std::string& foldedClass, const char* title);

// Client: sends a message to a window of another process and waits for its answer up to timeoutMs
// (INFINITE: until it answers or goes away). Only WM_COPYDATA crosses, with a copy of its data and
// wParam 0; any other message gives ERROR_ACCESS_DENIED. While waiting, messages sent to the calling thread's windows are
// handled unless flags has SMTO_BLOCK. Returns 0 and the result, or the error code.
win::DWORD IpcSend(RemoteWindow& target, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::UINT flags,
              win::DWORD timeoutMs, win::LRESULT* result);

}  // namespace qx::internal
