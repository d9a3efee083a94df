// Hidden windows whose procedure is a closure. All of them are of one window class; the closure of
// a window is kept in a table (which owns it) and in the window's user value (which the procedure
// reads without a lock, on the owning thread).
#include "Platform/Forms.h"

#include <mutex>
#include <unordered_map>

using namespace qx::win;

namespace qx {

namespace {

constexpr const char* kUtilWindowClass = "QxUtilWindow";

LRESULT UtilWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* method = reinterpret_cast<TWndMethod*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (!method) return DefWindowProc(hwnd, msg, wParam, lParam);  // during creation
  TMessage message{msg, wParam, lParam, 0};
  (*method)(message);
  return message.Result;
}

// Never destroyed: windows may be released while the process exits.
std::mutex& TableLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_map<HWND, TWndMethod*>& Methods() {  // under TableLock
  static auto* t = new std::unordered_map<HWND, TWndMethod*>;
  return *t;
}

void RegisterUtilClass() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &UtilWndProc;
  wc.lpszClassName = kUtilWindowClass;
  RegisterClassA(&wc);
}

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
  static std::once_flag once;
  std::call_once(once, RegisterUtilClass);
  HWND wnd = CreateWindowExA(0, kUtilWindowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!wnd) RaiseLastOSError();
  if (method) {
    auto* owned = new TWndMethod(std::move(method));
    {
      std::lock_guard lock(TableLock());
      Methods()[wnd] = owned;
    }
    SetWindowLongPtr(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owned));
  }
  return wnd;
}

void DeallocateHWnd(HWND wnd) {
  if (!wnd) return;
  TWndMethod* method = nullptr;
  {
    std::lock_guard lock(TableLock());
    auto it = Methods().find(wnd);
    if (it != Methods().end()) {
      method = it->second;
      Methods().erase(it);
    }
  }
  // The window goes before its closure; a window already gone with its thread fails harmlessly.
  SetWindowLongPtr(wnd, GWLP_USERDATA, 0);
  DestroyWindow(wnd);
  delete method;
}

}  // namespace qx
