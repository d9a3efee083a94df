// The client side of windows reachable from other processes: FindWindow across processes and
// SendMessage to a window found that way.
//
// Design. FindWindow lists the user's socket directory for sockets of the class's hash (any socket
// for a NULL class), skips this process's own, connects, checks that the peer runs as the same
// user, and asks it who it is (the hash only narrows the search; class and title are compared on
// the answer). A socket nobody listens on (ECONNREFUSED) belongs to a process that died without
// cleaning up and is removed. A send connects (or reuses the one connection kept per window),
// writes the message with a copy of WM_COPYDATA's data, and waits for the reply with poll, bounded
// by the caller's timeout. While it waits it also watches an eventfd that its own queue signals for
// every message sent to the calling thread, and handles those, as a blocked SendMessage does. A
// connection that timed out or broke is closed, never reused: a late reply must not answer the next
// call.
//
// Where it differs from the original. A window of another process stays reachable only while its
// process is; once a call finds it gone, its HWND here is dead for good (IsWindow FALSE).
#include "Platform/Win/Futex.h"
#include "Platform/Win/IpcFrames.h"
#include "Platform/Win/IpcWindows.h"
#include "Platform/Win/MessageQueue.h"
#include "Platform/Win/Threads.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

using namespace qx::win;

namespace qx::internal {

namespace {

constexpr DWORD kFindTimeoutMs = 2000;

// Remaining ms to a deadline for poll: -1 without one, 0 once passed.
int RemainingMs(std::int64_t deadline) {
  if (deadline == NoDeadline) return -1;
  const std::int64_t left = deadline - MonotonicNowNs();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>((left + 999'999) / 1'000'000, 1 << 30));
}

enum class IoResult { Ok, Broken, TimedOut };

// Connects to a window socket. Refused: nobody listens (the process died).
IoResult Connect(const std::string& path, std::int64_t deadline, int& fdOut, bool& refused) {
  refused = false;
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return IoResult::Broken;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return IoResult::Broken;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (PeerUid(fd) != static_cast<long>(getuid())) {
        close(fd);
        return IoResult::Broken;
      }
      fdOut = fd;
      return IoResult::Ok;
    }
    const int err = errno;
    close(fd);
    if (err == ECONNREFUSED) refused = true;
    if (err != EAGAIN) return IoResult::Broken;
    // The listener's backlog is full: its process is not keeping up. Try again until the deadline.
    if (RemainingMs(deadline) == 0) return IoResult::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

IoResult WriteAll(int fd, const std::vector<unsigned char>& data, std::int64_t deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return IoResult::Broken;
    pollfd p{fd, POLLOUT, 0};
    const int r = poll(&p, 1, RemainingMs(deadline));
    if (r == 0) return IoResult::TimedOut;
    if (r < 0 && errno != EINTR) return IoResult::Broken;
  }
  return IoResult::Ok;
}

// Reads one frame of the expected kind. While waiting, handles messages sent to the calling thread
// when sendFd (its queue's eventfd) is given.
IoResult ReadFrame(int fd, FrameKind expected, std::vector<unsigned char>& payload, std::int64_t deadline,
                   MessageQueue* self, int sendFd) {
  std::vector<unsigned char> in;
  for (;;) {
    if (in.size() >= sizeof(FrameHeader)) {
      FrameHeader h;
      std::memcpy(&h, in.data(), sizeof h);
      if (!HeaderValid(h) || static_cast<FrameKind>(h.FKind) != expected) return IoResult::Broken;
      if (in.size() == sizeof h + h.FLength) {
        payload.assign(in.begin() + sizeof h, in.end());
        return IoResult::Ok;
      }
    }
    if (self && self->FHasSent.load(std::memory_order_relaxed)) HandleSentMessages(*self);
    pollfd p[2] = {{fd, POLLIN, 0}, {sendFd, POLLIN, 0}};
    const int r = poll(p, sendFd >= 0 ? 2 : 1, RemainingMs(deadline));
    if (r == 0) return IoResult::TimedOut;
    if (r < 0) {
      if (errno == EINTR) continue;
      return IoResult::Broken;
    }
    if (sendFd >= 0 && (p[1].revents & POLLIN)) {
      std::uint64_t v;
      [[maybe_unused]] ssize_t n = read(sendFd, &v, sizeof v);
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // Read no further than the frame: the header tells how much that is.
    std::size_t want = sizeof(FrameHeader);
    if (in.size() >= sizeof(FrameHeader)) {
      FrameHeader h;
      std::memcpy(&h, in.data(), sizeof h);
      want = sizeof h + h.FLength;
    }
    unsigned char buf[4096];
    const std::size_t chunk = std::min(sizeof buf, want - in.size());
    const ssize_t n = recv(fd, buf, chunk, MSG_DONTWAIT);
    if (n > 0) {
      in.insert(in.end(), buf, buf + n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return IoResult::Broken;  // the other process closed the connection or died
  }
}

// Asks the window behind a connected socket who it is.
std::shared_ptr<RemoteWindow> Query(int fd, const std::string& path) {
  std::vector<unsigned char> out, payload;
  AppendFrame(out, FrameKind::Query, nullptr, 0);
  const std::int64_t deadline = MonotonicNowNs() + std::int64_t{kFindTimeoutMs} * 1'000'000;
  if (WriteAll(fd, out, deadline) != IoResult::Ok) return nullptr;
  if (ReadFrame(fd, FrameKind::QueryReply, payload, deadline, nullptr, -1) != IoResult::Ok) return nullptr;
  QueryReplyFixed fixed;
  if (payload.size() < sizeof fixed) return nullptr;
  std::memcpy(&fixed, payload.data(), sizeof fixed);
  if (fixed.FClassLength > kMaxName || fixed.FTitleLength > kMaxName ||
      payload.size() != sizeof fixed + fixed.FClassLength + fixed.FTitleLength)
    return nullptr;
  auto w = std::make_shared<RemoteWindow>();
  const char* names = reinterpret_cast<const char*>(payload.data() + sizeof fixed);
  w->FPath = path;
  w->FClass.assign(names, fixed.FClassLength);
  w->FTitle.assign(names + fixed.FClassLength, fixed.FTitleLength);
  w->FRemoteHandle = fixed.FHandle;
  w->FProcessId = fixed.FProcessId;
  w->FThreadId = fixed.FThreadId;
  return w;
}

// The calling thread's eventfd for sent messages, made on first use.
int SendFd(MessageQueue& q) {
  std::lock_guard lock(q.FLock);
  if (q.FSendFd < 0) q.FSendFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return q.FSendFd;
}

}  // namespace

RemoteWindow::~RemoteWindow() {
  if (FIdleFd >= 0) close(FIdleFd);
}

HWND IpcFindWindow(const std::string& foldedClass, const char* title) {
  const std::string dir = IpcDirectory();
  if (dir.empty()) return nullptr;
  DIR* d = opendir(dir.c_str());
  if (!d) return nullptr;
  const std::string prefix = foldedClass.empty() ? "w" : IpcClassPrefix(foldedClass);
  std::string self(1, '-');
  self += std::to_string(getpid());
  self += '-';
  const std::string wantTitle = FoldCase(title);
  std::vector<std::string> candidates;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.find(self) != std::string::npos) continue;  // our own windows were searched already
    candidates.push_back(std::move(name));
  }
  closedir(d);
  for (const std::string& name : candidates) {
    const std::string path = dir + "/" + name;
    int fd = -1;
    bool refused = false;
    const std::int64_t deadline = MonotonicNowNs() + std::int64_t{kFindTimeoutMs} * 1'000'000;
    if (Connect(path, deadline, fd, refused) != IoResult::Ok) {
      if (refused) unlink(path.c_str());
      continue;
    }
    std::shared_ptr<RemoteWindow> w = Query(fd, path);
    if (!w || (!foldedClass.empty() && FoldCase(w->FClass.c_str()) != foldedClass) ||
        (title && FoldCase(w->FTitle.c_str()) != wantTitle)) {
      close(fd);
      continue;
    }
    w->FIdleFd = fd;
    if (HWND h = AddRemoteWindow(std::move(w), path)) return h;
  }
  return nullptr;
}

DWORD IpcSend(RemoteWindow& target, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs,
              LRESULT* result) {
  if (target.FGone.load()) return ERROR_INVALID_WINDOW_HANDLE;
  (void)wParam;  // a window of this process would mean nothing there: it arrives as 0
  if (msg != WM_COPYDATA) return ERROR_ACCESS_DENIED;  // the receiver would refuse it anyway
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (!cds || cds->cbData > kMaxCopyData || (cds->cbData && !cds->lpData)) return ERROR_INVALID_PARAMETER;
  SendFixed fixed{};
  fixed.FMsg = msg;
  fixed.FCopyTag = cds->dwData;
  fixed.FCopyLength = cds->cbData;
  fixed.FCopyPresent = cds->lpData ? 1 : 0;
  const void* data = cds->lpData;
  std::vector<unsigned char> out;
  AppendFrame(out, FrameKind::Send, &fixed, sizeof fixed, data, fixed.FCopyLength);

  const std::int64_t deadline =
      timeoutMs == INFINITE ? NoDeadline : MonotonicNowNs() + std::int64_t{timeoutMs} * 1'000'000;
  int fd = -1;
  {
    std::lock_guard lock(target.FLock);
    std::swap(fd, target.FIdleFd);
  }
  // The server closes connections kept unused past its idle bound (or to make room for others),
  // and never sends unasked: a kept connection with anything to read is one it closed.
  if (fd >= 0) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) != 0) {
      close(fd);
      fd = -1;
    }
  }
  MessageQueue* self = (flags & SMTO_BLOCK) ? nullptr : &CurrentQueue();
  const int sendFd = self ? SendFd(*self) : -1;
  std::vector<unsigned char> payload;
  for (bool kept = fd >= 0;; kept = false) {
    if (fd < 0) {
      bool refused = false;
      const IoResult c = Connect(target.FPath, deadline, fd, refused);
      if (c == IoResult::TimedOut) return ERROR_TIMEOUT;
      if (c != IoResult::Ok) {
        target.FGone.store(true);
        if (refused) unlink(target.FPath.c_str());
        return ERROR_INVALID_WINDOW_HANDLE;
      }
    }
    IoResult r = WriteAll(fd, out, deadline);
    if (r == IoResult::Ok) r = ReadFrame(fd, FrameKind::SendReply, payload, deadline, self, sendFd);
    if (r == IoResult::Ok && payload.size() != sizeof(SendReplyFixed)) r = IoResult::Broken;
    if (r == IoResult::Ok) break;
    close(fd);
    fd = -1;
    if (r == IoResult::TimedOut) return ERROR_TIMEOUT;
    // A kept connection the server closed just now, before it read the request (it closes none
    // that holds one): the request did not arrive, so it goes again on a fresh connection once.
    // If the process is gone, connecting says so.
    if (kept) continue;
    target.FGone.store(true);
    return ERROR_INVALID_WINDOW_HANDLE;
  }
  {
    std::lock_guard lock(target.FLock);
    if (target.FIdleFd < 0) std::swap(fd, target.FIdleFd);
  }
  if (fd >= 0) close(fd);
  SendReplyFixed reply;
  std::memcpy(&reply, payload.data(), sizeof reply);
  if (reply.FError) {
    if (reply.FError == ERROR_INVALID_WINDOW_HANDLE) target.FGone.store(true);
    return reply.FError;
  }
  *result = static_cast<LRESULT>(reply.FResult);
  return 0;
}

}  // namespace qx::internal
