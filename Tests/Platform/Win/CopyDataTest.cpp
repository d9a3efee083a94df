// Windows of another process: FindWindow across processes and WM_COPYDATA to them, a peer that dies
// or stops answering mid-call, stale sockets, and a peer that sends garbage.
#include "Platform/WinApi.h"
#include "Tests/Platform/Win/WinTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

extern char** environ;

namespace {

using qx::test::ElapsedMs;

// Every process of this suite, helpers included, publishes its windows in a directory of its own,
// set before main so no thread reads the environment meanwhile.
struct PrivateSocketDirectory {
  PrivateSocketDirectory() {
    char tmpl[] = "/tmp/qx-copydata-XXXXXX";
    if (const char* d = mkdtemp(tmpl)) {
      Root = d;
      setenv("XDG_RUNTIME_DIR", d, 1);
    }
  }
  ~PrivateSocketDirectory() {
    rmdir((Root + "/qx-win").c_str());
    rmdir(Root.c_str());
  }
  std::string Root;
} g_Dir;

std::vector<std::string> SocketFiles() {
  std::vector<std::string> names;
  if (DIR* d = opendir((g_Dir.Root + "/qx-win").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::uint64_t Fnv(const void* data, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= static_cast<const unsigned char*>(data)[i];
    h *= 1099511628211ull;
  }
  return h;
}

// A helper process with its stdin and stdout on pipes.
class Peer {
 public:
  struct Program {};  // runs another helper than CopyDataPeer
  explicit Peer(std::vector<std::string> args) : Peer(Program{}, std::string(HELPER_DIR) + "/CopyDataPeer", std::move(args)) {}
  Peer(Program, const std::string& path, std::vector<std::string> args) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&FPid, path.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    FIn = in[1];
    FOut = out[0];
  }
  ~Peer() {
    CloseStdin();
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      Wait();
    }
    close(FOut);
  }
  // The next line the helper prints, or "" when it ends or stays silent for the bound.
  std::string ReadLine() {
    std::string line;
    for (char c;;) {
      pollfd p{FOut, POLLIN, 0};
      if (poll(&p, 1, qx::test::LongMs) != 1 || read(FOut, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line += c;
    }
  }
  void CloseStdin() {
    if (FIn >= 0) close(FIn);
    FIn = -1;
  }
  // The exit status (as waitpid reports it).
  int Wait() {
    int status = -1;
    if (FPid > 0 && waitpid(FPid, &status, 0) == FPid) FPid = -1;
    return status;
  }
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
};

class CopyDataTest : public qx::test::WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    ASSERT_FALSE(g_Dir.Root.empty());
    FClass = "CopyData.Peer." + std::to_string(getpid()) + "." + std::to_string(++s_Serial);
  }
  void TearDown() override {
    EXPECT_EQ(SocketFiles(), std::vector<std::string>{}) << "a socket was left behind";
    WinTest::TearDown();
  }
  // Starts a serving peer and waits until its window can be found.
  std::unique_ptr<Peer> StartServer() {
    auto p = std::make_unique<Peer>(std::vector<std::string>{"serve", FClass, "Peer Window"});
    EXPECT_EQ(p->ReadLine(), "ready");
    return p;
  }
  static LRESULT Copy(HWND h, ULONG_PTR tag, const void* data, DWORD size) {
    COPYDATASTRUCT cds{tag, size, const_cast<void*>(data)};
    return SendMessage(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  }
  static LRESULT Command(HWND h, const char* text) { return Copy(h, 0, text, static_cast<DWORD>(std::strlen(text))); }

  std::string FClass;
  static inline int s_Serial = 0;
};

TEST_F(CopyDataTest, DataAndResultsCrossToAWindowOfAnotherProcess) {
  auto peer = StartServer();
  std::string upper = FClass;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  HWND h = FindWindow(upper.c_str(), "PEER window");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FindWindow(FClass.c_str(), nullptr), h) << "one HWND per window";
  EXPECT_EQ(FindWindow(FClass.c_str(), "another title"), nullptr);
  EXPECT_TRUE(IsWindow(h));
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(h, &pid), 0u);
  EXPECT_EQ(pid, static_cast<DWORD>(peer->Pid()));

  std::vector<unsigned char> big(1 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7 + i / 251);
  const unsigned char zeros[] = {0, 1, 0, 2, 0};
  struct Row {
    const char* name;
    ULONG_PTR tag;
    const void* data;
    DWORD size;
  } rows[] = {
      {"no data", 0, nullptr, 0},
      {"text", 1, "hello", 5},
      {"bytes with zeros", ~ULONG_PTR{0}, zeros, sizeof zeros},
      {"one MiB", 0x1234, big.data(), static_cast<DWORD>(big.size())},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto expected = static_cast<LRESULT>(Fnv(r.data, r.size) ^ r.tag);
    EXPECT_EQ(Copy(h, r.tag, r.data, r.size), expected);
    COPYDATASTRUCT cds{r.tag, r.size, const_cast<void*>(r.data)};
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeout(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                   qx::test::LongMs, &result));
    EXPECT_EQ(result, static_cast<DWORD_PTR>(expected));
  }

  COPYDATASTRUCT noData{0, 10, nullptr};
  COPYDATASTRUCT tooBig{0, (16u << 20) + 1, big.data()};
  struct Refusal {
    const char* name;
    std::function<LONG_PTR()> call;
    DWORD error;
  } refusals[] = {
      {"post a message", [&] { return PostMessage(h, WM_USER, 0, 0); }, ERROR_ACCESS_DENIED},
      {"send another message", [&] { return SendMessage(h, WM_USER + 5, 40, 2); }, ERROR_ACCESS_DENIED},
      {"post WM_COPYDATA", [&] { return PostMessage(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&noData)); }, ERROR_MESSAGE_SYNC_ONLY},
      {"destroy it", [&] { return DestroyWindow(h); }, ERROR_ACCESS_DENIED},
      {"replace its procedure", [&] { return SetWindowLongPtr(h, GWLP_WNDPROC, 0); }, ERROR_ACCESS_DENIED},
      {"bytes without a buffer", [&] { return SendMessage(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&noData)); }, ERROR_INVALID_PARAMETER},
      {"more than 16 MiB", [&] { return SendMessage(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&tooBig)); }, ERROR_INVALID_PARAMETER},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    SetLastError(0);
    EXPECT_EQ(r.call(), 0);
    EXPECT_EQ(GetLastError(), r.error);
  }
  EXPECT_TRUE(IsWindow(h)) << "refusals do not count against the window";

  EXPECT_EQ(Command(h, "quit"), 1);
  EXPECT_EQ(peer->Wait(), 0);
  EXPECT_EQ(FindWindow(FClass.c_str(), nullptr), nullptr);
  SetLastError(0);
  EXPECT_EQ(Command(h, "anyone?"), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(IsWindow(h)) << "found gone";
}

TEST_F(CopyDataTest, PeerDyingMidCallFailsAndLeavesASocketThatIsCleanedUp) {
  auto peer = StartServer();
  HWND h = FindWindow(FClass.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  SetLastError(0);
  EXPECT_EQ(Command(h, "die"), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  const int status = peer->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  EXPECT_FALSE(IsWindow(h));
  // The dead process could not remove its socket; the failed call's attempt to connect again
  // (on a kept connection) or a later FindWindow removes it, since nobody listens on it.
  EXPECT_EQ(FindWindow(FClass.c_str(), nullptr), nullptr);
  EXPECT_EQ(SocketFiles().size(), 0u) << "a socket nobody listens on was left";
}

TEST_F(CopyDataTest, PeerThatStopsAnsweringTimesOut) {
  auto peer = StartServer();
  HWND h = FindWindow(FClass.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  COPYDATASTRUCT cds{0, 4, const_cast<char*>("hang")};
  DWORD_PTR result = 5;
  SetLastError(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendMessageTimeout(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                  300, &result));
  const auto elapsed = ElapsedMs(start);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(result, 0u);
  EXPECT_GE(elapsed, 290);
  EXPECT_LT(elapsed, qx::test::LongMs);
  EXPECT_TRUE(IsWindow(h)) << "a slow window is not a dead one";
  peer->CloseStdin();  // lets it go
  EXPECT_EQ(peer->Wait(), 0);
}

TEST_F(CopyDataTest, SendsFromManyThreadsAtOnce) {
  auto peer = StartServer();
  HWND h = FindWindow(FClass.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string text = std::to_string(t) + ":" + std::to_string(i);
        if (Copy(h, static_cast<ULONG_PTR>(i), text.data(), static_cast<DWORD>(text.size())) !=
            static_cast<LRESULT>(Fnv(text.data(), text.size()) ^ static_cast<std::uint64_t>(i)))
          wrong.fetch_add(1);
      }
    });
  for (auto& s : senders) s.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Command(h, "quit"), 1);
  EXPECT_EQ(peer->Wait(), 0);
}

LRESULT PongProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_COPYDATA) return DefWindowProc(h, msg, w, l);
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
  return std::string(static_cast<const char*>(cds->lpData), cds->cbData) == "pong" ? 41 : 0;
}

TEST_F(CopyDataTest, BlockedSenderHandlesSendsFromTheProcessItWaitsFor) {
  const std::string mineClass = FClass + ".mine";
  WNDCLASSA wc{};
  wc.style = CS_PUBLISHED;  // the peer finds it
  wc.lpfnWndProc = PongProc;
  wc.lpszClassName = mineClass.c_str();
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND mine = CreateWindowExA(0, mineClass.c_str(), "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  auto peer = StartServer();
  HWND h = FindWindow(FClass.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  // The peer's procedure sends back to our window, owned by this thread, while we wait for it.
  EXPECT_EQ(Command(h, ("callback:" + mineClass).c_str()), 42);
  EXPECT_EQ(Command(h, "quit"), 1);
  EXPECT_EQ(peer->Wait(), 0);
  EXPECT_TRUE(DestroyWindow(mine));
  EXPECT_TRUE(UnregisterClassA(mineClass.c_str(), nullptr));
}

// A window of this process, on a thread of its own that pumps until it gets WM_QUIT.
class PumpedWindow {
 public:
  explicit PumpedWindow(const std::string& cls) : FClass(cls) {
    std::promise<DWORD> ready;
    FThread = std::thread([this, &ready] {
      WNDCLASSA wc{};
      wc.style = CS_PUBLISHED;
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = FClass.c_str();
      RegisterClassA(&wc);
      HWND h = CreateWindowExA(0, FClass.c_str(), "mine", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      ready.set_value(h ? GetCurrentThreadId() : 0);
      MSG m;
      while (GetMessage(&m, nullptr, 0, 0) > 0) {
        if (!m.hwnd && m.message == WM_USER + 100) FAsk.load()->set_value(IsWindow(h) != FALSE);
        DispatchMessage(&m);
      }
      if (IsWindow(h)) DestroyWindow(h);
      UnregisterClassA(FClass.c_str(), nullptr);
    });
    FThreadId = ready.get_future().get();
  }
  // Whether the window is still alive, asked on its own thread.
  bool Alive() {
    std::promise<bool> alive;
    FAsk = &alive;
    PostThreadMessage(FThreadId, WM_USER + 100, 0, 0);
    return alive.get_future().get();
  }
  ~PumpedWindow() {
    PostThreadMessage(FThreadId, WM_QUIT, 0, 0);
    FThread.join();
  }
  static inline std::atomic<int> s_Received{0};
  static inline std::atomic<int> s_Others{0};  // messages other than creation, destruction and WM_COPYDATA
  static inline std::string s_Last;

 private:
  static LRESULT Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg != WM_COPYDATA && msg != WM_NCCREATE && msg != WM_CREATE && msg != WM_DESTROY && msg != WM_NCDESTROY)
      s_Others.fetch_add(1);
    if (msg != WM_COPYDATA) return DefWindowProc(h, msg, w, l);
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
    s_Last.assign(static_cast<const char*>(cds->lpData), cds->cbData);
    s_Received.fetch_add(1);
    return static_cast<LRESULT>(Fnv(cds->lpData, cds->cbData) ^ cds->dwData);
  }
  std::string FClass;
  std::thread FThread;
  DWORD FThreadId = 0;
  std::atomic<std::promise<bool>*> FAsk{nullptr};
};

// Connects to the socket of this process's window, as a foreign peer would.
int ConnectRaw() {
  const std::string mine = "-" + std::to_string(getpid()) + "-";
  for (const std::string& name : SocketFiles()) {
    if (name.find(mine) == std::string::npos) continue;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = g_Dir.Root + "/qx-win/" + name;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
  }
  return -1;
}

// Whether the server closes the connection (without a byte of answer) within the bound; a close
// with bytes left unread arrives as a reset.
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  if (poll(&p, 1, qx::test::LongMs) != 1) return false;
  const ssize_t n = recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::vector<unsigned char> Frame(std::uint32_t magic, std::uint16_t kind, std::uint32_t length,
                                 const std::vector<unsigned char>& payload = {}) {
  std::vector<unsigned char> f(12 + payload.size());
  std::memcpy(f.data(), &magic, 4);
  std::memcpy(f.data() + 4, &kind, 2);
  std::memcpy(f.data() + 8, &length, 4);
  std::copy(payload.begin(), payload.end(), f.begin() + 12);
  return f;
}

TEST_F(CopyDataTest, GarbageFromAPeerCostsItsConnectionAndNothingElse) {
  PumpedWindow mine(FClass);
  const std::uint32_t magic = 0x31575851;
  std::vector<unsigned char> sendFixed(40, 0);  // msg WM_COPYDATA, 3 bytes announced, none given
  const std::uint32_t copy = WM_COPYDATA, three = 3;
  std::memcpy(sendFixed.data(), &copy, 4);
  std::memcpy(sendFixed.data() + 32, &three, 4);
  struct Row {
    const char* name;
    std::vector<unsigned char> bytes;
    bool hangUp;  // the frame is incomplete: the peer gives up and closes its end
  } rows[] = {
      {"bad magic", Frame(0xDEADBEEF, 1, 0), false},
      {"unknown kind", Frame(magic, 9, 0), false},
      {"a reply sent to the server", Frame(magic, 4, 16, std::vector<unsigned char>(16)), false},
      {"huge length", Frame(magic, 3, 0xFFFF'FFF0u), false},
      {"query with a payload", Frame(magic, 1, 4, {1, 2, 3, 4}), false},
      {"sizes that do not add up", Frame(magic, 3, 40, sendFixed), false},
      {"truncated frame", Frame(magic, 3, 1000, {1, 2, 3}), true},
      {"noise", std::vector<unsigned char>(100'000, 0xAB), false},
  };
  PumpedWindow::s_Received.store(0);  // counts for this test alone, also when it is repeated
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int fd = ConnectRaw();
    ASSERT_GE(fd, 0);
    // The server reads no further than a bad header: the rest of the noise may not get through.
    ASSERT_GT(send(fd, r.bytes.data(), r.bytes.size(), MSG_NOSIGNAL), 0);
    if (r.hangUp) shutdown(fd, SHUT_WR);
    EXPECT_TRUE(ClosedByServer(fd));
    close(fd);
  }
  EXPECT_EQ(PumpedWindow::s_Received.load(), 0);

  // The window still answers a well-behaved peer in another process.
  Peer sender({"send", FClass, "still here"});
  EXPECT_EQ(sender.ReadLine(), std::to_string(Fnv("still here", 10) ^ 7));
  EXPECT_EQ(sender.Wait(), 0);
  EXPECT_EQ(PumpedWindow::s_Received.load(), 1);
  EXPECT_EQ(PumpedWindow::s_Last, "still here");
}

// The socket of this process's published window.
std::string MySocket() {
  const std::string mine = "-" + std::to_string(getpid()) + "-";
  for (const std::string& name : SocketFiles())
    if (name.find(mine) != std::string::npos) return g_Dir.Root + "/qx-win/" + name;
  return {};
}

TEST_F(CopyDataTest, OnlyCopyDataCrossesFromAnotherProcess) {
  PumpedWindow mine(FClass);
  const std::string socket = MySocket();
  ASSERT_FALSE(socket.empty());
  PumpedWindow::s_Received.store(0);
  PumpedWindow::s_Others.store(0);
  // Raw frames from a foreign process: a message whose lParam the procedure would follow as a
  // pointer, one that would close the window, one that would destroy it, and a plain one.
  struct Row {
    const char* name;
    std::string msg, wParam, lParam;
  } rows[] = {
      {"a pointer into nowhere", "0x1400", "0", "0x10"},
      {"WM_CLOSE", "0x10", "0", "0"},
      {"WM_DESTROY", "0x2", "0", "0"},
      {"WM_USER", "0x400", "40", "2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Peer raw(Peer::Program{}, std::string(HELPER_DIR) + "/RawFrameClient", {socket, r.msg, r.wParam, r.lParam});
    EXPECT_EQ(raw.ReadLine(), "error " + std::to_string(ERROR_ACCESS_DENIED));
    EXPECT_EQ(raw.Wait(), 0);
  }
  EXPECT_EQ(PumpedWindow::s_Others.load(), 0) << "a refused message reached the procedure";
  EXPECT_TRUE(mine.Alive());
  Peer sender({"send", FClass, "still here"});
  EXPECT_EQ(sender.ReadLine(), std::to_string(Fnv("still here", 10) ^ 7));
  EXPECT_EQ(sender.Wait(), 0);
  EXPECT_EQ(PumpedWindow::s_Received.load(), 1);
}

TEST_F(CopyDataTest, WindowsOfUnpublishedClassesAreOutOfReach) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = FClass.c_str();
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND h = CreateWindowExA(0, FClass.c_str(), "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(SocketFiles(), std::vector<std::string>{}) << "a helper window was published";
  EXPECT_EQ(FindWindow(FClass.c_str(), nullptr), h) << "still found inside the process";
  Peer sender({"send", FClass, "anyone?"});
  EXPECT_EQ(sender.ReadLine(), "");
  const int status = sender.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "found from another process";
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_TRUE(UnregisterClassA(FClass.c_str(), nullptr));
}

TEST_F(CopyDataTest, ForkedChildLeavesTheParentsSocketsAlone) {
  WNDCLASSA wc{};
  wc.style = CS_PUBLISHED;
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = FClass.c_str();
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND h = CreateWindowExA(0, FClass.c_str(), "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(SocketFiles().size(), 1u);
  const pid_t child = fork();
  if (child == 0) {
    // The child's copy of the window goes; the parent's socket, epoll set and server thread must not
    // be touched on the way (nor waited for: the thread does not exist here).
    _exit(DestroyWindow(h) && SocketFiles().size() == 1 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent's server still answers who its window is.
  const int fd = ConnectRaw();
  ASSERT_GE(fd, 0);
  const auto query = Frame(0x31575851, 1, 0);
  ASSERT_EQ(send(fd, query.data(), query.size(), MSG_NOSIGNAL), static_cast<ssize_t>(query.size()));
  unsigned char header[12] = {};
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, qx::test::LongMs), 1);
  EXPECT_EQ(recv(fd, header, sizeof header, MSG_WAITALL), 12);
  EXPECT_EQ(header[4], 2) << "a query reply";
  close(fd);
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_TRUE(UnregisterClassA(FClass.c_str(), nullptr));
}

}  // namespace
