// A foreign peer for the cross-process window tests: speaks the socket protocol by hand, without
// the OS layer, as a hostile process of the same user could.
//
//   RawFrameClient <socket> <msg> <wParam> <lParam>
//     connects to the window socket, sends one Send frame with the raw values (no data), and prints
//     the answer: "error <code>", "result <value>", or "closed" when the server hangs up.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: RawFrameClient <socket> <msg> <wParam> <lParam>\n");
    return 1;
  }
  const std::string path = argv[1];
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return 1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::printf("unreachable\n");
    return 2;
  }
  // Header: magic "QXW1", kind 3 (Send), reserved, payload length; then the 40-byte fixed part:
  // msg, reserved, wParam, lParam, copy tag, copy length, copy present.
  unsigned char frame[12 + 40] = {};
  const std::uint32_t magic = 0x31575851, length = 40;
  const std::uint16_t kind = 3;
  const auto msg = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
  const std::uint64_t wParam = std::strtoull(argv[3], nullptr, 0), lParam = std::strtoull(argv[4], nullptr, 0);
  std::memcpy(frame, &magic, 4);
  std::memcpy(frame + 4, &kind, 2);
  std::memcpy(frame + 8, &length, 4);
  std::memcpy(frame + 12, &msg, 4);
  std::memcpy(frame + 20, &wParam, 8);
  std::memcpy(frame + 28, &lParam, 8);
  if (send(fd, frame, sizeof frame, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof frame)) {
    std::printf("closed\n");
    return 0;
  }
  unsigned char reply[12 + 16] = {};
  std::size_t got = 0;
  while (got < sizeof reply) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) break;
    const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof reply) {
    std::printf("closed\n");
    return 0;
  }
  std::int64_t result;
  std::uint32_t error;
  std::memcpy(&result, reply + 12, 8);
  std::memcpy(&error, reply + 20, 4);
  if (error) std::printf("error %u\n", error);
  else std::printf("result %lld\n", static_cast<long long>(result));
  return 0;
}
