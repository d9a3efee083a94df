// Named objects: the naming rules within one process, and sharing, lifetime, abandonment and
// privacy across processes (a helper program is started with fork and exec).
#include "Platform/Win/RuntimeDirectory.h"
#include "Tests/Platform/Win/WinTestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace qx;
using namespace qx::win;

// Checks named kernel objects by pairing calls made here with the exit codes of a helper program
// that opens the same names in another process. Each test makes its objects first, starts a Helper
// with a command and the names, and then either waits on a shared object or reads the helper's
// exit code through Wait. Names come from UniqueName wherever the user's normal runtime directory
// is used. Tests that need a clean or hostile setting pass the helper an altered environment
// pointing at fresh directories, so this process keeps its own.
extern char** environ;

using namespace qx::test;

namespace {

// The process id keeps test runs going on at the same time apart, and the counter keeps calls
// within one run apart: in process 412 the first call with "rules" gives qxtest-412-1-rules.
std::string UniqueName(const char* what) {
  static int counter = 0;
  return "qxtest-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + what;
}

// The environment of this process with the variables named in `set` ("NAME=value") replaced or
// added and those in `unset` removed.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set, const std::vector<std::string>& unset = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    bool drop = std::find(unset.begin(), unset.end(), key) != unset.end();
    // The whole key before the equals sign is compared, so HOME=/x replaces HOME but leaves
    // HOMEPATH alone. Dropping the old entry matters because with two entries for one name a
    // lookup could find the old value.
    for (const std::string& s : set) drop |= s.substr(0, s.find('=')) == key;
    if (!drop) env.push_back(kv);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// A helper process; the destructor kills it if it still runs and always reaps it.
class Helper {
 public:
  // The default asUser is the all-ones uid, meaning the helper stays the current user. The argv
  // pointers lead into args and path, so both must live until the child has been started.
  explicit Helper(std::vector<std::string> args, uid_t asUser = static_cast<uid_t>(-1)) {
    const std::string path = std::string(HELPER_DIR) + "/NamedObjectHelper";
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (asUser == static_cast<uid_t>(-1)) {
      EXPECT_EQ(posix_spawn(&FPid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
      return;
    }
    // posix_spawn has no standard attribute for changing to a chosen user, so this branch forks
    // and sets the ids itself before the exec.
    FPid = fork();
    if (FPid == 0) {
      // The group goes first, since after setuid the process no longer has the right to change it.
      // _exit is used in the child so that exit handlers and buffered output copied from the test
      // process are not run or flushed a second time.
      if (setgid(asUser) != 0 || setuid(asUser) != 0) _exit(8);
      execve(path.c_str(), argv.data(), environ);
      _exit(9);
    }
  }
  // With its own environment.
  Helper(std::vector<std::string> args, std::vector<std::string> env) {
    const std::string path = std::string(HELPER_DIR) + "/NamedObjectHelper";
    std::vector<char*> argv{const_cast<char*>(path.c_str())}, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&FPid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  }
  ~Helper() {
    // The check for a positive pid matters: kill with -1, the value before a successful start,
    // would signal every process this user may signal.
    if (FPid > 0 && !FReaped) {
      kill(FPid, SIGKILL);
      Wait();
    }
  }
  void Kill() { kill(FPid, SIGKILL); }
  int Wait() {
    int status = 0;
    waitpid(FPid, &status, 0);
    FReaped = true;
    // Exit codes come back as 0 to 255 and death by a signal as a negative number, so a helper
    // ended by SIGKILL gives -9 and cannot be mistaken for one that exited.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t FPid = -1;
  // Once reaped, the pid may be given to an unrelated process, so the destructor must not signal
  // it again.
  bool FReaped = false;
};

class NamedObjectTest : public WinTest {};

TEST_F(NamedObjectTest, NamingRulesWithinOneProcess) {
  const std::string n = UniqueName("rules");
  // A leftover non-zero value, so that reading 0 below shows the creation itself reset the error.
  SetLastError(77);
  Handle a(CreateEvent(nullptr, TRUE, FALSE, n.c_str()));
  ASSERT_NE(a.Get(), nullptr);
  EXPECT_EQ(GetLastError(), 0u);  // fresh creation clears it

  // This asks for an auto-reset event that starts signalled, but gets the existing manual-reset,
  // unsignalled one. The time-out shows the initial state was ignored, and the two successful
  // waits after SetEvent show the reset mode was too.
  Handle b(CreateEvent(nullptr, FALSE, TRUE, n.c_str()));  // arguments ignored when it exists
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // still the manual-reset object

  struct Row {
    const char* What;
    std::function<HANDLE()> Call;
    DWORD Error;
  };
  const std::string missing = UniqueName("missing");
  const Row failures[] = {
      {"other kind, create", [&] { return CreateMutex(nullptr, FALSE, n.c_str()); }, ERROR_INVALID_HANDLE},
      {"other kind, open", [&] { return OpenSemaphore(SYNCHRONIZE, FALSE, n.c_str()); }, ERROR_INVALID_HANDLE},
      {"missing name", [&] { return OpenEvent(SYNCHRONIZE, FALSE, missing.c_str()); }, ERROR_FILE_NOT_FOUND},
      {"backslash", [&] { return CreateEvent(nullptr, TRUE, FALSE, "a\\b"); }, ERROR_PATH_NOT_FOUND},
      {"too long", [&] { return CreateEvent(nullptr, TRUE, FALSE, std::string(MAX_PATH + 1, 'x').c_str()); },
       ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Row& r : failures) {
    SetLastError(0);
    EXPECT_EQ(r.Call(), nullptr) << r.What;
    EXPECT_EQ(GetLastError(), r.Error) << r.What;
  }

  // The Global prefix is the accepted use of a backslash, unlike the one in the failure table, and
  // it leads to the same event, which is still set.
  Handle opened(OpenEvent(SYNCHRONIZE, FALSE, ("Global\\" + n).c_str()));
  EXPECT_NE(opened.Get(), nullptr);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  // A name is never a path.
  Handle odd(CreateEvent(nullptr, TRUE, TRUE, ("../" + n + "/x").c_str()));
  ASSERT_NE(odd.Get(), nullptr);
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(NamedObjectTest, NameIsFreedWithItsLastHandle) {
  const std::string n = UniqueName("life");
  HANDLE h = CreateSemaphore(nullptr, 2, 5, n.c_str());
  ASSERT_NE(h, nullptr);
  CloseHandle(h);
  EXPECT_EQ(OpenSemaphore(SYNCHRONIZE, FALSE, n.c_str()), nullptr);
  // The first semaphore had a count of 2 and this one asks for 0, so the time-out below tells a
  // new object from a surviving old one.
  Handle again(CreateSemaphore(nullptr, 0, 1, n.c_str()));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);  // a fresh object
  Handle m(CreateMutex(nullptr, TRUE, UniqueName("owner").c_str()));
  Handle m2(CreateMutex(nullptr, TRUE, nullptr));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m2));
}

TEST_F(NamedObjectTest, EventSignalsCrossProcesses) {
  const std::string n = UniqueName("event");
  Handle ev(CreateEvent(nullptr, FALSE, FALSE, n.c_str()));
  Helper setter({"event-set", n});
  EXPECT_EQ(WaitForSingleObject(ev, LongMs), WAIT_OBJECT_0);  // woken by the other process
  EXPECT_EQ(setter.Wait(), 0);

  Helper waiter({"event-wait", n, std::to_string(LongMs)});
  // Gives the helper time to block, but the result does not hang on it: an auto-reset event stays
  // set until a wait takes it, so a late helper succeeds as well.
  Sleep(50);
  SetEvent(ev);
  EXPECT_EQ(waiter.Wait(), 0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);  // the helper's wait took it
}

TEST_F(NamedObjectTest, SemaphoreCountIsShared) {
  const std::string n = UniqueName("sem");
  Handle s(CreateSemaphore(nullptr, 0, 4, n.c_str()));
  EXPECT_EQ(Helper({"sem-release", n, "3"}).Wait(), 0);
  // The count is 3 of 4, so adding 2 would make 5. The release must fail as a whole, which the
  // previous count of 3 read below confirms.
  EXPECT_EQ(Helper({"sem-release", n, "2"}).Wait(), 7);  // beyond the maximum
  LONG previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

TEST_F(NamedObjectTest, MutexOfAKilledProcessIsAbandonedToTheNextWaiter) {
  const std::string n = UniqueName("mutex");
  const std::string ready = UniqueName("ready");
  Handle readyEv(CreateEvent(nullptr, TRUE, FALSE, ready.c_str()));
  Handle m(CreateMutex(nullptr, FALSE, n.c_str()));
  Helper owner({"mutex-hold", n, ready});
  ASSERT_EQ(WaitForSingleObject(readyEv, LongMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  Handle local(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  HANDLE hs[] = {local, m};
  // The delay makes it likely that the wait below is already blocked when the owner dies, so the
  // death itself has to wake it. Nothing signals local, which leaves m at index 1 as the only way
  // out.
  TestThread killer([&] { Sleep(50); owner.Kill(); return DWORD{0}; });
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, LongMs), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(Helper({"mutex-take", n, std::to_string(LongMs)}).Wait(), 0);  // ordinary again
}

TEST_F(NamedObjectTest, MutexOwnedHereIsSeenOwnedThere) {
  const std::string n = UniqueName("mutex2");
  Handle m(CreateMutex(nullptr, TRUE, n.c_str()));
  // This thread owns the mutex for the helper's whole run, so its 50 ms wait must end without
  // ownership.
  EXPECT_EQ(Helper({"mutex-take", n, "50"}).Wait(), 4);
  Helper taker({"mutex-take", n, std::to_string(LongMs)});
  Sleep(30);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(taker.Wait(), 0);
}

TEST_F(NamedObjectTest, WaitForAllMixesNamedAndLocalObjects) {
  const std::string n = UniqueName("mixed");
  Handle sem(CreateSemaphore(nullptr, 0, 2, n.c_str()));
  Handle ev(CreateEvent(nullptr, FALSE, TRUE, nullptr));
  HANDLE hs[] = {ev, sem};
  // The failed wait for all must not consume ev. It is auto-reset and nobody sets it again, so the
  // next wait could not succeed if this one had taken it.
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 20), WAIT_TIMEOUT);
  Helper releaser({"sem-release", n, "1"});
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, LongMs), WAIT_OBJECT_0);
  EXPECT_EQ(releaser.Wait(), 0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
}

TEST_F(NamedObjectTest, ObjectLivesWhileAnyProcessHoldsIt) {
  const std::string n = UniqueName("held");
  const std::string ready = UniqueName("ready");
  Handle readyEv(CreateEvent(nullptr, TRUE, FALSE, ready.c_str()));
  // A raw handle, because the test closes it by hand while the helper still holds the event. That
  // close comes only after readyEv reports that the helper is holding it.
  HANDLE ev = CreateEvent(nullptr, TRUE, TRUE, n.c_str());
  Helper holder({"hold-event", n, ready});
  ASSERT_EQ(WaitForSingleObject(readyEv, LongMs), WAIT_OBJECT_0);
  CloseHandle(ev);
  {
    Handle again(OpenEvent(SYNCHRONIZE, FALSE, n.c_str()));
    ASSERT_NE(again.Get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);  // the same, still signalled
  }
  holder.Kill();
  // Reaping makes sure the process is gone before the name is looked up again, as kill returns
  // without waiting for the death.
  holder.Wait();
  EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, n.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedObjectTest, OtherUsersCannotOpenTheObjects) {
  const std::string n = UniqueName("private");
  Handle ev(CreateEvent(nullptr, TRUE, FALSE, n.c_str()));
  struct stat st;
  ASSERT_EQ(stat((qx::internal::UserRuntimeDirectory() + "/qx-kobj").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(Helper({"event-open", n}).Wait(), 0);
  // The skip comes after the checks any user can run, so only the start under another uid is left
  // out.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the helper as another user";
  EXPECT_EQ(Helper({"event-open", n}, 65534).Wait(), 6);
}

// A fresh directory under the suite's temporary folder, with the given mode.
std::string FreshDirectory(const std::string& what, mode_t mode = 0700) {
  // mkdtemp writes the chosen name over the XXXXXX in place, so it needs a writable,
  // zero-terminated copy of the pattern.
  std::string pattern = testing::TempDir() + "/" + what + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (!mkdtemp(name.data())) return {};
  chmod(name.data(), mode);
  return name.data();
}

// The user's later processes can use the segment a process with a restrictive umask created.
TEST_F(NamedObjectTest, ARestrictiveUmaskLeavesTheSegmentUsable) {
  const std::string runtime = FreshDirectory("runtime");
  ASSERT_FALSE(runtime.empty());
  const auto env = EnvironmentWith({"XDG_RUNTIME_DIR=" + runtime});
  // Wait returns before the second helper starts, so the two processes never overlap and the
  // second meets the file the first one left behind.
  EXPECT_EQ(Helper({"event-create", "first"}, EnvironmentWith({"XDG_RUNTIME_DIR=" + runtime, "UMASK=1"})).Wait(), 0);
  struct stat st{};
  ASSERT_EQ(stat((runtime + "/qx-kobj").c_str(), &st), 0) << "the segment lives in the private directory";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Helper({"event-create", "second"}, env).Wait(), 0);
}

// Without XDG_RUNTIME_DIR, what another user may have left at the fixed names of the shared
// places (here a temporary folder stands for /tmp; its entries are open to all, as another
// owner's would be to us) denies nothing: the user's processes meet in a directory of their own.
TEST_F(NamedObjectTest, HostileFilesInTheSharedPlacesDenyNothing) {
  const std::string home = FreshDirectory("home"), tmp = FreshDirectory("tmp", 01777);
  ASSERT_FALSE(home.empty());
  ASSERT_FALSE(tmp.empty());
  const std::string uid = std::to_string(getuid());
  for (const std::string& name : {"qx-" + uid, "qx-kobj-" + uid, "qx-" + uid + "-000000"}) {
    const std::string path = tmp + "/" + name;
    ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, with 022 giving 0755, so chmod is needed to really open
    // the directory to all.
    chmod(path.c_str(), 0777);
  }
  const auto env = EnvironmentWith({"HOME=" + home, "TMPDIR=" + tmp}, {"XDG_RUNTIME_DIR"});
  const std::string n = UniqueName("hostile");
  Helper waiter({"event-create", n, "30000"}, env);
  // The setter retries until the waiter has made the event.
  int set = 6;
  // Only exit code 6 is retried, and any other result ends the loop at once. With 10 ms between up
  // to 3000 tries, it goes on for at least 30 seconds before giving up.
  for (int i = 0; i < 3000 && set == 6; ++i) {
    set = Helper({"event-set", n}, env).Wait();
    if (set == 6) Sleep(10);
  }
  EXPECT_EQ(set, 0);
  EXPECT_EQ(waiter.Wait(), 0) << "the waiter never saw the event set";
  char target[4096] = {};
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  // readlink adds no terminating zero. The zeroed buffer and the length one short of its size keep
  // target a valid string.
  const ssize_t len = readlink((home + "/.qx-runtime-" + host).c_str(), target, sizeof target - 1);
  ASSERT_GT(len, 0) << "the link in the home directory names the place";
  // rfind with position 0 can match only at the start, so this is a prefix test: the place must
  // lie in the temporary folder and carry the uid, followed by a further suffix.
  EXPECT_EQ(std::string(target).rfind(tmp + "/qx-" + uid + "-", 0), 0u) << target;
  EXPECT_TRUE(qx::internal::IsPrivateDirectory(target));
}

TEST_F(NamedObjectTest, AFullTableFailsFastWithAClearError) {
  const std::string runtime = FreshDirectory("runtime");
  ASSERT_FALSE(runtime.empty());
  // Filling happens in a runtime directory of its own, so the exhausted table is not the one the
  // other tests and the user's processes share.
  EXPECT_EQ(Helper({"fill", "name"}, EnvironmentWith({"XDG_RUNTIME_DIR=" + runtime})).Wait(), 0);
}

}  // namespace
