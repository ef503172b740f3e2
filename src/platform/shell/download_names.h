// Where a download lands: the name the web view proposes, or, when a file of
// that name is there already, the next free "name (n).ext" in the same folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace zelk::shell {

// "report.txt" with 2 gives "report (2).txt"; the number goes before the last
// dot ("archive.tar.gz": before ".tar.gz"), so ".bashrc" and "README" get it
// at the end. 0 leaves the name as it is.
std::string numbered_file_name(std::string_view name, unsigned number);

// An empty file made to hold a download's name until the web view writes it.
struct ReservedPath {
  std::string path;
  // The file that was made, so that nothing else is ever removed in its place
  // (a number of a removed file may be given to the next one).
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t changed_s = 0;
  int64_t changed_ns = 0;
};

// Creates an empty file at `path` (a folder and a file name), or at the first
// free numbered name beside it. Each name is taken with an exclusive create,
// so no existing file is touched and two downloads never share a name.
Expected<ReservedPath> reserve_download_path(const std::string& path);

// Removes the reserved file when it is still the empty file that was made
// (not one put in its place): a download that was refused or failed leaves
// nothing behind.
void release_reserved_path(const ReservedPath& reserved);

}  // namespace zelk::shell
