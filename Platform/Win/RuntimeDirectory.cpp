#include "Platform/Win/RuntimeDirectory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace qx::internal {
namespace {

void Tell(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

std::string Reason(int err) { return std::strerror(err); }

// The user's home directory, if only the user can create files in it.
std::string PrivateHome(std::string* why) {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir && pw.pw_dir[0] == '/')
      home = pw.pw_dir;
  }
  if (home.empty()) {
    Tell(why, "XDG_RUNTIME_DIR is unset and there is no home directory");
    return {};
  }
  struct stat st{};
  if (stat(home.c_str(), &st) != 0) {
    Tell(why, "XDG_RUNTIME_DIR is unset and the home directory " + home + " cannot be used: " + Reason(errno));
    return {};
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 022) != 0) {
    Tell(why, "XDG_RUNTIME_DIR is unset and the home directory " + home + " is not the user's alone");
    return {};
  }
  return home;
}

// The directory the link names, if it is safe to use.
std::string Follow(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  target[n] = 0;
  std::string dir(target, static_cast<std::size_t>(n));
  return dir[0] == '/' && IsPrivateDirectory(dir) ? dir : std::string();
}

// The fallback: the directory behind $HOME/.qx-runtime-<host>, made fresh when there is none.
std::string LinkedDirectory(std::string* why) {
  const std::string home = PrivateHome(why);
  if (home.empty()) return {};
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "localhost");
  for (char* p = host; *p; ++p)
    if (*p == '/') *p = '_';
  const std::string link = home + "/.qx-runtime-" + host;
  if (std::string dir = Follow(link); !dir.empty()) return dir;

  // Processes starting at once must agree on one directory: choose under a lock.
  const int lock = open((link + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock >= 0) flock(lock, LOCK_EX);
  struct Unlock {
    int Fd;
    ~Unlock() {
      if (Fd >= 0) close(Fd);  // releases the lock
    }
  } unlock{lock};
  if (std::string dir = Follow(link); !dir.empty()) return dir;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp")) + "/qx-" +
                        std::to_string(getuid()) + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  // mkdtemp picks a name nobody could have prepared and fails rather than use an existing one.
  if (!mkdtemp(name.data())) {
    Tell(why, "cannot create a private directory like " + pattern + ": " + Reason(errno));
    return {};
  }
  const std::string dir = name.data();
  chmod(dir.c_str(), 0700);  // mkdtemp's mode is cut by the umask
  const std::string fresh = link + ".new-" + std::to_string(getpid());
  unlink(fresh.c_str());
  if (symlink(dir.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link.c_str()) != 0) {
    const int err = errno;
    unlink(fresh.c_str());
    rmdir(dir.c_str());
    Tell(why, "cannot make the link " + link + ": " + Reason(err));
    return {};
  }
  return dir;
}

}  // namespace

bool IsPrivateDirectory(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::string UserRuntimeDirectory(std::string* why) {
  static std::mutex lock;
  static std::string* cachedFor = new std::string;  // the XDG_RUNTIME_DIR the answer was found for
  static std::string* cached = new std::string;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string key = runtime ? runtime : "";
  std::lock_guard guard(lock);
  if (!cached->empty() && *cachedFor == key && IsPrivateDirectory(*cached)) return *cached;
  std::string dir;
  if (key.size() > 1 && key[0] == '/' && IsPrivateDirectory(key)) dir = key;
  else dir = LinkedDirectory(why);
  *cached = dir;
  *cachedFor = key;
  return dir;
}

std::string UserRuntimeSubdirectory(const char* name, std::string* why) {
  const std::string base = UserRuntimeDirectory(why);
  if (base.empty()) return {};
  const std::string dir = base + "/" + name;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    Tell(why, "cannot create " + dir + ": " + Reason(errno));
    return {};
  }
  // Only the user can create in the base, so a directory of the user here is ours: give it its
  // mode back if a umask took part of it.
  struct stat st{};
  if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0777) != 0700)
    chmod(dir.c_str(), 0700);
  if (!IsPrivateDirectory(dir)) {
    Tell(why, dir + " is not a directory of the user's alone");
    return {};
  }
  return dir;
}

}  // namespace qx::internal
