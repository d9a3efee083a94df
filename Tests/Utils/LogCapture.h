// A log viewer inside the test process: a window of the viewer's class on the calling thread
// that records every WM_COPYDATA it gets, and a fresh QxLog that finds it (windows of the own
// process are found first). Lines sent from the window's thread arrive synchronously.
#pragma once

#include "Platform/WinApi.h"
#include "Utils/QxDebugLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::test {

struct TCopyData {
  win::ULONG_PTR Tag;
  win::DWORD Count;
  std::string Text;     // the Count bytes sent
  bool ZeroAfter;       // whether a zero byte followed them
};

class TLogCapture {
 public:
  TLogCapture() {
    win::WNDCLASS wc{};
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = "TTarnelLogForm";
    FAtom = win::RegisterClass(&wc);
    EXPECT_NE(FAtom, 0) << "error " << win::GetLastError();
    FWindow = win::CreateWindowEx(0, "TTarnelLogForm", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, this);
    EXPECT_NE(FWindow, nullptr);
    win::SetWindowLongPtr(FWindow, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(this));
    FSaved = QxLog;
    QxLog = New<TQxDebugLog>();
  }
  ~TLogCapture() {
    QxLog->Free();
    QxLog = FSaved;
    win::DestroyWindow(FWindow);
    win::UnregisterClass("TTarnelLogForm", nullptr);
  }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  win::HWND Window() const { return FWindow; }
  const std::vector<TCopyData>& Received() const { return FReceived; }
  // The text after "<prefix>[<tid>] hh:mm:ss.zzz: " of each line.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& d : FReceived) {
      const auto at = d.Text.find(": ", d.Text.find(']'));
      out.push_back(at == std::string::npos ? d.Text : d.Text.substr(at + 2));
    }
    return out;
  }
  void ClearReceived() { FReceived.clear(); }

 private:
  static win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    if (msg == win::WM_COPYDATA) {
      auto* self = reinterpret_cast<TLogCapture*>(win::GetWindowLongPtr(hwnd, win::GWLP_USERDATA));
      const auto* cd = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
      const char* bytes = static_cast<const char*>(cd->lpData);
      if (self)
        self->FReceived.push_back({cd->dwData, cd->cbData, std::string(bytes, cd->cbData), bytes[cd->cbData] == 0});
      return win::TRUE;
    }
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
  }

  win::ATOM FAtom = 0;
  win::HWND FWindow = nullptr;
  TQxDebugLog* FSaved = nullptr;
  std::vector<TCopyData> FReceived;
};

}  // namespace qx::test
