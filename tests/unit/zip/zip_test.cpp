/*
 * Tests archive handling: the entry-name rules, extraction of files, folders and Unix modes,
 * refusal of bad entries before anything is written, link handling, damaged input, and finding a
 * top-level installer. Test archives are written with libzip to a throwaway file whose bytes are
 * read back into memory, so extract_archive always gets a byte vector. Each ZipTest gets a fresh
 * temporary destination folder, which TearDown removes. check_entry_name returns either the split
 * path components with a directory flag, or an error message.
 */
#include "platform/zip/zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zelk::zip::check_entry_name;
using zelk::zip::extract_archive;
using zelk::zip::find_top_level_installer;

namespace {

// An entry whose name ends in "/" becomes a directory entry. Any other name becomes a file holding
// `content`.
struct Entry {
  std::string name;
  std::string content;  // ignored for names ending in "/"
  // This holds full st_mode bits, file type included: 0100755 is an executable regular file and
  // 0120777 a symbolic link.
  uint32_t unix_mode = 0;  // 0: none recorded
};

// mkdtemp fills in the XXXXXX in place. If it fails, the whole binary aborts, since no test can
// run without a folder.
fs::path make_temp_dir() {
  char tmpl[] = "/tmp/zelk-zip-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  return tmpl;
}

// The file is read as raw bytes, so NULs survive. A file that cannot be opened reads as an empty
// string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Builds an archive with libzip, which writes names exactly as given.
std::vector<uint8_t> make_archive(const std::vector<Entry>& entries) {
  // zip_open works only on paths, so the archive goes through a file in its own folder, which is
  // deleted once its bytes are read.
  const fs::path dir = make_temp_dir();
  const fs::path file = dir / "a.zip";
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // With freep 0, libzip neither copies nor frees the buffer and reads it when zip_close
      // writes the archive. Each e.content must therefore outlive that call, which the caller's
      // vector does.
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      // The UTF-8 flag records the name's bytes as UTF-8, so names like the accented one in the
      // table arrive unchanged.
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    EXPECT_GE(index, 0) << e.name << ": " << zip_strerror(za);
    if (e.unix_mode) {
      // Under the Unix host system, the mode sits in the upper 16 bits of the external attributes.
      // For example, 0100755 << 16 places 0x81ED there.
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       e.unix_mode << 16);
    }
  }
  // The archive is actually written at zip_close, so a non-zero result means the bytes read next
  // may be incomplete.
  EXPECT_EQ(zip_close(za), 0);
  std::string bytes = read_file(file);
  fs::remove_all(dir);
  return {bytes.begin(), bytes.end()};
}

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir(); }
  void TearDown() override { fs::remove_all(dir); }
  bool folder_empty() const { return fs::is_empty(dir); }
  fs::path dir;
};

// Errors are matched by a key phrase inside the message, so the surrounding wording can change.
// Reserved device names are refused case-insensitively when the part before the first dot is
// exactly such a name: "aux.tar.gz" and "CON .txt" are refused, but "con1" and "CONSOLE.exe" pass.
// ".." is refused only as a whole component, so "..x" is accepted.
TEST(EntryName, Table) {
  struct Case {
    const char* name;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"setup.exe", nullptr},
      {"sub/dir/file.txt", nullptr},
      {"folder/", nullptr},
      {"con1", nullptr},
      {"COM10.txt", nullptr},
      {"CONSOLE.exe", nullptr},
      {"nulx", nullptr},
      {"a.b.c", nullptr},
      {" leading space", nullptr},
      {"..x", nullptr},
      {"caf\xc3\xa9.txt", nullptr},
      {"", "empty name"},
      {"../evil.exe", "leave the folder"},
      {"a/../../evil", "leave the folder"},
      {"a/..", "leave the folder"},
      {"..\\evil.exe", "leave the folder"},
      {"a\\..\\..\\evil", "leave the folder"},
      {"/etc/passwd", "absolute"},
      {"\\windows\\evil", "absolute"},
      {"//server/share/x", "absolute"},
      {"C:/evil.exe", "drive letter"},
      {"c:evil.exe", "drive letter"},
      {"C:\\evil.exe", "drive letter"},
      {"a//b", "empty path component"},
      {"./a", "\".\""},
      {"con", "reserved"},
      {"CON", "reserved"},
      {"Con.txt", "reserved"},
      {"aux.tar.gz", "reserved"},
      {"sub/nul", "reserved"},
      {"prn/", "reserved"},
      {"COM1", "reserved"},
      {"com9.log", "reserved"},
      {"LPT1", "reserved"},
      {"lpt5.exe", "reserved"},
      {"CON .txt", "reserved"},
      {"a<b", "not allowed"},
      {"a>b", "not allowed"},
      {"sub/a:b", "not allowed"},
      {"a\"b", "not allowed"},
      {"a|b", "not allowed"},
      {"what?", "not allowed"},
      {"*.exe", "not allowed"},
      {"tab\there", "control character"},
      {"line\nbreak", "control character"},
      {"trailing.", "dot or a space"},
      {"trailing ", "dot or a space"},
      {"dir./file", "dot or a space"},
      {"dir /file", "dot or a space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = check_entry_name(c.name);
    if (!c.error) {
      EXPECT_TRUE(result) << result.error();
    } else {
      // ASSERT stops the row here, so error() is never read on a result that succeeded.
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    }
  }
  // Both slash kinds split the name, and the trailing slash only sets the directory flag. For
  // example, "a\\b/c/" gives the components a, b and c, with directory set to true.
  auto path = check_entry_name("a\\b/c/");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->components, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(path->directory);
}

// The rows cover an executable mode, a plain mode, embedded NULs that require binary writing, an
// empty directory entry, and a backslash name that must become nested folders.
TEST_F(ZipTest, ExtractsFilesFoldersAndModes) {
  auto archive = make_archive({
      {"setup.exe", "#!/bin/sh\necho hi\n", 0100755},
      {"readme.txt", "plain", 0100644},
      {"sub/deeper/data.bin", std::string("\0\1\2", 3)},
      {"empty/", ""},
      {"windows\\style.txt", "backslashes"},
  });
  auto result = extract_archive(archive, dir);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(dir / "setup.exe"), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(read_file(dir / "sub/deeper/data.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(read_file(dir / "windows/style.txt"), "backslashes");
  EXPECT_TRUE(fs::is_directory(dir / "empty"));
  // The X_OK checks show that the recorded permission bits were applied to the extracted files.
  EXPECT_EQ(access((dir / "setup.exe").c_str(), X_OK), 0);
  EXPECT_NE(access((dir / "readme.txt").c_str(), X_OK), 0);
}

// Each bad name sits between two good entries. The folder must stay empty, so every name is
// checked before any file is written, and the message must name the bad entry.
TEST_F(ZipTest, RefusedEntryWritesNothing) {
  for (const char* bad : {"../evil.exe", "/tmp/evil.exe", "C:/evil.exe", "sub/AUX.txt",
                          "name?.exe", "trailing."}) {
    SCOPED_TRACE(bad);
    auto archive = make_archive({{"good.exe", "ok"}, {bad, "evil"}, {"later.msi", "ok"}});
    auto result = extract_archive(archive, dir);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(bad), std::string::npos) << result.error();
    EXPECT_TRUE(folder_empty());
  }
  // Confirms that the "../" row wrote nothing beside the destination folder.
  EXPECT_FALSE(fs::exists(dir.parent_path() / "evil.exe"));
}

TEST_F(ZipTest, SymbolicLinksAreNotFollowedNorMade) {
  const fs::path outside = make_temp_dir();
  // A link already in the folder (planted by anyone) must not carry files out.
  fs::create_directory_symlink(outside, dir / "link");
  auto archive = make_archive({{"link/escaped.exe", "evil"}});
  EXPECT_FALSE(extract_archive(archive, dir));
  fs::create_symlink(outside / "target.exe", dir / "file-link.exe");
  archive = make_archive({{"file-link.exe", "evil"}});
  EXPECT_FALSE(extract_archive(archive, dir));
  EXPECT_TRUE(fs::is_empty(outside));
  fs::remove_all(outside);

  // A link entry becomes a plain file holding the link text.
  archive = make_archive({{"shortcut", "/etc/passwd", 0120777}});
  ASSERT_TRUE(extract_archive(archive, dir));
  // symlink_status inspects the path itself without following it, so a link that was created would
  // be detected here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "shortcut")));
  EXPECT_EQ(read_file(dir / "shortcut"), "/etc/passwd");
}

TEST_F(ZipTest, CorruptArchivesAreErrors) {
  const std::string content(4096, 'x');
  auto good = make_archive({{"setup.exe", content}});

  // The stored (uncompressed) content follows the local header; changing one
  // byte of it breaks the checksum.
  auto bad_crc = make_archive({{"setup.exe", "abcdefgh"}});
  const std::string needle = "abcdefgh";
  // The first match of the content bytes must be the data, because the entry name "setup.exe"
  // cannot contain them.
  auto at = std::search(bad_crc.begin(), bad_crc.end(), needle.begin(), needle.end());
  ASSERT_NE(at, bad_crc.end());
  *at = 'X';

  // Keeping only the first half cuts off the end of the archive, where the central directory sits.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<uint8_t> garbage(1000, 0x5a);
  std::vector<uint8_t> empty;
  // All four inputs share one folder, so the check below covers what every failed run may have
  // left.
  for (const auto* data : {&bad_crc, &truncated, &garbage, &empty}) {
    auto result = extract_archive(*data, dir);
    EXPECT_FALSE(result);
  }
  // The damaged entry is not left behind half-written.
  EXPECT_FALSE(fs::exists(dir / "setup.exe"));
}

// Only ".exe" and ".msi" files directly in the folder count, and the extension must match exactly.
// So "SETUP.EXE" and "setup.exe.txt" do not count.
TEST_F(ZipTest, TopLevelInstaller) {
  // Only a sub-folder holds an installer: none found.
  ASSERT_TRUE(extract_archive(
      make_archive({{"sub/setup.exe", "x"}, {"SETUP.EXE", "x"}, {"setup.exe.txt", "x"}}), dir));
  auto none = find_top_level_installer(dir);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("no installer"), std::string::npos);

  // Both kinds at the top level: the first one the listing gives.
  ASSERT_TRUE(extract_archive(make_archive({{"a.msi", "m"}, {"b.exe", "e"}}), dir));
  auto found = find_top_level_installer(dir);
  ASSERT_TRUE(found) << found.error();
  fs::path first;
  // The expected file is taken from the listing's own order, which the filesystem decides, instead
  // of assuming alphabetical order.
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() == "a.msi" || e.path().filename() == "b.exe") {
      first = e.path();
      break;
    }
  }
  EXPECT_EQ(*found, first);
}

}  // namespace
