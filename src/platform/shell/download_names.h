// Where a download lands: the name the web view proposes, or, when a file of
// that name is there already, the next free "name (n).ext" in the same folder.
// A download is written in a private folder of its own inside the target
// folder, so the web engine's own files never meet the user's, and only
// moved to its name, without replacing anything, once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace zelk::shell {

// "report.txt" with 2 gives "report (2).txt"; the number goes before the last
// dot ("archive.tar.gz": before ".tar.gz"), so ".bashrc" and "README" get it
// at the end. 0 leaves the name as it is.
std::string numbered_file_name(std::string_view name, unsigned number);

// The longest file name, in bytes, that `folder` takes (255 when the system
// does not say).
std::size_t name_limit_of(const std::string& folder);

// `name` cut to at most `limit` bytes: the extension (as numbered_file_name
// sees it) stays whole and the cut falls between UTF-8 characters. A name
// that fits is left as it is.
std::string shortened_file_name(std::string_view name, std::size_t limit);

// numbered_file_name of `name` shortened so that the result, with its
// number, fits `limit` bytes.
std::string fitting_file_name(std::string_view name, unsigned number, std::size_t limit);

// The first of `name`, "name (1)" and so on (each fitting the folder's limit)
// that nothing in `folder` holds now; the number that gave it is `number`.
struct FreeName {
  std::string name;
  unsigned number = 0;
};
Expected<FreeName> first_free_name(const std::string& folder, std::string_view name);

// Whether a body arrived whole: `received` bytes of the `announced` length,
// when the response framed its body with one. A content coding other than
// "identity" changes the length, so nothing is compared then.
bool body_arrived_whole(std::optional<std::uint64_t> announced, std::string_view content_coding,
                        std::uint64_t received);

// One download's private folder and the file the web engine writes in it.
struct DownloadArea {
  std::string folder;       // where the download lands
  std::string name;         // the name it should have there, before any number
  unsigned first_number = 0;  // the first number to try for it
  std::string private_folder;
  std::string file;  // in private_folder
};

// Makes a private folder (mode 0700, a new one that nobody else can have
// made) in `folder` for a download that should be named `name`. The file in it
// leaves room for the temporary suffix the web engine adds.
Expected<DownloadArea> open_download_area(const std::string& folder, std::string_view name, unsigned first_number);

// The two calls that give a file a name only if it is free, which some file
// systems lack (FAT, some FUSE and CIFS mounts); tests stand in for them.
struct NamingCalls {
  int (*rename_noreplace)(const char* from, const char* to);
  int (*hard_link)(const char* from, const char* to);
};
extern const NamingCalls system_naming_calls;

// Moves the finished file to the first free name from the area's name and
// number on, never replacing a file, and removes the private folder; answers
// the path it now has. Where neither call works, the free name is reserved
// with a file made here and the download is renamed over that reservation.
Expected<std::string> move_to_free_name(const DownloadArea& area,
                                        const NamingCalls& calls = system_naming_calls);

// Removes what is in the private folder (links themselves, never what they
// lead to) and the folder: a download that failed leaves nothing behind and
// touches nothing outside it.
void discard_download_area(const DownloadArea& area);

// Removes, the same way, every private download folder in `folder`: those
// an earlier run left behind when it was killed. Only for the one running
// instance, before any download of its own. A link of such a name is left
// alone, and never followed.
void discard_stale_download_areas(const std::string& folder);

}  // namespace zelk::shell
