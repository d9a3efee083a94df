// Windows of the OS layer: window classes, windows without a screen, and finding a window by class
// name in this process or in another process of the same user.
//
// A window is a window procedure plus a little state, owned by the thread that created it: posted
// and sent messages for it are handled on that thread (Messages.h). An HWND is an opaque handle
// checked against a table on every use: a destroyed or made-up HWND gives FALSE (or 0) and
// ERROR_INVALID_WINDOW_HANDLE, never a crash. Windows of a thread are destroyed when it ends (without
// WM_DESTROY: the thread is gone).
//
// Only windows of a class registered with CS_PUBLISHED are reachable from other processes of the
// same user; every other window (hidden helper windows above all) exists for this process alone.
// FindWindow returns a stand-in HWND for a published window of another process; such a window
// takes WM_COPYDATA through SendMessage and SendMessageTimeout (its data copied, wParam arriving as
// 0), answers IsWindow and GetWindowThreadProcessId, and refuses everything else with
// ERROR_ACCESS_DENIED: no other message crosses, since its parameters could only be values or
// pointers meaningful in the sender, and no window is closed or destroyed from outside.
#pragma once

#include "Platform/Win/Messages.h"
#include "Platform/Win/Types.h"

namespace qx::win {

using ATOM = WORD;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using HMENU = void*;
using PVOID = void*;

using WNDPROC = LRESULT (*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Window class: a name (compared without regard to case) and the procedure its windows start with.
// Only lpfnWndProc, cbWndExtra, hInstance, lpszClassName and the CS_PUBLISHED style have an effect.
struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};
using WNDCLASS = WNDCLASSA;

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

// What WM_COPYDATA carries in lParam: dwData passes unchanged; cbData bytes at lpData are copied to
// the receiver, which may read them only during the call and must not change them.
struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  PVOID lpData;
};
using PCOPYDATASTRUCT = COPYDATASTRUCT*;

inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(0xFFFF));
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3));

// Class style of this layer (no original counterpart): windows of the class are published, so
// that other processes of the same user find them with FindWindow and send them WM_COPYDATA. For
// windows that other programs must find by class name, such as a log viewer's.
constexpr UINT CS_PUBLISHED = 0x4000'0000u;

constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_ID = -12;
constexpr int GWLP_USERDATA = -21;

constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_INDEX = 1413;

// A class named by atom instead of a string (the low word, high bits zero).
inline LPCSTR MAKEINTATOM(ATOM atom) { return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(atom)); }

// Registers a class for this process. Returns its atom, or 0 (ERROR_CLASS_ALREADY_EXISTS when the
// name is taken, ERROR_INVALID_PARAMETER without a name or procedure).
ATOM RegisterClassA(const WNDCLASSA* wndClass);
inline ATOM RegisterClass(const WNDCLASSA* wndClass) { return RegisterClassA(wndClass); }

// Removes a class (by name or atom). Fails while windows of it exist (ERROR_CLASS_HAS_WINDOWS) or
// when there is no such class (ERROR_CLASS_DOES_NOT_EXIST).
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
inline BOOL UnregisterClass(LPCSTR className, HINSTANCE instance) { return UnregisterClassA(className, instance); }

// Creates a window of a registered class, owned by the calling thread, and calls its procedure
// with WM_NCCREATE (FALSE fails the creation) and WM_CREATE (-1 destroys it again), lParam pointing
// at a CREATESTRUCTA with param as lpCreateParams. Position, size, style and menu are kept nowhere;
// parent may be NULL or HWND_MESSAGE. Returns NULL on failure (ERROR_CANNOT_FIND_WND_CLASS …). A
// window of a CS_PUBLISHED class that cannot be published is destroyed again and the call fails
// (ERROR_ACCESS_DENIED when the user has no safe place for it): other programs could not reach it.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
inline HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                           int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
inline HWND CreateWindowA(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
inline HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                         int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

// Destroys a window of the calling thread: its procedure gets WM_DESTROY and WM_NCDESTROY, then the
// HWND is dead. Messages still queued for it are dropped when they come up. A window of another
// thread or process gives ERROR_ACCESS_DENIED.
BOOL DestroyWindow(HWND hwnd);

// Default handling: WM_NCCREATE gives TRUE, WM_CLOSE destroys the window, everything else gives 0
// (so an unhandled WM_COPYDATA answers FALSE).
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// TRUE for a live window of this process or a window of another process that was alive when last
// reached. Leaves the last error alone.
BOOL IsWindow(HWND hwnd);

// The id of the thread that created the window, and its process id in *processId when not null;
// 0 for a dead window.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

// Read or replace the window procedure (GWLP_WNDPROC), the user value (GWLP_USERDATA), or a
// pointer-sized value at a byte offset into the class's cbWndExtra bytes. Set returns the previous
// value. 0 with ERROR_INVALID_WINDOW_HANDLE or ERROR_INVALID_INDEX on failure. Any thread may call.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
inline LONG_PTR GetWindowLongPtr(HWND hwnd, int index) { return GetWindowLongPtrA(hwnd, index); }
inline LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) { return SetWindowLongPtrA(hwnd, index, value); }

// Finds a window by class name and title, both compared without regard to case; NULL matches any.
// Windows of this process come first, then those of other processes of the same user. Returns NULL
// when none is found; the last error is left alone.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
inline HWND FindWindow(LPCSTR className, LPCSTR windowName) { return FindWindowA(className, windowName); }

}  // namespace qx::win
