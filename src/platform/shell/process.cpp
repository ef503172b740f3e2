/*
 * Process-level helpers built directly on POSIX calls and /proc rather than on stdio or main's
 * arguments.
 */
#include "platform/shell/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zelk::shell {

void print_stderr(std::string_view text) noexcept {
  std::string line;
  // Allocation may throw inside a noexcept function, so a failure drops the message rather than
  // terminating.
  try {
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
  } catch (...) {
    return;
  }
  // Flushes buffered stdio output first so that it comes out before this line.
  std::fflush(stderr);
  const char* p = line.data();
  std::size_t left = line.size();
  // Retries partial writes and interruptions; any other error silently drops the rest.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void exit_process(int code) noexcept {
  // _exit skips stdio flushing, so every open output stream is flushed here.
  std::fflush(nullptr);
  ::_exit(code);
}

std::vector<std::string> program_arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // A file that cannot be read gives an empty string and so no arguments.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // The trailing NUL ends the loop without adding an empty argument: "a\0b\0" gives "a" and "b".
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

Expected<std::string> current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return fail(std::string(std::strerror(errno)));
    // Grows 256, 512, 1024 and so on until the path fits.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zelk::shell
