// A child process for cross-process tests: started with its standard output and error on pipes,
// read line by line with a deadline, ended and reaped by the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace qx::test {

class TChildProcess {
 public:
  // env: the child's whole environment ("NAME=value" each); nullptr: this process's.
  explicit TChildProcess(std::vector<std::string> argv, std::vector<std::string>* env = nullptr) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
      for (auto& e : *env) envp.push_back(e.data());
      envp.push_back(nullptr);
    }
    if (posix_spawn(&FPid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    FOut = out[0];
    FErr = err[0];
  }
  ~TChildProcess() {
    if (FPid > 0 && !FReaped) {
      kill(FPid, SIGKILL);
      Wait();
    }
    if (FOut >= 0) close(FOut);
    if (FErr >= 0) close(FErr);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }

  // The next line of standard output (or error), without its newline; false at the end of the
  // stream or when the deadline passes.
  bool ReadLine(std::string& line, bool fromStderr = false, int timeoutSec = 30) {
    std::string& buffer = fromStderr ? FErrBuf : FOutBuf;
    const int fd = fromStderr ? FErr : FOut;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    for (;;) {
      if (auto nl = buffer.find('\n'); nl != std::string::npos) {
        line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Everything left on standard output, up to its end.
  std::string ReadAllOutput() {
    std::string all = FOutBuf;
    FOutBuf.clear();
    char chunk[4096];
    ssize_t n;
    while ((n = read(FOut, chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<std::size_t>(n));
    return all;
  }

  void Signal(int sig) { kill(FPid, sig); }

  // Reaps the child; its exit status, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FReaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t FPid = -1;
  bool FReaped = false;
  int FOut = -1, FErr = -1;
  std::string FOutBuf, FErrBuf;
};

}  // namespace qx::test
