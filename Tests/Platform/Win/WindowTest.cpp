// Window classes and windows: registration rules, the creation and destruction messages, window
// values, finding windows in this process, and handles that must never be followed once dead.
#include "Platform/WinApi.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <functional>
#include <future>
#include <string>
#include <thread>

using namespace qx;
using namespace qx::win;

namespace {

// TraceProc adds one entry per creation or destruction message, and tests compare the whole
// string, so a missing, extra or reordered message fails. Clear it before each step that is to be
// checked. The second thread in FindWindowInThisProcess appends here too, but only while the main
// thread is blocked on its future or in join.
std::string g_Trace;

// The class of this suite, named per process: FindWindow also sees windows of other processes, such
// as another run of this suite.
const std::string kClass = "WindowTest.Class." + std::to_string(getpid());
// Works on its own copy. The casts to unsigned char matter because toupper and tolower are
// undefined for negative char values.
std::string Cased(std::string s, bool upper) {
  for (char& c : s) c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// These two must stay below kClass: globals of one source file are initialised in the order of
// their definition.
const std::string kUpper = Cased(kClass, true);
const std::string kLower = Cased(kClass, false);

// The window title steers this procedure: "refuse-nc" and "refuse" make creation fail at the first
// or the second message, and other titles let it succeed.
LRESULT TraceProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      g_Trace += "nccreate(" + std::string(cs->lpszName ? cs->lpszName : "") + ");";
      // Keeps the creation parameter where CreationAndDestructionMessages can read it back. A null
      // parameter leaves 0, which WindowValues relies on for its first exchange.
      SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      return std::string(cs->lpszName ? cs->lpszName : "") == "refuse-nc" ? FALSE : TRUE;
    }
    case WM_CREATE:
      g_Trace += "create;";
      // Unlike a FALSE from WM_NCCREATE, -1 here comes after the window has been set up, so the
      // tests expect both destruction messages to follow.
      return std::string(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpszName) == "refuse" ? -1 : 0;
    case WM_DESTROY:
      g_Trace += "destroy;";
      // The expected trace holds a single "destroy;", so this nested call must not send WM_DESTROY
      // a second time.
      DestroyWindow(hwnd);  // again, from inside: harmless
      return 0;
    case WM_NCDESTROY:
      g_Trace += "ncdestroy;";
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// The 77 shows which procedure got a message. It answers 0 to WM_NCCREATE, which refuses creation,
// so it is swapped into a live window instead of being used to create one.
LRESULT OtherProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_USER ? 77 : 0; }

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Trace.clear();
    WNDCLASSA wc{};
    wc.lpfnWndProc = TraceProc;
    // Room for two values, at byte offsets 0 and sizeof(LONG_PTR); WindowValues uses both and
    // probes just past the last valid offset.
    wc.cbWndExtra = 2 * sizeof(LONG_PTR);
    wc.lpszClassName = kClass.c_str();
    FAtom = RegisterClassA(&wc);
    ASSERT_NE(FAtom, 0);
  }
  // Unregistering fails while a window of the class exists, so each test has to destroy all its
  // windows, including those of other threads.
  void TearDown() override { EXPECT_TRUE(UnregisterClassA(kClass.c_str(), nullptr)) << "a window was left"; }

  // Makes a message-only window. Returns null when TraceProc refuses, and param arrives there as
  // lpCreateParams.
  HWND Make(const char* title, LPVOID param = nullptr) {
    return CreateWindowExA(0, kClass.c_str(), title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, param);
  }
  ATOM FAtom = 0;
};

// The rows run in order and depend on each other: one creates w, the next finds the class in use,
// and the third destroys w. The lambdas capture by reference, so they see w as it is when called.
TEST_F(WindowTest, ClassRegistrationRules) {
  WNDCLASSA dup{};
  dup.lpfnWndProc = OtherProc;
  dup.lpszClassName = kUpper.c_str();
  WNDCLASSA noProc{};
  noProc.lpszClassName = "WindowTest.NoProc";
  WNDCLASSA noName{};
  noName.lpfnWndProc = OtherProc;
  HWND w = nullptr;
  struct Row {
    const char* name;
    std::function<LONG_PTR()> call;
    LONG_PTR result;
    DWORD error;
  } rows[] = {
      {"same name in another case", [&] { return RegisterClassA(&dup); }, 0, ERROR_CLASS_ALREADY_EXISTS},
      {"no procedure", [&] { return RegisterClassA(&noProc); }, 0, ERROR_INVALID_PARAMETER},
      {"no name", [&] { return RegisterClassA(&noName); }, 0, ERROR_INVALID_PARAMETER},
      {"no class record", [&] { return RegisterClassA(nullptr); }, 0, ERROR_INVALID_PARAMETER},
      {"unknown class", [&] { return UnregisterClassA("WindowTest.Nothing", nullptr); }, FALSE, ERROR_CLASS_DOES_NOT_EXIST},
      {"create of unknown class",
       [&] { return reinterpret_cast<LONG_PTR>(CreateWindowExA(0, "WindowTest.Nothing", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr)); },
       0, ERROR_CANNOT_FIND_WND_CLASS},
      {"create by atom", [&] { w = CreateWindowExA(0, MAKEINTATOM(FAtom), "x", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); return w != nullptr; }, TRUE, 0xDEAD},
      {"unregister with a window", [&] { return UnregisterClassA(kLower.c_str(), nullptr); }, FALSE, ERROR_CLASS_HAS_WINDOWS},
      {"destroy it", [&] { return DestroyWindow(w); }, TRUE, 0xDEAD},
      {"register and unregister by atom",
       [&] { WNDCLASSA c{}; c.lpfnWndProc = OtherProc; c.lpszClassName = "WindowTest.Temp"; return UnregisterClassA(MAKEINTATOM(RegisterClassA(&c)), nullptr); },
       TRUE, 0xDEAD},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A marker value: rows that expect 0xDEAD check that a successful call leaves the last error
    // untouched.
    SetLastError(0xDEAD);
    EXPECT_EQ(r.call(), r.result);
    EXPECT_EQ(GetLastError(), r.error);
  }
}

TEST_F(WindowTest, CreationAndDestructionMessages) {
  int param = 0;
  HWND h = Make("one", &param);
  ASSERT_TRUE(h);
  EXPECT_EQ(g_Trace, "nccreate(one);create;");
  EXPECT_EQ(GetWindowLongPtr(h, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&param)) << "lpCreateParams";
  EXPECT_TRUE(IsWindow(h));
  g_Trace.clear();
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_EQ(g_Trace, "destroy;ncdestroy;");
  EXPECT_FALSE(IsWindow(h));

  g_Trace.clear();
  SetLastError(0);
  EXPECT_EQ(Make("refuse-nc"), nullptr);
  EXPECT_EQ(g_Trace, "nccreate(refuse-nc);") << "no WM_CREATE, no WM_DESTROY";
  g_Trace.clear();
  EXPECT_EQ(Make("refuse"), nullptr);
  EXPECT_EQ(g_Trace, "nccreate(refuse);create;destroy;ncdestroy;");

  // WM_CLOSE through DefWindowProc destroys the window.
  h = Make("closing");
  ASSERT_TRUE(h);
  // The window belongs to this thread, so the procedure runs inside SendMessage and the window is
  // already gone when it returns.
  EXPECT_EQ(SendMessage(h, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowTest, WindowValues) {
  HWND h = Make("values");
  ASSERT_TRUE(h);
  // Each set returns the value it replaced, hence 0, then 5.
  EXPECT_EQ(SetWindowLongPtr(h, GWLP_USERDATA, 5), 0);
  EXPECT_EQ(SetWindowLongPtr(h, GWLP_USERDATA, 6), 5);
  EXPECT_EQ(GetWindowLongPtr(h, GWLP_USERDATA), 6);
  // Indexes from 0 up are byte offsets into the extra bytes. Writing the second slot must leave
  // the first at 0.
  EXPECT_EQ(SetWindowLongPtr(h, sizeof(LONG_PTR), 123), 0);
  EXPECT_EQ(GetWindowLongPtr(h, sizeof(LONG_PTR)), 123);
  EXPECT_EQ(GetWindowLongPtr(h, 0), 0);

  // Replacing the procedure changes where messages go, and hands back the old one.
  EXPECT_EQ(SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OtherProc)), reinterpret_cast<LONG_PTR>(TraceProc));
  EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 77);
  // A posted message reaches the procedure only when dispatched, so this covers the queued path as
  // well as the direct one above.
  ASSERT_TRUE(PostMessage(h, WM_USER, 0, 0));
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, h, 0, 0, PM_REMOVE));
  EXPECT_EQ(DispatchMessage(&m), 77);
  SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TraceProc));

  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(h, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, static_cast<DWORD>(getpid()));

  // With 8-byte values the first row's index is 15: a value there would need bytes 15 to 22, but
  // only 0 to 15 exist.
  struct Row {
    const char* name;
    HWND hwnd;
    int index;
    DWORD error;
  } rows[] = {
      {"index past the extra bytes", h, 2 * sizeof(LONG_PTR) - 1, ERROR_INVALID_INDEX},
      {"negative unknown index", h, -100, ERROR_INVALID_INDEX},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtr(r.hwnd, r.index), 0);
    EXPECT_EQ(GetLastError(), r.error);
    // 0 is also a valid previous value, so only the last error tells failure from success; it is
    // cleared before each call.
    SetLastError(0);
    EXPECT_EQ(SetWindowLongPtr(r.hwnd, r.index, 1), 0);
    EXPECT_EQ(GetLastError(), r.error);
  }
  EXPECT_TRUE(DestroyWindow(h));
}

TEST_F(WindowTest, FindWindowInThisProcess) {
  HWND a = Make("Alpha");
  HWND b = Make("Beta");
  std::promise<HWND> made;
  // Keeps the owning thread, and with it the window, alive until the checks are done. That thread
  // pumps no messages while it waits, so the lookups must succeed without its help.
  std::promise<void> done;
  std::thread other([&] {  // a window of another thread is found too
    HWND c = Make("Gamma");
    made.set_value(c);
    done.get_future().wait();
    DestroyWindow(c);
  });
  HWND c = made.get_future().get();
  SetLastError(4321);
  EXPECT_EQ(FindWindow(kLower.c_str(), "BETA"), b);
  EXPECT_EQ(FindWindow(kClass.c_str(), "gamma"), c);
  EXPECT_EQ(FindWindow(MAKEINTATOM(FAtom), "alpha"), a);
  // A null title matches any window of the class. Three qualify here, so the test doesn't demand a
  // particular one.
  EXPECT_NE(FindWindow(kClass.c_str(), nullptr), nullptr);
  EXPECT_EQ(FindWindow(nullptr, "Alpha"), a);
  EXPECT_EQ(FindWindow(kClass.c_str(), "Delta"), nullptr);
  EXPECT_EQ(FindWindow("WindowTest.NoSuchClass", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), 4321u) << "FindWindow leaves the last error alone";

  EXPECT_FALSE(DestroyWindow(c));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "only the owner destroys a window";
  const DWORD owner = GetWindowThreadProcessId(c, nullptr);
  EXPECT_NE(owner, 0u);
  EXPECT_NE(owner, GetCurrentThreadId());
  // Must come before join, or both threads would wait for each other forever.
  done.set_value();
  other.join();
  EXPECT_FALSE(IsWindow(c));
  EXPECT_TRUE(DestroyWindow(a));
  EXPECT_TRUE(DestroyWindow(b));
  EXPECT_EQ(FindWindow(kClass.c_str(), nullptr), nullptr);
}

TEST_F(WindowTest, DeadAndMadeUpHandlesAreRefused) {
  HWND h = Make("short-lived");
  ASSERT_TRUE(DestroyWindow(h));
  HWND reused = Make("next");  // likely the same slot: the handle must still differ
  ASSERT_TRUE(reused);
  EXPECT_NE(reused, h);

  // Besides the dead handle and special constants, the list holds near misses of a live one: bit
  // 40 flipped, and the value plus 1. A check that looked at only part of the handle could accept
  // them.
  const HWND handles[] = {
      h,
      reinterpret_cast<HWND>(std::uintptr_t{1}),
      reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)),
      HWND_MESSAGE,
      HWND_BROADCAST,
      reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(reused) ^ (std::uintptr_t{1} << 40)),
      reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(reused) + 1),
      reinterpret_cast<HWND>(~std::uintptr_t{0} << 3),
  };
  for (HWND bad : handles) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(bad));
    EXPECT_FALSE(IsWindow(bad));
    SetLastError(0);
    EXPECT_EQ(GetWindowThreadProcessId(bad, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    EXPECT_EQ(SetWindowLongPtr(bad, GWLP_USERDATA, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessage(bad, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessage(bad, WM_USER, 0, 0));
  }
  // The live window must have survived the calls made with handles derived from its own.
  EXPECT_TRUE(DestroyWindow(reused));
}

}  // namespace
