// Test servers in child processes. A Python one is started for one test on a
// free port of 127.0.0.1; its script prints "PORT <n>" on its first line once
// it listens.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zelk::test {

// A child process whose standard output the test reads, killed with the test.
class ChildProcess {
 public:
  // `args` starts with the program, looked up on PATH. A quiet child's
  // standard error goes to /dev/null.
  ChildProcess(std::vector<std::string> args, bool quiet) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close_output();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's standard output; null when it could not be started.
  FILE* output() const { return out_; }
  void close_output() {
    if (out_) fclose(out_);
    out_ = nullptr;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

class PythonServer {
 public:
  // `interpreter` is looked up on PATH unless it is a path.
  PythonServer(std::string script, std::vector<std::string> args, std::string scheme = "http",
               bool quiet = false, std::string interpreter = "python3")
      : scheme_(std::move(scheme)),
        child_(command(std::move(interpreter), std::move(script), std::move(args)), quiet) {
    char line[64] = {};
    if (child_.output() && fgets(line, sizeof line, child_.output())) std::sscanf(line, "PORT %d", &port_);
    child_.close_output();
  }

  bool ready() const { return port_ > 0; }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static std::vector<std::string> command(std::string interpreter, std::string script,
                                          std::vector<std::string> args) {
    std::vector<std::string> all = {std::move(interpreter), std::move(script)};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  std::string scheme_;
  ChildProcess child_;
  int port_ = 0;
};

}  // namespace zelk::test
