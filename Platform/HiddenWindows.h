// Hidden windows: windows of the OS layer whose procedure is a closure, the way components receive
// messages (the application's window, notifiers, windowed controls).
#pragma once

#include "Platform/WinApi.h"

#include <functional>

namespace qx {


// A window message as a window method sees it; the method sets Result.
struct TMessage {
  win::UINT Msg;
  win::WPARAM WParam;
  win::LPARAM LParam;
  win::LRESULT Result;
};

// A window procedure bound to an object (Bind(obj, &T::WndProc)) or any callable. It receives every
// message of the window after its creation and answers for all of them: messages it does not
// handle go to DefWindowProc (Result = DefWindowProc(hwnd, Msg, WParam, LParam)).
using TWndMethod = std::function<void(TMessage& message)>;

// Makes a hidden window owned by the calling thread whose messages go to method: posted ones when
// that thread dispatches them, sent ones as the OS layer delivers them. An exception the method
// raises leaves DispatchMessage (or SendMessage on the same thread). Raises the last OS error if
// the window cannot be made.
win::HWND AllocateHWnd(TWndMethod method);
// Destroys a window made by AllocateHWnd, on the thread that made it. Messages still queued for it
// are dropped. Null or dead windows are ignored.
void DeallocateHWnd(win::HWND wnd);

}  // namespace qx
