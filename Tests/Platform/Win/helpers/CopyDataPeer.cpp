// The other process of the cross-process window tests.
//
//   CopyDataPeer serve <class> <title>  makes a window and pumps its messages, printing "ready" once
//                                       it can be found. WM_COPYDATA answers FNV-1a(data) ^ dwData,
//                                       or acts on a command in the data: "quit" ends the loop,
//                                       "die" ends the process at once,
//                                       "callback:<class>" sends "pong" to that class's window, "hang" stops answering until
//                                       stdin closes, then ends the loop. WM_USER + 5 answers wParam + lParam.
//   CopyDataPeer send <class> <text>    finds the window and sends it <text> as WM_COPYDATA with
//                                       dwData 7, printing the answer. Exit 2: not found, 3: failed.
#include "Platform/WinApi.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace qx;
using namespace qx::win;

namespace {

std::uint64_t Fnv(const unsigned char* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

LRESULT PeerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 5) return static_cast<LRESULT>(wParam) + lParam;
  if (msg != WM_COPYDATA) return DefWindowProc(hwnd, msg, wParam, lParam);
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  const auto* data = static_cast<const unsigned char*>(cds->lpData);
  const std::string text(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const unsigned char*>("")), cds->cbData);
  if (text == "quit") {
    PostQuitMessage(0);
    return 1;
  }
  if (text == "die") _exit(3);
  if (text == "hang") {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    PostQuitMessage(0);
    return 0;
  }
  if (text.rfind("callback:", 0) == 0) {  // sends "pong" to a window of that class, adds 1 to its answer
    HWND back = FindWindow(text.c_str() + 9, nullptr);
    COPYDATASTRUCT pong{0, 4, const_cast<char*>("pong")};
    return back ? SendMessage(back, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&pong)) + 1 : -2;
  }
  if (data && data[cds->cbData] != 0) return -1;  // the copy carries a terminator past cbData
  return static_cast<LRESULT>(Fnv(data, cds->cbData) ^ cds->dwData);
}

int Serve(const char* cls, const char* title) {
  WNDCLASSA wc{};
  wc.style = CS_PUBLISHED;
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = cls;
  if (!RegisterClassA(&wc)) return 10;
  HWND h = CreateWindowExA(0, cls, title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!h) return 11;
  std::printf("ready\n");
  std::fflush(stdout);
  MSG m;
  while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
  DestroyWindow(h);
  return 0;
}

int Send(const char* cls, const char* text) {
  HWND h = FindWindow(cls, nullptr);
  if (!h) return 2;
  COPYDATASTRUCT cds{7, static_cast<DWORD>(std::strlen(text)), const_cast<char*>(text)};
  DWORD_PTR result = 0;
  if (!SendMessageTimeout(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_BLOCK, 20000, &result)) {
    std::printf("error %u\n", GetLastError());
    return 3;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(result));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "serve") == 0) return Serve(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "send") == 0) return Send(argv[2], argv[3]);
  std::fprintf(stderr, "usage: CopyDataPeer serve <class> <title> | send <class> <text>\n");
  return 1;
}
