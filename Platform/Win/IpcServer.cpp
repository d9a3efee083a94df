// The server side of windows reachable from other processes.
//
// Design. Each window is published as a listening Unix socket in the user's private directory
// (IpcDirectory), named "w<hash of the folded class name>-<pid>-<id>", so a client finds the
// candidates for a class by listing the directory, without asking anyone. The socket is bound under
// a temporary name and renamed once it listens, so a client never mistakes a socket that is being
// born for a dead one. One server thread per process, running while at least one window is
// published, serves every socket with epoll: it accepts connections from processes of the same
// user only (SO_PEERCRED), reads frames (IpcFrames.h) and answers queries itself. A sent message is
// put into the target window's queue as a SentMessage, so its procedure runs on the window's own
// thread inside its message retrieval, like a message sent from another thread; when it completes,
// the result is handed back to the server thread, which writes the reply. Only the server thread
// touches connections. Connections are bounded, so that no peer can make a window unreachable or
// the process grow without end: at most kMaxConnections at once (a new one evicts the one idle the
// longest), one frame buffered per connection, kMaxBufferedTotal bytes buffered in all (beyond it
// the connection holding the most goes), kIdleMs without a request and kStallMs without progress
// inside a frame. A client that finds its kept connection closed simply connects again. Only WM_COPYDATA is delivered, with its data in a copy of this process and
// wParam 0: any other message is answered with ERROR_ACCESS_DENIED without reaching the window, so
// a peer can neither pass a value that the procedure would take for a pointer nor close a window. A peer sending garbage loses its connection and nothing else; a peer that
// goes away mid-call loses its reply.
//
// Where it differs from the original. The original reaches other processes' windows through the
// window manager of the desktop session; here a window is reachable by any process of the same user
// that can enter the directory, whatever its session.
#include "Platform/Win/IpcFrames.h"
#include "Platform/Win/IpcWindows.h"
#include "Platform/Win/MessageQueue.h"
#include "Platform/Win/RuntimeDirectory.h"
#include "Platform/Win/Threads.h"

#include <dirent.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

using namespace qx::win;

namespace qx::internal {

long PeerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long>(cred.uid);
}

std::string IpcDirectory(std::string* why) { return UserRuntimeSubdirectory("qx-win", why); }

std::string IpcClassPrefix(const std::string& foldedClass) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : foldedClass) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "w%016llx-", static_cast<unsigned long long>(h));
  return buf;
}

namespace {

constexpr std::uint64_t kWakeTag = 0;
constexpr std::uint64_t kConnectionBit = std::uint64_t{1} << 63;
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMaxBufferedTotal = 64u << 20;  // four of the largest frames
constexpr std::int64_t kIdleMs = 60'000;    // a connection kept for the next call, unused
constexpr std::int64_t kStallMs = 10'000;   // a frame begun and not continued

struct Listener {
  int FFd = -1;
  HWND FWindow = nullptr;
  std::string FPath;
};

struct Connection {
  int FFd = -1;
  HWND FWindow = nullptr;
  std::vector<unsigned char> FIn;
  bool FBusy = false;  // a Send is being handled
  std::int64_t FLastActivity = 0;  // monotonic ns of the last bytes read or reply written
};

struct Completion {
  std::uint64_t FConnection;
  LRESULT FResult;
  DWORD FError;
};

class Server {
 public:
  std::uint64_t Publish(HWND hwnd, const std::string& foldedClass);
  void Unpublish(std::uint64_t id);
  void Complete(std::uint64_t connection, LRESULT result, DWORD error);

 private:
  void ForgetParent();
  void Run();
  void SweepStale(const std::string& dir);
  void Accept(std::uint64_t listenerId);
  void Read(std::uint64_t id);
  void ProcessFrames(std::uint64_t id);
  bool HandleFrame(std::uint64_t id, Connection& c, const FrameHeader& h, const unsigned char* payload);
  void Close(std::uint64_t id);
  // Closes connections past their idle or stall bound; returns the ms until the next one is due
  // (-1: none).
  int ExpireConnections();
  // Makes room for one more connection; false when every connection is busy.
  bool EvictIdlest();
  // Closes the connections holding the most buffered bytes until `more` bytes fit in the total;
  // false when connection `id` is the one to go.
  bool ShedLargest(std::uint64_t id, std::size_t more);
  bool Write(Connection& c, const std::vector<unsigned char>& frame);
  bool Reply(Connection& c, LRESULT result, DWORD error);
  void DrainCompletions();

  std::mutex FControl;  // starting and stopping the thread; held by Publish and Unpublish
  std::unique_ptr<std::thread> FThread;
  bool FRunning = false;
  pid_t FThreadPid = 0;  // the process the thread runs in (a forked child has none)
  int FEpoll = -1;
  int FWake = -1;

  std::mutex FLock;  // guards the members below
  std::map<std::uint64_t, Listener> FListeners;
  std::vector<Completion> FCompletions;
  bool FStop = false;
  std::uint64_t FNextId = 1;

  std::map<std::uint64_t, Connection> FConnections;  // server thread only
  std::size_t FBuffered = 0;                         // bytes in all FIn, server thread only
};

Server& TheServer() {
  static Server* server = new Server;  // never freed: completions may arrive until the process ends
  return *server;
}

void Server::SweepStale(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const long self = static_cast<long>(getpid());
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    const char* dash = nullptr;
    if (name[0] == 'w') dash = std::strchr(name, '-');
    else if (name[0] == '.' && name[1] == 't') dash = name + 1;
    if (!dash) continue;
    const long pid = std::strtol(dash + 1, nullptr, 10);
    if (pid <= 0) continue;
    // A socket of our own pid that we do not hold was left by an earlier process with that pid.
    const bool dead = pid == self ? true : (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
    if (dead) unlinkat(dirfd(d), name, 0);
  }
  closedir(d);
}

// In a child forked from a publishing process, the sockets, the epoll set and the thread belong to
// the parent: drop them without touching them (the epoll set is shared with the parent).
void Server::ForgetParent() {
  if (FThreadPid == 0 || FThreadPid == getpid()) return;
  std::lock_guard lock(FLock);
  for (auto& [id, l] : FListeners) close(l.FFd);
  FListeners.clear();
  FCompletions.clear();
  close(FEpoll);
  close(FWake);
  FEpoll = FWake = -1;
  (void)FThread.release();  // the parent's thread: nothing to join here
  FRunning = false;
  FThreadPid = 0;
}

std::uint64_t Server::Publish(HWND hwnd, const std::string& foldedClass) {
  const auto fail = [](DWORD error) -> std::uint64_t {
    SetLastError(error);
    return 0;
  };
  const std::string dir = IpcDirectory();
  if (dir.empty()) return fail(ERROR_ACCESS_DENIED);
  std::lock_guard control(FControl);
  ForgetParent();
  if (FEpoll < 0) {
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    FWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FEpoll < 0 || FWake < 0) return fail(ERROR_NOT_ENOUGH_MEMORY);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &ev);
  }
  std::uint64_t id;
  {
    std::lock_guard lock(FLock);
    if (FListeners.empty()) SweepStale(dir);
    id = FNextId++;
  }
  const std::string tail = std::to_string(getpid()) + "-" + std::to_string(id);
  const std::string path = dir + "/" + IpcClassPrefix(foldedClass) + tail;
  const std::string temp = dir + "/.t" + tail;
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return fail(ERROR_FILENAME_EXCED_RANGE);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(ERROR_NOT_ENOUGH_MEMORY);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, temp.c_str(), temp.size() + 1);
  unlink(temp.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    close(fd);
    return fail(ERROR_ACCESS_DENIED);
  }
  {
    std::lock_guard lock(FLock);
    FListeners[id] = Listener{fd, hwnd, path};
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = id;
  epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &ev);
  if (!FRunning) {
    {
      std::lock_guard lock(FLock);
      FStop = false;
      FCompletions.clear();
    }
    FThread = std::make_unique<std::thread>([this] { Run(); });
    FRunning = true;
    FThreadPid = getpid();
  }
  return id;
}

void Server::Unpublish(std::uint64_t id) {
  std::lock_guard control(FControl);
  ForgetParent();
  bool last;
  {
    std::lock_guard lock(FLock);
    auto it = FListeners.find(id);
    if (it == FListeners.end()) return;
    epoll_ctl(FEpoll, EPOLL_CTL_DEL, it->second.FFd, nullptr);
    unlink(it->second.FPath.c_str());
    close(it->second.FFd);
    FListeners.erase(it);
    last = FListeners.empty();
    if (last) FStop = true;
  }
  if (last && FRunning) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(FWake, &one, sizeof one);
    FThread->join();
    FThread.reset();
    FRunning = false;
  }
}

void Server::Complete(std::uint64_t connection, LRESULT result, DWORD error) {
  {
    std::lock_guard lock(FLock);
    FCompletions.push_back({connection, result, error});
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(FWake, &one, sizeof one);
}

void Server::Run() {
  epoll_event events[32];
  for (;;) {
    const int n = epoll_wait(FEpoll, events, 32, ExpireConnections());
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) {
        std::uint64_t v;
        [[maybe_unused]] ssize_t r = read(FWake, &v, sizeof v);
        DrainCompletions();  // first: a window's last answer comes just before it is unpublished
        bool stop;
        {
          std::lock_guard lock(FLock);
          stop = FStop;
        }
        if (stop) {
          while (!FConnections.empty()) Close(FConnections.begin()->first);
          return;
        }
      } else if (tag & kConnectionBit) {
        if (events[i].events & EPOLLIN) Read(tag);
        else Close(tag);
      } else {
        Accept(tag);
      }
    }
  }
}

void Server::Accept(std::uint64_t listenerId) {
  for (;;) {
    int fd;
    HWND window;
    std::uint64_t id;
    {
      std::lock_guard lock(FLock);  // Unpublish cannot close the listener under us
      auto it = FListeners.find(listenerId);
      if (it == FListeners.end()) return;
      fd = accept4(it->second.FFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      window = it->second.FWindow;
      id = kConnectionBit | FNextId++;
    }
    if (PeerUid(fd) != static_cast<long>(getuid()) || (FConnections.size() >= kMaxConnections && !EvictIdlest())) {
      close(fd);
      continue;
    }
    FConnections[id] = Connection{fd, window, {}, false, MonotonicNowNs()};
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = id;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &ev);
  }
}

void Server::Close(std::uint64_t id) {
  auto it = FConnections.find(id);
  if (it == FConnections.end()) return;
  epoll_ctl(FEpoll, EPOLL_CTL_DEL, it->second.FFd, nullptr);
  close(it->second.FFd);
  FBuffered -= it->second.FIn.size();
  FConnections.erase(it);
}

bool Server::ShedLargest(std::uint64_t id, std::size_t more) {
  while (FBuffered + more > kMaxBufferedTotal) {
    auto largest = FConnections.begin();
    for (auto it = FConnections.begin(); it != FConnections.end(); ++it)
      if (it->second.FIn.size() > largest->second.FIn.size()) largest = it;
    if (largest == FConnections.end() || largest->first == id) return false;
    Close(largest->first);
  }
  return true;
}

int Server::ExpireConnections() {
  const std::int64_t now = MonotonicNowNs();
  std::int64_t next = -1;
  std::vector<std::uint64_t> expired;
  for (auto& [id, c] : FConnections) {
    if (c.FBusy) continue;  // the window is working on its request
    const std::int64_t due = c.FLastActivity + (c.FIn.empty() ? kIdleMs : kStallMs) * 1'000'000;
    if (due <= now) expired.push_back(id);
    else if (next < 0 || due < next) next = due;
  }
  for (std::uint64_t id : expired) Close(id);
  if (next < 0) return -1;
  return static_cast<int>(std::min<std::int64_t>((next - now) / 1'000'000 + 1, 1 << 30));
}

bool Server::EvictIdlest() {
  auto victim = FConnections.end();
  for (auto it = FConnections.begin(); it != FConnections.end(); ++it)
    if (!it->second.FBusy && (victim == FConnections.end() || it->second.FLastActivity < victim->second.FLastActivity))
      victim = it;
  if (victim == FConnections.end()) return false;
  Close(victim->first);
  return true;
}

void Server::Read(std::uint64_t id) {
  auto it = FConnections.find(id);
  if (it == FConnections.end()) return;
  Connection& c = it->second;
  unsigned char buf[65536];
  for (;;) {
    // One request at a time per connection: no more than the frame in hand (a header first).
    std::size_t want = sizeof(FrameHeader);
    if (c.FIn.size() >= sizeof(FrameHeader)) {
      FrameHeader h;
      std::memcpy(&h, c.FIn.data(), sizeof h);
      if (!HeaderValid(h)) return Close(id);
      want = sizeof h + h.FLength;
    }
    if (c.FIn.size() >= want) {
      // A whole frame in hand. A well-behaved peer sends nothing more before the answer.
      const ssize_t more = recv(c.FFd, buf, 1, MSG_PEEK | MSG_DONTWAIT);
      if (more < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (more < 0 && errno == EINTR) continue;
      return Close(id);  // a second request at once, or the peer went away: it loses the first
    }
    const ssize_t n = recv(c.FFd, buf, std::min(sizeof buf, want - c.FIn.size()), 0);
    if (n > 0) {
      const auto got = static_cast<std::size_t>(n);
      if (FBuffered + got > kMaxBufferedTotal && !ShedLargest(id, got)) return Close(id);
      if (c.FIn.capacity() < want) c.FIn.reserve(want);  // exactly the frame, not a doubling
      c.FIn.insert(c.FIn.end(), buf, buf + n);
      FBuffered += got;
      c.FLastActivity = MonotonicNowNs();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    return Close(id);  // end of stream or error: whatever it asked dies with it
  }
  ProcessFrames(id);
}

void Server::ProcessFrames(std::uint64_t id) {
  for (;;) {
    auto it = FConnections.find(id);
    if (it == FConnections.end()) return;
    Connection& c = it->second;
    if (c.FBusy || c.FIn.size() < sizeof(FrameHeader)) return;
    FrameHeader h;
    std::memcpy(&h, c.FIn.data(), sizeof h);
    if (!HeaderValid(h)) return Close(id);
    const std::size_t total = sizeof h + h.FLength;
    if (c.FIn.size() < total) return;
    std::vector<unsigned char> frame;
    if (c.FIn.size() == total) {
      frame.swap(c.FIn);  // the usual case: the buffer holds this frame alone
    } else {
      frame.assign(c.FIn.begin(), c.FIn.begin() + static_cast<std::ptrdiff_t>(total));
      c.FIn.erase(c.FIn.begin(), c.FIn.begin() + static_cast<std::ptrdiff_t>(total));
    }
    FBuffered -= total;
    if (!HandleFrame(id, c, h, frame.data() + sizeof h)) return Close(id);
  }
}

bool Server::Write(Connection& c, const std::vector<unsigned char>& frame) {
  // Replies are small and the peer waits for them: a socket that cannot take one at once belongs
  // to a peer that does not read, which loses its connection.
  const ssize_t n = send(c.FFd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n == static_cast<ssize_t>(frame.size());
}

bool Server::Reply(Connection& c, LRESULT result, DWORD error) {
  SendReplyFixed reply{static_cast<std::int64_t>(result), error, 0};
  std::vector<unsigned char> out;
  AppendFrame(out, FrameKind::SendReply, &reply, sizeof reply);
  return Write(c, out);
}

bool Server::HandleFrame(std::uint64_t id, Connection& c, const FrameHeader& h, const unsigned char* payload) {
  switch (static_cast<FrameKind>(h.FKind)) {
    case FrameKind::Query: {
      QueryReplyFixed fixed{};
      std::string cls, title;
      {
        std::shared_lock lock(WindowTableLock());
        Window* w = LookupWindowLocked(c.FWindow);
        if (!w || w->FDestroying) return false;
        cls = w->FClass->FName.substr(0, kMaxName);
        title = w->FTitle.substr(0, kMaxName);
        fixed.FThreadId = w->FThreadId;
      }
      fixed.FHandle = reinterpret_cast<std::uintptr_t>(c.FWindow);
      fixed.FProcessId = static_cast<std::uint32_t>(getpid());
      fixed.FClassLength = static_cast<std::uint32_t>(cls.size());
      fixed.FTitleLength = static_cast<std::uint32_t>(title.size());
      std::string names = cls + title;
      std::vector<unsigned char> out;
      AppendFrame(out, FrameKind::QueryReply, &fixed, sizeof fixed, names.data(), names.size());
      return Write(c, out);
    }
    case FrameKind::Send: {
      if (h.FLength < sizeof(SendFixed)) return false;
      SendFixed fixed;
      std::memcpy(&fixed, payload, sizeof fixed);
      if (h.FLength != sizeof fixed + fixed.FCopyLength) return false;
      if (fixed.FMsg == WM_COPYDATA ? fixed.FCopyPresent > 1 || (!fixed.FCopyPresent && fixed.FCopyLength)
                                    : fixed.FCopyLength != 0)
        return false;
      if (fixed.FMsg != WM_COPYDATA) return Reply(c, 0, ERROR_ACCESS_DENIED);
      auto m = std::make_shared<SentMessage>();
      m->FHwnd = c.FWindow;
      m->FMsg = WM_COPYDATA;
      m->FWParam = 0;  // the sender's window means nothing here
      m->FData.assign(payload + sizeof fixed, payload + sizeof fixed + fixed.FCopyLength);
      m->FData.push_back(0);  // a terminator past cbData, for receivers that treat the data as text
      m->FCopy.dwData = static_cast<ULONG_PTR>(fixed.FCopyTag);
      m->FCopy.cbData = fixed.FCopyLength;
      m->FCopy.lpData = fixed.FCopyPresent ? m->FData.data() : nullptr;
      m->FLParam = reinterpret_cast<LPARAM>(&m->FCopy);
      m->FOnDone = [this, id](LRESULT result, DWORD error) { Complete(id, result, error); };
      QueueResult queued = QueueResult::Dead;
      {
        std::shared_lock lock(WindowTableLock());
        if (Window* w = LookupWindowLocked(c.FWindow); w && !w->FDestroying) queued = SendToQueue(*w->FQueue, m);
      }
      if (queued != QueueResult::Ok) {
        m->FOnDone = nullptr;
        return Reply(c, 0, ERROR_INVALID_WINDOW_HANDLE);
      }
      c.FBusy = true;
      return true;
    }
    default:
      return false;  // replies are never sent to a server
  }
}

void Server::DrainCompletions() {
  std::vector<Completion> done;
  {
    std::lock_guard lock(FLock);
    done.swap(FCompletions);
  }
  for (const Completion& d : done) {
    auto it = FConnections.find(d.FConnection);
    if (it == FConnections.end()) continue;  // the peer went away meanwhile
    it->second.FBusy = false;
    it->second.FLastActivity = MonotonicNowNs();
    if (!Reply(it->second, d.FResult, d.FError)) {
      Close(d.FConnection);
      continue;
    }
    ProcessFrames(d.FConnection);
  }
}

}  // namespace

std::uint64_t IpcPublish(HWND hwnd, const std::string& foldedClass) { return TheServer().Publish(hwnd, foldedClass); }

void IpcUnpublish(std::uint64_t id) { TheServer().Unpublish(id); }

}  // namespace qx::internal
