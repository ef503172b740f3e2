// Extracting a ZIP archive held in memory into a folder, refusing entries that
// would leave the folder or whose names Windows cannot hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace zelk::zip {

struct EntryPath {
  std::vector<std::string> components;  // never empty, each a valid Windows name
  bool directory = false;               // the name ended in "/"
};

// Reads an archive entry name as a path below the extraction folder. A
// backslash counts as a separator, as it does on Windows. Refused: empty names
// and components, absolute paths, drive letters, "." and "..", the characters
// < > : " | ? * and control characters, a trailing dot or space, and the
// reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
// extension, in any letter case).
Expected<EntryPath> check_entry_name(std::string_view name);

// Extracts every entry of the archive into `folder`, which must exist. Every
// name is checked before anything is written, so a refused entry leaves the
// folder untouched. Symbolic links are neither followed nor made: a link entry
// is written as a plain file holding its target text. A file whose stored Unix
// mode has the owner's execute bit is made executable.
Status<> extract_archive(std::span<const uint8_t> data, const std::filesystem::path& folder);

// The first top-level entry of `folder`, in the order the file system lists it,
// whose extension is exactly "exe" or "msi".
Expected<std::filesystem::path> find_top_level_installer(const std::filesystem::path& folder);

}  // namespace zelk::zip
