// A second process for the named-object suites. Usage: NamedObjectHelper <command> <args...>
//   event-set NAME            open the event and set it
//   event-wait NAME MS        open the event and wait for it
//   event-open NAME           only open the event
//   sem-release NAME N        open the semaphore and release N units
//   mutex-hold NAME READY     take the mutex, set the event READY, then sleep until killed
//   mutex-take NAME MS        take the mutex and release it
//   hold-event NAME READY     open the event, set READY, then sleep until killed
//   event-create NAME [MS]    create the event (umask 0277 first if UMASK is set in the
//                             environment), then wait for it MS ms if given
//   fill PREFIX               create events PREFIX-<i> until the table is full; 0 when that
//                             happens at exactly MAX_NAMED_OBJECTS names with ERROR_NOT_ENOUGH_QUOTA,
//                             further creates fail fast, and a freed name makes room for one
// Exit codes: 0 done or signalled, 3 abandoned, 4 timed out, 5 wait failed, 6 open failed,
// 7 operation failed, 9 bad usage; fill: 10 wrong count, 11 wrong error, 12 slow, 13 no room.
#include "Platform/WinApi.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

int WaitCode(DWORD r) {
  if (r == WAIT_OBJECT_0) return 0;
  if (r == WAIT_ABANDONED_0) return 3;
  if (r == WAIT_TIMEOUT) return 4;
  return 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 9;
  const char* cmd = argv[1];
  const char* name = argv[2];
  auto arg = [&](int i) { return i < argc ? argv[i] : ""; };
  if (std::strcmp(cmd, "event-set") == 0) {
    HANDLE h = OpenEvent(EVENT_ALL_ACCESS, FALSE, name);
    if (h == nullptr) return 6;
    return SetEvent(h) ? 0 : 7;
  }
  if (std::strcmp(cmd, "event-wait") == 0) {
    HANDLE h = OpenEvent(SYNCHRONIZE, FALSE, name);
    if (h == nullptr) return 6;
    return WaitCode(WaitForSingleObject(h, static_cast<DWORD>(std::atol(arg(3)))));
  }
  if (std::strcmp(cmd, "event-open") == 0) return OpenEvent(SYNCHRONIZE, FALSE, name) != nullptr ? 0 : 6;
  if (std::strcmp(cmd, "sem-release") == 0) {
    HANDLE h = OpenSemaphore(SEMAPHORE_ALL_ACCESS, FALSE, name);
    if (h == nullptr) return 6;
    return ReleaseSemaphore(h, std::atol(arg(3)), nullptr) ? 0 : 7;
  }
  if (std::strcmp(cmd, "mutex-hold") == 0 || std::strcmp(cmd, "hold-event") == 0) {
    const bool mutex = cmd[0] == 'm';
    HANDLE h = mutex ? CreateMutex(nullptr, FALSE, name) : OpenEvent(SYNCHRONIZE, FALSE, name);
    HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, arg(3));
    if (h == nullptr || ready == nullptr) return 6;
    if (mutex && WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return 5;
    SetEvent(ready);
    Sleep(INFINITE);
  }
  if (std::strcmp(cmd, "event-create") == 0) {
    if (std::getenv("UMASK")) umask(0277);
    HANDLE h = CreateEvent(nullptr, TRUE, FALSE, name);
    if (h == nullptr) return 6;
    return argc > 3 ? WaitCode(WaitForSingleObject(h, static_cast<DWORD>(std::atol(arg(3))))) : 0;
  }
  if (std::strcmp(cmd, "fill") == 0) {
    std::vector<HANDLE> held;
    for (;;) {
      HANDLE h = CreateEvent(nullptr, TRUE, FALSE, (std::string(name) + "-" + std::to_string(held.size())).c_str());
      if (h == nullptr) break;
      held.push_back(h);
    }
    if (held.size() != MAX_NAMED_OBJECTS) return 10;
    if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) return 11;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
      if (CreateEvent(nullptr, TRUE, FALSE, (std::string(name) + "-more-" + std::to_string(i)).c_str())) return 10;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) return 12;
    CloseHandle(held.back());
    return CreateEvent(nullptr, TRUE, FALSE, (std::string(name) + "-again").c_str()) ? 0 : 13;
  }
  if (std::strcmp(cmd, "mutex-take") == 0) {
    HANDLE h = OpenMutex(SYNCHRONIZE, FALSE, name);
    if (h == nullptr) return 6;
    const int code = WaitCode(WaitForSingleObject(h, static_cast<DWORD>(std::atol(arg(3)))));
    if (code == 0 || code == 3) ReleaseMutex(h);
    return code;
  }
  return 9;
}
