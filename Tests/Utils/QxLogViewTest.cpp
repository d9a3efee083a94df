// The debug log and a real qxlogview process, end to end. The suite runs with a private socket
// directory (see CMakeLists.txt), so only the viewers it starts are in reach.
#include "Utils/QxDebugLog.h"
#include "Utils/QxDebugLogSenderInternal.h"

#include "ChildProcess.h"
#include "Platform/WinApi.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

using qx::test::TChildProcess;

std::string Hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// Starts a viewer and waits until it says it is listening.
void StartViewer(TChildProcess& viewer) {
  ASSERT_TRUE(viewer.Started());
  std::string line;
  ASSERT_TRUE(viewer.ReadLine(line, /*fromStderr=*/true));
  ASSERT_NE(line.find("waiting for log lines"), std::string::npos) << line;
}

// The messages of the lines sent by thread `tid`, in order (other programs of the user may
// write to the same viewer).
std::vector<std::string> MessagesOf(const std::string& output, const std::string& tid) {
  static const std::regex line(R"(QxUtilsRT:\[([0-9A-F]+)\] [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}: (.*))");
  std::vector<std::string> out;
  std::istringstream in(output);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (std::regex_match(l, m, line) && m[1].str() == tid) out.push_back(m[2].str());
  }
  return out;
}

// A raw connection to the viewer's window socket, as a hostile process of the user could open.
int ConnectToViewer(pid_t viewer) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime) return -1;
  const std::string dir = std::string(runtime) + "/qx-win";
  const std::string mine = "-" + std::to_string(viewer) + "-";
  std::string path;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] == 'w' && std::strstr(e->d_name, mine.c_str())) path = dir + "/" + e->d_name;
    closedir(d);
  }
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// This process's environment with `set` ("NAME=value") replacing or adding, `unset` removed.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set, const std::vector<std::string>& unset = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    bool drop = std::find(unset.begin(), unset.end(), key) != unset.end();
    for (const std::string& s : set) drop |= s.substr(0, s.find('=')) == key;
    if (!drop) env.push_back(kv);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// A fresh directory; under /tmp when `shortPath` (socket paths must fit in 108 bytes), else in the
// suite's temporary folder.
std::string FreshDirectory(const std::string& what, mode_t mode = 0700, bool shortPath = false) {
  std::string pattern = (shortPath ? std::string("/tmp") : testing::TempDir()) + "/" + what + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (!mkdtemp(name.data())) return {};
  chmod(name.data(), mode);
  return name.data();
}

// Whether the other end has closed the connection (read end or reset), without waiting.
bool ClosedByPeer(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLIN));
}

}  // namespace

TEST(QxLogView, AFreshProgramsFirstLineIsItsLoading) {
  TChildProcess viewer({QXLOGVIEW_PATH});
  StartViewer(viewer);

  TChildProcess client({QXLOGCLIENT_PATH});
  ASSERT_TRUE(client.Started());
  std::string tid;
  ASSERT_TRUE(client.ReadLine(tid));
  EXPECT_EQ(client.Wait(), 0);

  viewer.Signal(SIGTERM);
  const std::string output = viewer.ReadAllOutput();
  EXPECT_EQ(viewer.Wait(), 0);  // ends cleanly on SIGTERM
  EXPECT_EQ(MessagesOf(output, tid), (std::vector<std::string>{
                                         "Application loading on Thread " + tid,
                                         "initialization: QxUtils",
                                         "Create TQxParams SN = 1",
                                         "client says hello",
                                         "finalization: QxUtils",
                                         "Exiting with g_ParamListCount = 0",
                                         "Application unloading on Thread " + tid,
                                     }))
      << output;
}

TEST(QxLogView, WritesTheExactBytesToItsOutputFile) {
  const std::string path = testing::TempDir() + "qxlogview-" + std::to_string(getpid()) + ".txt";
  std::remove(path.c_str());
  {
    std::ofstream(path) << "kept\n";  // --output appends
  }
  TChildProcess viewer({QXLOGVIEW_PATH, "--output", path});
  StartViewer(viewer);
  auto* log = New<TQxDebugLog>();
  ASSERT_NE(log->Window(), nullptr);
  log->Add("Hello");
  log->Add("");
  log->Add("%d%%", {100});
  log->Free();
  viewer.Signal(SIGINT);
  EXPECT_EQ(viewer.Wait(), 0);

  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  static const std::regex expected(
      "kept\n"
      "QxUtilsRT:\\[" + Hex(GetCurrentThreadId()) + "\\] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: Hello\n"
      "QxUtilsRT:\\[" + Hex(GetCurrentThreadId()) + "\\] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: \n"
      "QxUtilsRT:\\[" + Hex(GetCurrentThreadId()) + "\\] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: 100%\n");
  EXPECT_TRUE(std::regex_match(content, expected)) << content;
  EXPECT_EQ(content.find('\0'), std::string::npos);  // the count leaves the terminating zero out
}

TEST(QxLogView, AFullDiskEndsTheViewerWithTheReason) {
  TChildProcess viewer({QXLOGVIEW_PATH, "--output", "/dev/full"});
  StartViewer(viewer);
  auto* log = New<TQxDebugLog>();
  ASSERT_NE(log->Window(), nullptr);
  log->Add("lost");
  log->Free();
  std::string line;
  ASSERT_TRUE(viewer.ReadLine(line, /*fromStderr=*/true));
  EXPECT_EQ(line, "qxlogview: cannot write /dev/full: No space left on device");
  EXPECT_EQ(viewer.Wait(), 1);
}

// A viewer stopped with SIGSTOP still accepts connections but answers nothing: the threads that
// log must not wait for it. Once it runs again it is found again, told how many lines it missed,
// and gets the later lines.
TEST(QxLogView, AStoppedViewerHoldsUpNoThreadThatLogs) {
  TChildProcess viewer({QXLOGVIEW_PATH});
  StartViewer(viewer);
  auto* log = New<TQxDebugLog>();
  ASSERT_NE(log->Window(), nullptr);
  log->Add("before");
  std::string line;
  ASSERT_TRUE(viewer.ReadLine(line));
  viewer.Signal(SIGSTOP);
  // Far more lines than the buffer holds; each must come back at once (the old way waited for
  // the viewer a second or more per line). The bound is generous for loaded machines.
  using Clock = std::chrono::steady_clock;
  Clock::duration slowest{};
  for (int i = 0; i < 3 * int(qx::internal::TLogSender::MaxLines); ++i) {
    const auto start = Clock::now();
    log->Add("stopped %d", {i});
    slowest = std::max(slowest, Clock::now() - start);
    if (slowest > std::chrono::milliseconds(250)) break;  // the fault: no need to wait it out
  }
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count(), 250);
  // The sender gives the stopped viewer up, and the lines meant for it are counted.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (log->Window() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log->Window(), nullptr);
  EXPECT_GE(log->DroppedLines(), qx::internal::TLogSender::MaxLines);

  viewer.Signal(SIGCONT);
  // Found again by a later search (which backs off while it finds none).
  while (!log->Window() && Clock::now() < deadline) {
    log->Add("looking");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(log->Window(), nullptr);
  log->Add("after");
  log->Free();  // sends what is buffered
  viewer.Signal(SIGTERM);
  const std::string output = viewer.ReadAllOutput();
  EXPECT_EQ(viewer.Wait(), 0);
  const std::vector<std::string> got = MessagesOf(output, Hex(GetCurrentThreadId()));
  ASSERT_FALSE(got.empty()) << output;
  EXPECT_EQ(got.back(), "after") << output;
  // The gap is reported by the sender thread, in the place of the lines it lost.
  static const std::regex report(R"(QxUtilsRT:\[[0-9A-F]+\] [0-9:.]+: ([0-9]+) log lines dropped: the viewer did not take them in time)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(output, m, report)) << output;
  EXPECT_GE(std::stoull(m[1].str()), qx::internal::TLogSender::MaxLines);
  EXPECT_LT(output.find(m[0].str()), output.rfind("after"));
}

// Idle connections cannot crowd programs out: the viewer keeps a bounded number and lets the one
// idle the longest go for a new one.
TEST(QxLogView, IdleConnectionsDoNotMakeTheViewerUnreachable) {
  TChildProcess viewer({QXLOGVIEW_PATH});
  StartViewer(viewer);
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = ConnectToViewer(viewer.Pid());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  auto* log = New<TQxDebugLog>();
  EXPECT_NE(log->Window(), nullptr) << "the viewer was not found";
  log->Add("through");
  log->Free();
  std::string line;
  ASSERT_TRUE(viewer.ReadLine(line));
  EXPECT_NE(line.find(": through"), std::string::npos) << line;
  for (int fd : idle) close(fd);
  viewer.Signal(SIGTERM);
  EXPECT_EQ(viewer.Wait(), 0);
}

// Frames begun and never finished cannot make the viewer buffer without end: beyond its total
// bound it drops the connections holding the most.
TEST(QxLogView, UnfinishedLargeFramesAreBoundedInTotal) {
  TChildProcess viewer({QXLOGVIEW_PATH});
  StartViewer(viewer);
  // A Send frame announcing 16 MiB of WM_COPYDATA, of which 15 MiB follow.
  constexpr std::uint32_t kData = 16u << 20, kSent = 15u << 20;
  std::vector<unsigned char> frame(12 + 40 + kSent, 0x5A);
  const std::uint32_t magic = 0x31575851, length = 40 + kData, msg = WM_COPYDATA, present = 1;
  const std::uint16_t kind = 3, reserved = 0;
  std::memcpy(frame.data(), &magic, 4);
  std::memcpy(frame.data() + 4, &kind, 2);
  std::memcpy(frame.data() + 6, &reserved, 2);
  std::memcpy(frame.data() + 8, &length, 4);
  std::memcpy(frame.data() + 12, &msg, 4);
  std::memset(frame.data() + 16, 0, 28);
  std::memcpy(frame.data() + 44, &kData, 4);
  std::memcpy(frame.data() + 48, &present, 4);
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) {
    const int fd = ConnectToViewer(viewer.Pid());
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
    std::size_t done = 0;
    while (done < frame.size()) {
      const ssize_t n = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;  // the viewer dropped this one
      done += static_cast<std::size_t>(n);
    }
  }
  // The viewer reads what it is sent; give it a moment to catch up with the last connection.
  auto* log = New<TQxDebugLog>();
  ASSERT_NE(log->Window(), nullptr) << "the viewer was not found";
  log->Add("still here");
  log->Free();
  std::string line;
  ASSERT_TRUE(viewer.ReadLine(line));
  EXPECT_NE(line.find(": still here"), std::string::npos) << line;
  int open = 0;
  for (int fd : fds) open += ClosedByPeer(fd) ? 0 : 1;
  EXPECT_LE(open, 5) << "64 MiB hold four unfinished frames and a part of a fifth";
  for (int fd : fds) close(fd);
  viewer.Signal(SIGTERM);
  EXPECT_EQ(viewer.Wait(), 0);
}

// A viewer that no program could reach says so and ends, instead of waiting in vain.
TEST(QxLogView, AViewerThatCannotBeReachedSaysSo) {
  const std::string runtime = FreshDirectory("runtime");
  ASSERT_FALSE(runtime.empty());
  std::ofstream(runtime + "/qx-win") << "not a directory\n";  // where its socket must go
  auto env = EnvironmentWith({"XDG_RUNTIME_DIR=" + runtime});
  TChildProcess viewer({QXLOGVIEW_PATH}, &env);
  ASSERT_TRUE(viewer.Started());
  std::string line;
  ASSERT_TRUE(viewer.ReadLine(line, /*fromStderr=*/true));
  EXPECT_EQ(line, "qxlogview: programs could not reach the viewer: " + runtime + "/qx-win is not a directory of the user's alone");
  EXPECT_EQ(viewer.Wait(), 1);
}

// Without XDG_RUNTIME_DIR, entries another user may have made at the old fixed names of the
// shared places (a temporary folder stands for /tmp; entries open to all stand for another
// owner's) do not keep programs from their viewer.
TEST(QxLogView, HostileEntriesInTheSharedPlacesDoNotHideTheViewer) {
  const std::string home = FreshDirectory("home"), tmp = FreshDirectory("qxlv", 01777, true);
  ASSERT_FALSE(home.empty());
  ASSERT_FALSE(tmp.empty());
  struct Remove {
    std::string Dir;
    ~Remove() { std::system(("rm -rf '" + Dir + "'").c_str()); }
  } remove{tmp};
  const std::string hostile = tmp + "/qx-" + std::to_string(getuid());
  ASSERT_EQ(mkdir(hostile.c_str(), 0777), 0);
  chmod(hostile.c_str(), 0777);
  auto env = EnvironmentWith({"HOME=" + home, "TMPDIR=" + tmp}, {"XDG_RUNTIME_DIR"});
  TChildProcess viewer({QXLOGVIEW_PATH}, &env);
  StartViewer(viewer);
  TChildProcess client({QXLOGCLIENT_PATH}, &env);
  ASSERT_TRUE(client.Started());
  std::string tid;
  ASSERT_TRUE(client.ReadLine(tid));
  EXPECT_EQ(client.Wait(), 0);
  viewer.Signal(SIGTERM);
  const std::string output = viewer.ReadAllOutput();
  EXPECT_EQ(viewer.Wait(), 0);
  const auto got = MessagesOf(output, tid);
  EXPECT_NE(std::find(got.begin(), got.end(), "client says hello"), got.end()) << output;
}

TEST(QxLogView, AViewerThatDiesCostsTheSenderNothing) {
  TChildProcess viewer({QXLOGVIEW_PATH});
  StartViewer(viewer);
  auto* log = New<TQxDebugLog>();
  ASSERT_NE(log->Window(), nullptr);
  log->Add("before");
  std::string line;
  ASSERT_TRUE(viewer.ReadLine(line));
  viewer.Signal(SIGKILL);
  viewer.Wait();
  EXPECT_NO_THROW(log->Add("after"));
  // The sender thread finds it gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (log->Window() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(log->Window(), nullptr);
  EXPECT_NO_THROW(log->Add("%s", {"later"}));
  log->Free();
}
