// qxlogview: the viewer of the debug log. It opens a window of class "TTarnelLogForm", which
// applications of the same user find and send their log lines to (one WM_COPYDATA message per
// line), and prints each line on its own line of standard output in the order received, or
// appends it to a file with --output. Each line is flushed at once. SIGINT and SIGTERM end it
// cleanly. A line that cannot be written (a full disk, a closed pipe) ends the viewer with the
// reason and exit status 1: a log that silently loses its lines is worse than none.
#include "Platform/WinApi.h"
#include "Platform/Win/RuntimeDirectory.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace qx;
using namespace qx::win;

namespace {

constexpr const char* kViewerClass = "TTarnelLogForm";

std::FILE* g_Out = stdout;
std::string g_OutName = "standard output";
int g_WriteError = 0;  // errno of the first failed write, flush or close; 0 while all went well

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: qxlogview [--output FILE]\n"
               "Shows the debug log of applications started after it: one line per log line,\n"
               "on standard output, or appended to FILE. Ends on Ctrl+C or SIGTERM.\n");
}

// Writes one line and its newline and flushes; false (g_WriteError set) when any of it failed.
bool WriteLine(const void* bytes, std::size_t size) {
  errno = 0;
  const bool ok = (size == 0 || std::fwrite(bytes, 1, size, g_Out) == size) && std::fputc('\n', g_Out) != EOF &&
                  std::fflush(g_Out) == 0;
  if (!ok && !g_WriteError) g_WriteError = errno ? errno : EIO;
  return ok;
}

// Prints the line exactly as it came: cbData bytes, whatever they hold. A failed write closes the
// window, which ends the message loop; the sender is told the line was not taken.
LRESULT ViewerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (!data || g_WriteError) return FALSE;
      if (WriteLine(data->lpData, data->lpData ? data->cbData : 0)) return TRUE;
      PostMessage(hwnd, WM_CLOSE, 0, 0);
      return FALSE;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  const char* outputPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--output" || arg == "-o") && i + 1 < argc) {
      outputPath = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (outputPath) {
    g_Out = std::fopen(outputPath, "a");
    g_OutName = outputPath;
    if (!g_Out) {
      std::fprintf(stderr, "qxlogview: cannot open %s: %s\n", outputPath, std::strerror(errno));
      return 1;
    }
  }

  // The signals are taken by a thread of our own (blocked everywhere else, before any thread
  // starts), which asks the window to close; the main loop then ends through WM_QUIT.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  WNDCLASS wc{};
  wc.style = CS_PUBLISHED;  // programs that log find the viewer by its class
  wc.lpfnWndProc = &ViewerProc;
  wc.lpszClassName = kViewerClass;
  if (!RegisterClass(&wc)) {
    std::fprintf(stderr, "qxlogview: cannot register the window class (error %u)\n", GetLastError());
    return 1;
  }
  HWND window = CreateWindowEx(0, kViewerClass, "qxlogview", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!window) {
    const DWORD error = GetLastError();
    std::string why;
    if (error == ERROR_ACCESS_DENIED && qx::internal::UserRuntimeSubdirectory("qx-win", &why).empty())
      std::fprintf(stderr, "qxlogview: programs could not reach the viewer: %s\n", why.c_str());
    else
      std::fprintf(stderr, "qxlogview: cannot create the window (error %u)\n", error);
    return 1;
  }

  std::thread signalWaiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    PostMessage(window, WM_CLOSE, 0, 0);
  });

  std::fprintf(stderr, "qxlogview: waiting for log lines (Ctrl+C to stop)\n");
  std::fflush(stderr);

  MSG msg;
  int status = 0;
  for (;;) {
    const BOOL got = GetMessage(&msg, nullptr, 0, 0);
    if (got == 0) break;
    if (got == -1) {
      std::fprintf(stderr, "qxlogview: message loop failed (error %u)\n", GetLastError());
      status = 1;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  if (IsWindow(window)) DestroyWindow(window);
  UnregisterClass(kViewerClass, nullptr);

  // Wake the signal thread if the loop ended on its own; a second wake finds it gone.
  pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  // The close may be the first to see a full disk.
  errno = 0;
  if ((std::fflush(g_Out) != 0 || std::fclose(g_Out) != 0) && !g_WriteError) g_WriteError = errno ? errno : EIO;
  if (g_WriteError) {
    std::fprintf(stderr, "qxlogview: cannot write %s: %s\n", g_OutName.c_str(), std::strerror(g_WriteError));
    status = 1;
  }
  return status;
}
