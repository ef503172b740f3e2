#include "platform/shell/download_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace zelk::shell {

namespace {

// Far beyond what a Downloads folder holds of one name; it only bounds the search.
constexpr unsigned max_number = 9999;

// WebKit writes a download to "<destination>.wkdownload" and may keep a "~"
// copy of that; both must still be valid names.
constexpr std::size_t engine_suffix_bytes = sizeof(".wkdownload~") - 1;

constexpr std::size_t fallback_name_limit = 255;

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Where the extension starts, or npos for none.
std::size_t extension_start(std::string_view name) {
  auto dot = name.rfind('.');
  // A leading dot starts a hidden file's name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  // Compressed archives keep their two-part extension whole, as browsers do.
  if (dot >= 5 && ascii_lower(name.substr(dot - 4, 4)) == ".tar") dot -= 4;
  return dot;
}

// The longest start of `text` of at most `limit` bytes that ends between characters.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string mark_of(unsigned number) { return " (" + std::to_string(number) + ")"; }

std::string in_folder(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Without RENAME_NOREPLACE on the file system, a hard link is the other way
// to give a file a name only if that name is free.
int move_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::string numbered_file_name(std::string_view name, unsigned number) {
  if (number == 0) return std::string(name);
  const std::string mark = mark_of(number);
  const auto dot = extension_start(name);
  if (dot == std::string_view::npos) return std::string(name) + mark;
  return std::string(name.substr(0, dot)) + mark + std::string(name.substr(dot));
}

std::size_t name_limit_of(const std::string& folder) {
  errno = 0;
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : fallback_name_limit;
}

std::string shortened_file_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  const auto dot = extension_start(name);
  // An extension that leaves no room for the rest is cut like any text.
  if (dot == std::string_view::npos || name.size() - dot >= limit) return std::string(utf8_prefix(name, limit));
  const std::string_view extension = name.substr(dot);
  std::string stem(utf8_prefix(name.substr(0, dot), limit - extension.size()));
  return stem + std::string(extension);
}

std::string fitting_file_name(std::string_view name, unsigned number, std::size_t limit) {
  const std::size_t mark = number == 0 ? 0 : mark_of(number).size();
  return numbered_file_name(shortened_file_name(name, limit > mark ? limit - mark : 1), number);
}

Expected<FreeName> first_free_name(const std::string& folder, std::string_view name) {
  if (name.empty()) return fail("no file name for " + folder);
  const std::size_t limit = name_limit_of(folder);
  for (unsigned number = 0; number <= max_number; ++number) {
    std::string candidate = fitting_file_name(name, number, limit);
    struct stat there {};
    if (::lstat(in_folder(folder, candidate).c_str(), &there) == 0) continue;
    if (errno != ENOENT) return fail(errno_text(in_folder(folder, candidate)));
    return FreeName{std::move(candidate), number};
  }
  return fail("no free name for " + std::string(name) + " in " + folder);
}

Expected<DownloadArea> open_download_area(const std::string& folder, std::string_view name, unsigned first_number) {
  if (name.empty()) return fail("no file name for " + folder);
  std::string pattern = in_folder(folder, ".zelk-download-XXXXXX");
  // mkdtemp makes a new folder (never an existing one) with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(errno_text(folder));
  const std::size_t limit = name_limit_of(pattern);
  const std::string file = shortened_file_name(name, limit > engine_suffix_bytes ? limit - engine_suffix_bytes : 1);
  return DownloadArea{folder, std::string(name), first_number, pattern, in_folder(pattern, file)};
}

Expected<std::string> move_to_free_name(const DownloadArea& area) {
  const std::size_t limit = name_limit_of(area.folder);
  for (unsigned number = area.first_number; number <= max_number; ++number) {
    std::string target = in_folder(area.folder, fitting_file_name(area.name, number, limit));
    if (move_without_replacing(area.file, target) == 0) {
      ::rmdir(area.private_folder.c_str());
      return target;
    }
    if (errno != EEXIST) return fail(errno_text(target));
  }
  return fail("no free name for " + area.name + " in " + area.folder);
}

void discard_download_area(const DownloadArea& area) {
  const int fd = ::open(area.private_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  for (const auto& name : names) {
    if (::unlinkat(fd, name.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(dir);
  ::rmdir(area.private_folder.c_str());
}

}  // namespace zelk::shell
