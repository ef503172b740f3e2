#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/wincmd/wincmd.h"

extern char** environ;

namespace zelk::wincmd {
namespace {

int code_for_errno(int err, const std::string& file) {
  switch (err) {
    case ENOENT: {
      // A missing folder on the way is "path not found", as Windows tells it.
      const auto parent = std::filesystem::path(file).parent_path();
      std::error_code ec;
      if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) return se_err_pnf;
      return se_err_fnf;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return se_err_pnf;
    case EACCES:
    case EPERM:
    case EISDIR:
      return se_err_accessdenied;
    case ENOMEM:
    case EAGAIN:
    case E2BIG:
      return se_err_oom;
    case ETXTBSY:
      return se_err_share;
    default:
      // ENOEXEC and the rest: the system does not know how to start it.
      return se_err_noassoc;
  }
}

}  // namespace

int shell_execute_open(const std::string& file, std::string_view parameters) {
  if (file.empty()) return se_err_fnf;
  std::vector<std::string> args = split_command_line(parameters);
  args.insert(args.begin(), file);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return se_err_oom;
  // A session of its own: the installer outlives us and is not hit by signals
  // sent to our process group or terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, file.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return code_for_errno(rc, file);

  // Nobody waits for the installer; a reaper keeps it from lingering as a
  // zombie should this process go on running.
  try {
    std::thread([pid] {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a thread the child is reaped when this process ends.
  }
  return shell_execute_started;
}

}  // namespace zelk::wincmd
