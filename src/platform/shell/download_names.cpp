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

constexpr std::string_view private_prefix = ".zelk-download-";
// mkdtemp's six letters and digits.
constexpr std::size_t private_suffix_bytes = 6;

bool is_private_folder_name(std::string_view name) {
  if (name.size() != private_prefix.size() + private_suffix_bytes || !name.starts_with(private_prefix)) return false;
  for (char c : name.substr(private_prefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

int system_rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int system_hard_link(const char* from, const char* to) { return ::link(from, to); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Makes `to` as a new empty file, which nothing else can have made, then
// renames `from` over it. Only that reservation is ever replaced: a file put
// at the name meanwhile counts as a taken name (EEXIST).
int move_onto_reservation(const std::string& from, const std::string& to) {
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat reserved {};
  const bool made = ::fstat(fd, &reserved) == 0;
  ::close(fd);
  struct stat there {};
  const bool ours = made && ::lstat(to.c_str(), &there) == 0 && same_file(there, reserved);
  if (ours && ::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int code = ours ? errno : EEXIST;
  if (ours) ::unlink(to.c_str());
  errno = code;
  return -1;
}

// Gives `from` the name `to` only if that name is free; -1 with EEXIST when it is not.
int move_without_replacing(const std::string& from, const std::string& to, const NamingCalls& calls) {
  if (calls.rename_noreplace(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (calls.hard_link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  // What link() answers where the file system has no hard links.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
  return move_onto_reservation(from, to);
}

// The names in the folder open as `fd`, which stays open, without "." and "..".
std::vector<std::string> names_in(int fd) {
  std::vector<std::string> names;
  const int listing = ::dup(fd);  // closedir closes it
  DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

// Removes the folder `name` in `parent` with what it holds: files and links
// themselves, and empty folders. Nothing is looked up by path, and a link in
// place of the folder is not opened.
void remove_private_folder(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  for (const auto& entry : names_in(fd)) {
    if (::unlinkat(fd, entry.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(fd, entry.c_str(), AT_REMOVEDIR);
  }
  ::close(fd);
  ::unlinkat(parent, name, AT_REMOVEDIR);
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

bool body_arrived_whole(std::optional<std::uint64_t> announced, std::string_view content_coding,
                        std::uint64_t received) {
  while (!content_coding.empty() && (content_coding.front() == ' ' || content_coding.front() == '\t')) {
    content_coding.remove_prefix(1);
  }
  while (!content_coding.empty() && (content_coding.back() == ' ' || content_coding.back() == '\t')) {
    content_coding.remove_suffix(1);
  }
  if (!content_coding.empty() && ascii_lower(content_coding) != "identity") return true;
  return !announced || received >= *announced;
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
  std::string pattern = in_folder(folder, std::string(private_prefix) + "XXXXXX");
  // mkdtemp makes a new folder (never an existing one) with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(errno_text(folder));
  const std::size_t limit = name_limit_of(pattern);
  const std::string file = shortened_file_name(name, limit > engine_suffix_bytes ? limit - engine_suffix_bytes : 1);
  return DownloadArea{folder, std::string(name), first_number, pattern, in_folder(pattern, file)};
}

const NamingCalls system_naming_calls{&system_rename_noreplace, &system_hard_link};

Expected<std::string> move_to_free_name(const DownloadArea& area, const NamingCalls& calls) {
  const std::size_t limit = name_limit_of(area.folder);
  for (unsigned number = area.first_number; number <= max_number; ++number) {
    std::string target = in_folder(area.folder, fitting_file_name(area.name, number, limit));
    if (move_without_replacing(area.file, target, calls) == 0) {
      ::rmdir(area.private_folder.c_str());
      return target;
    }
    if (errno != EEXIST) return fail(errno_text(target));
  }
  return fail("no free name for " + area.name + " in " + area.folder);
}

void discard_download_area(const DownloadArea& area) {
  const auto slash = area.private_folder.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string(".") : area.private_folder.substr(0, slash + 1);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  remove_private_folder(fd, area.private_folder.c_str() + (slash == std::string::npos ? 0 : slash + 1));
  ::close(fd);
}

void discard_stale_download_areas(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  for (const auto& name : names_in(fd)) {
    if (is_private_folder_name(name)) remove_private_folder(fd, name.c_str());
  }
  ::close(fd);
}

}  // namespace zelk::shell
