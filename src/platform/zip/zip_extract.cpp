/*
 * Extracts a ZIP archive held in memory into an existing folder, using libzip to read it and POSIX
 * calls that work relative to directory descriptors to write it. extract_archive opens the archive
 * over the caller's buffer and runs check_entry_name on every entry name. Only after every name
 * passes does it open the destination folder and call extract_entry for each entry in index order.
 * extract_entry walks the checked components with openat, starting from a duplicate of the root
 * descriptor, and then streams the entry's data into the final file. Fd, ArchiveCloser and
 * FileCloser tie descriptors and libzip handles to scope, so each early return closes them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/zip/zip.h"

namespace zelk::zip {
namespace {

// Owns one file descriptor, with -1 meaning none. A move hands ownership over and leaves the
// source at -1, so only one owner ever closes the descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // Closes the descriptor already held before taking the other one. The self check stops a
  // self-move from closing its own descriptor.
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up the descriptor without closing it, for callers that must see the result of close
  // themselves.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct ArchiveCloser {
  // zip_discard closes the archive without writing anything back, which fits an archive opened
  // read-only.
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string libzip_text(zip_error_t* err) {
  std::string text = zip_error_strerror(err);
  return text;
}

// Opens (making it when missing) a directory below `parent` without following
// a symbolic link at any step.
Expected<Fd> open_subdirectory(int parent, const std::string& name) {
  // An existing entry of that name (EEXIST) is accepted here. The openat below still fails unless
  // that entry is a real directory, because O_DIRECTORY refuses plain files and O_NOFOLLOW refuses
  // links.
  if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(errno_text("cannot make folder \"" + name + "\""));
  }
  Fd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(errno_text("cannot open folder \"" + name + "\""));
  return fd;
}

Status<> write_all(int fd, const char* data, size_t size) {
  // write may take fewer bytes than asked, so the loop advances past each partial write and
  // retries a call interrupted by a signal (EINTR).
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text("write failed"));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Ok{};
}

Status<> extract_entry(zip_t* za, zip_uint64_t index, const std::string& name,
                       const EntryPath& path, int root) {
  auto refuse = [&](const std::string& why) {
    return fail("archive entry \"" + name + "\": " + why);
  };
  // Works on a duplicate of the root descriptor, because moving a subdirectory into dir closes the
  // descriptor it held; closing the caller's root that way would break every later entry.
  Fd dir(fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!dir) return refuse(errno_text("cannot open the folder"));
  // A directory entry creates all of its components, and a file entry all but the last, which is
  // the file name. Example: "a/b/c.txt" opens a, then b, then writes c.txt. Components are never
  // empty, so size() - 1 cannot wrap.
  const size_t parents = path.directory ? path.components.size() : path.components.size() - 1;
  for (size_t i = 0; i < parents; ++i) {
    auto sub = open_subdirectory(dir.get(), path.components[i]);
    if (!sub) return refuse(sub.error());
    dir = std::move(*sub);
  }
  if (path.directory) return Ok{};

  mode_t mode = 0644;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // For entries made on Unix, the upper 16 bits of the external attributes hold the mode. Only the
  // owner execute bit there raises the file to 0755; other entries, or a failed lookup, keep 0644.
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IXUSR)) {
    mode = 0755;
  }
  std::unique_ptr<zip_file_t, FileCloser> in(zip_fopen_index(za, index, 0));
  if (!in) return refuse(zip_strerror(za));
  // O_TRUNC overwrites a file already present, such as one written by an earlier entry of the same
  // name, and O_NOFOLLOW refuses to write through a link.
  Fd out(openat(dir.get(), path.components.back().c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return refuse(errno_text("cannot create file"));
  // A file that could not be written whole is taken away again, so that no
  // damaged copy is left looking like a good one.
  auto drop = [&](const std::string& why) {
    out.reset();
    unlinkat(dir.get(), path.components.back().c_str(), 0);
    return refuse(why);
  };
  // The entry is copied through a 64 KiB stack buffer, one chunk at a time, so the whole entry
  // never sits in memory at once.
  char buffer[1 << 16];
  while (true) {
    const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
    if (n < 0) return drop(zip_file_strerror(in.get()));
    if (n == 0) break;
    if (auto ok = write_all(out.get(), buffer, static_cast<size_t>(n)); !ok) {
      return drop(ok.error());
    }
  }
  // A nonzero zip_fclose counts as damaged data, and the written file is removed. release hands
  // the handle over, so the unique_ptr does not close it a second time.
  if (zip_fclose(in.release()) != 0) return drop("damaged data");
  // close can report a write error the file system deferred, so its result is checked too; release
  // keeps the Fd destructor from closing the descriptor again.
  if (::close(out.release()) != 0) return drop(errno_text("close failed"));
  return Ok{};
}

}  // namespace

Status<> extract_archive(std::span<const uint8_t> data, const std::filesystem::path& folder) {
  // libzip reads a zero-length source as a new, empty archive.
  if (data.empty()) return fail(std::string("cannot read the archive: no data"));
  zip_error_t err;
  zip_error_init(&err);
  // With freep set to 0 the source reads the caller's bytes in place and never frees them, so data
  // must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
  if (!src) {
    std::string text = "cannot read the archive: " + libzip_text(&err);
    zip_error_fini(&err);
    return fail(text);
  }
  // When the open fails, the source is still owned here and is freed; when it succeeds, the
  // archive owns the source and discarding the archive releases it.
  Archive za(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!za) {
    zip_source_free(src);
    std::string text = "cannot read the archive: " + libzip_text(&err);
    zip_error_fini(&err);
    return fail(text);
  }
  zip_error_fini(&err);

  // A negative count appears only on a libzip error.
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return fail(std::string("cannot read the archive"));
  std::vector<std::pair<std::string, EntryPath>> entries;
  entries.reserve(static_cast<size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    // Every name is checked before the root folder is even opened, so one bad name anywhere in the
    // archive writes nothing.
    const char* name = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) return fail("cannot read the archive: " + std::string(zip_strerror(za.get())));
    auto path = check_entry_name(name);
    if (!path) return fail(path.error());
    entries.emplace_back(name, std::move(*path));
  }

  Fd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail(errno_text("cannot open \"" + folder.string() + "\""));
  // Entries are written in index order, and the first failure stops the loop, leaving entries
  // already written in place.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (auto ok = extract_entry(za.get(), i, entries[i].first, entries[i].second, root.get()); !ok) {
      return ok;
    }
  }
  return Ok{};
}

// Listing continues only while no error is reported. extension() includes the dot and compares
// byte by byte, so "SETUP.EXE" does not match ".exe".
Expected<std::filesystem::path> find_top_level_installer(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto ext = it->path().extension();
    if (ext == ".exe" || ext == ".msi") return it->path();
  }
  if (ec) return fail("cannot list \"" + folder.string() + "\": " + ec.message());
  return fail(std::string("no installer (\"exe\" or \"msi\") at the top level of the archive"));
}

}  // namespace zelk::zip
