#include "platform/shell/download_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelk::shell {

namespace {

// Far beyond what a Downloads folder holds of one name; it only bounds the search.
constexpr unsigned max_number = 9999;

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::string numbered_file_name(std::string_view name, unsigned number) {
  if (number == 0) return std::string(name);
  const std::string mark = " (" + std::to_string(number) + ")";
  auto dot = name.rfind('.');
  // A leading dot starts a hidden file's name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + mark;
  // Compressed archives keep their two-part extension whole, as browsers do.
  if (dot >= 5 && ascii_lower(name.substr(dot - 4, 4)) == ".tar") dot -= 4;
  return std::string(name.substr(0, dot)) + mark + std::string(name.substr(dot));
}

Expected<ReservedPath> reserve_download_path(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return fail("no file name in " + path);
  for (unsigned number = 0; number <= max_number; ++number) {
    std::string candidate = folder + numbered_file_name(name, number);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(candidate + ": " + std::strerror(errno));
    }
    struct stat made {};
    const int stat_result = ::fstat(fd, &made);
    ::close(fd);
    if (stat_result != 0) return fail(candidate + ": " + std::strerror(errno));
    return ReservedPath{std::move(candidate), static_cast<uint64_t>(made.st_dev), static_cast<uint64_t>(made.st_ino),
                        static_cast<int64_t>(made.st_ctim.tv_sec), static_cast<int64_t>(made.st_ctim.tv_nsec)};
  }
  return fail("no free name for " + path);
}

void release_reserved_path(const ReservedPath& reserved) {
  struct stat now {};
  if (::lstat(reserved.path.c_str(), &now) != 0) return;
  if (static_cast<uint64_t>(now.st_dev) != reserved.device || static_cast<uint64_t>(now.st_ino) != reserved.inode ||
      static_cast<int64_t>(now.st_ctim.tv_sec) != reserved.changed_s ||
      static_cast<int64_t>(now.st_ctim.tv_nsec) != reserved.changed_ns || now.st_size != 0)
    return;
  ::unlink(reserved.path.c_str());
}

}  // namespace zelk::shell
