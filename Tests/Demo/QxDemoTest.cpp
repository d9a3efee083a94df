// qxdemo as its users run it: a short plain run shows every feature in the order the demo makes
// it happen and exits 0; SIGINT ends a long run cleanly; bad options and bad forms exit 2 and 1
// with the reason on stderr.
#include <gtest/gtest.h>

#include <cstdio>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

// Runs the real executable as a child process and judges it by its exit status and the text on its
// two streams. RunDemo spawns the child, gathers the output into a TRun and hands the stdout text
// so far to an optional callback, through which a test can signal the child in mid-run. The tests
// then search that text by position, so the order of events is checked as the order of first
// appearance. The bad-input test writes its forms to temporary files first and passes their paths
// on the command line.
extern char** environ;

namespace {

// Status stays -1 when the child could not be started, a value no test expects, so such a run
// fails the status checks.
struct TRun {
  int Status = -1;  // exit status, or 128 + signal
  std::string Out, Err;
};

// A file that cannot be opened gives an empty string, so callers check the content before relying
// on it.
std::string ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The temporary stream is flushed and closed at the end of its statement, so the file is complete
// before the path is returned. A failed open is silent and the path is still returned.
std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + "qxdemo-" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Runs qxdemo with args, collecting both streams. onOut sees stdout as it grows and may act on
// the running child (its pid); the run is killed after timeoutMs.
TRun RunDemo(const std::vector<std::string>& args,
         const std::function<void(const std::string&, pid_t)>& onOut = {}, int timeoutMs = 60000) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  std::vector<std::string> all{QXDEMO_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside all, which must neither grow nor go away before the
  // spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, QXDEMO_PATH, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write ends: while it held them, read would never report end of file
  // and the loop would run until the deadline.
  close(out[1]);
  close(err[1]);
  TRun r;
  if (rc != 0) return r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Both pipes are drained together, since a child blocked on a full stderr pipe would never
  // finish its stdout.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "qxdemo did not end in time";
      break;
    }
    // The 200 ms limit brings a silent child back to the deadline check; an interrupted poll just
    // tries again.
    if (poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed stream has fd -1, which poll skips. POLLHUP counts too, because a pipe whose
      // writer is gone may report it without POLLIN; the read then returns 0 and closes the
      // stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? r.Out : r.Err).append(buf, std::size_t(n));
      // The callback gets all of stdout so far, not just the new piece, so a phrase split between
      // two reads is still found. It also sees old text again on each call.
      if (i == 0 && onOut) onOut(r.Out, pid);
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 2 gives 2; a child killed at the deadline by SIGKILL (9) gives 128 + 9 = 137.
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::size_t Find(const std::string& text, const std::string& part) { return text.find(part); }

// Each line names one feature; Before, when set, must come earlier in the output.
TEST(QxDemo, ShortRunShowsEveryFeatureAndExitsZero) {
  const TRun r = RunDemo({"--seconds", "3", "--plain"});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out.find('\x1b'), std::string::npos) << "plain output draws nothing in place";
  struct TRow {
    const char* Shows;
    const char* Before;
  };
  const TRow rows[] = {
      {"form loaded: 15 components, OnCreate ran; category Crunch shares a pool of Fanout 4 among 4 actions", nullptr},
      {"crew 3 waits at the gate", nullptr},
      {"progress: Primes", nullptr},
      {"result: PrimesA counted 22044 primes in block 0 [0, 250000)", nullptr},
      {".OnException saw EDemoBlockFailed: block 5 failed halfway (on purpose); passed on", nullptr},
      {"Works.OnException handled EDemoBlockFailed", ".OnException saw EDemoBlockFailed"},
      {"exception display (qxdemo): EDemoAuditFailed: the audit found an unbalanced ledger entry", "Audit started"},
      {"gate StartGate opened with 3 crew waiting", "crew 3 waits at the gate"},
      {"crew 1 passed the gate", "gate StartGate opened"},
      {"crew 3 borrowed printer-", "crew 3 passed the gate"},
      {"crew 3 returned printer-", "crew 3 borrowed printer-"},
      {"Heartbeat.OnTrigger vetoed start 3", "Heartbeat run 2"},
      {"Clock.OnTimer tick 1 on the main thread, inside a library wait", nullptr},
      {"all 24 blocks counted: 412849 primes below 6000000", nullptr},
      {"stopped: every worker has ended", "all 24 blocks counted"},
      {"ledger under the mutex: 412849", "Summary"},
      {"every feature showed itself", "Summary"},
      {"shut down cleanly", "every feature showed itself"},
  };
  for (const TRow& row : rows) {
    const std::size_t at = Find(r.Out, row.Shows);
    EXPECT_NE(at, std::string::npos) << "missing: " << row.Shows << "\n" << r.Out;
    if (row.Before && at != std::string::npos) {
      // A missing Before fails here as well: Find then returns npos, the largest size_t, which is
      // not less than at.
      EXPECT_LT(Find(r.Out, row.Before), at) << row.Shows;
    }
  }
  EXPECT_EQ(Find(r.Out, "WRONG"), std::string::npos) << "OnTimer off the main thread";

  // The summary's counts agree with what the run showed: every drawn notification was sent, and
  // both exceptions (the handled block failure, the audit left for the display) are counted.
  int sent = -1, drawn = -1;
  const std::size_t progress = Find(r.Out, "  progress: ");
  // This has to stop the test, as npos must not be used as an offset into the text below.
  ASSERT_NE(progress, std::string::npos) << r.Out;
  ASSERT_EQ(std::sscanf(r.Out.c_str() + progress, "  progress: %d notifications sent with qsDispose, %d drawn", &sent, &drawn), 2)
      << r.Out.substr(progress, 120);
  EXPECT_GT(drawn, 0);
  EXPECT_LE(drawn, sent);
  EXPECT_NE(Find(r.Out, "OnException chain: 2 exceptions reached Works.OnException, 1 handled there; "
                        "exception display: 1 exception shown"),
            std::string::npos)
      << r.Out;
}

TEST(QxDemo, SigIntShutsDownCleanly) {
  bool sent = false;
  // The 120 seconds asked for exceed RunDemo's 60-second limit, so a child that ignored SIGINT
  // would be killed and reported as 137 instead of passing by running to its end.
  const TRun r = RunDemo({"--seconds", "120", "--plain"}, [&](const std::string& out, pid_t pid) {
    // The phrase stays in the accumulated text, so the flag keeps later calls from sending a
    // second SIGINT.
    if (!sent && out.find("crew 3 waits at the gate") != std::string::npos) {
      sent = true;
      kill(pid, SIGINT);
    }
  });
  ASSERT_TRUE(sent) << r.Out << r.Err;
  EXPECT_EQ(r.Status, 0) << r.Err;
  const std::size_t interrupted = Find(r.Out, "interrupted (SIGINT): shutting down");
  ASSERT_NE(interrupted, std::string::npos) << r.Out;
  EXPECT_LT(interrupted, Find(r.Out, "stopped: every worker has ended"));
  EXPECT_NE(Find(r.Out, "Summary"), std::string::npos);
  EXPECT_NE(Find(r.Out, "shut down cleanly"), std::string::npos) << r.Out;
}

TEST(QxDemo, BadInputExitsWithUsageOrTheStreamingError) {
  const std::string form = ReadWhole(QXDEMO_FORM);
  // Also catches an unreadable form, and guards the replace below, which would throw on a position
  // of npos.
  ASSERT_NE(form.find("object Ledger: TQxMutex"), std::string::npos);
  std::string noLedger = form;
  // The 14 characters are exactly "object Ledger:", so only the component's name changes and its
  // class stays.
  noLedger.replace(noLedger.find("object Ledger:"), 14, "object Ledger2:");
  struct TRow {
    std::vector<std::string> Args;
    int Status;
    std::string Err;
  };
  // The files are written while this table is built, before the first run. The path under
  // "missing/" lies in a directory that is not created, so no file appears and the open fails. The
  // value of twenty nines exceeds even an unsigned 64-bit integer.
  const TRow rows[] = {
      {{"--bogus"}, 2, "unknown option '--bogus'"},
      {{"--seconds"}, 2, "--seconds needs a value"},
      {{"--seconds", "0"}, 2, "bad --seconds value '0'"},
      {{"--seconds", "3x"}, 2, "bad --seconds value '3x'"},
      {{"--seconds", "99999999999999999999"}, 2, "bad --seconds value"},
      {{"--form", WriteTemp("missing/none.txt", "")}, 1, "EFOpenError: Cannot open file"},
      {{"--form", WriteTemp("cut.txt", form.substr(0, form.find("  object Timetable")))}, 1,
       "EParserError: "},
      {{"--form", WriteTemp("junk.txt", "object DemoModule: TDemoModule\n  Width = = 3\nend\n")}, 1,
       "on line 2"},
      {{"--form", WriteTemp("alien.txt", "object DemoModule: TDemoModule\n  object X: TNoSuchThing\n  end\nend\n")},
       1, "EClassNotFound: Class TNoSuchThing not found"},
      {{"--form", WriteTemp("noledger.txt", noLedger)}, 1,
       "EComponentError: The form has no component Ledger of class TQxMutex"},
  };
  for (const TRow& row : rows) {
    const TRun r = RunDemo(row.Args);
    EXPECT_EQ(r.Status, row.Status) << row.Args[0] << " " << r.Err;
    EXPECT_NE(r.Err.find(row.Err), std::string::npos) << "stderr: " << r.Err;
    if (row.Status == 2) {
      EXPECT_NE(r.Err.find("usage: qxdemo"), std::string::npos) << r.Err;
    }
    EXPECT_EQ(r.Out, "") << "nothing runs on bad input";
  }
  // The cut form names where it ends.
  const TRun cut = RunDemo({"--form", testing::TempDir() + "qxdemo-cut.txt"});
  EXPECT_NE(cut.Err.find(" on line "), std::string::npos) << cut.Err;
}

}  // namespace
