// Download destinations: a taken name gets the next free "name (n).ext", a
// name too long for the folder is shortened, and nothing that was in the
// folder before is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/shell/download_names.h"

namespace zelk::shell {
namespace {

namespace fs = std::filesystem;

// numbered_file_name puts " (n)" before the extension, and number 0 leaves the name unchanged.
// Two-part endings such as .tar.gz stay together in any letter case, but a name that is only
// ".tar.gz" keeps ".tar" as its stem. A leading-dot name with no other dot, or a name with no dot,
// gets the number at the end.
TEST(DownloadNames, NumberGoesBeforeTheExtension) {
  struct Case {
    std::string name;
    unsigned number;
    std::string expected;
  };
  const Case cases[] = {
      {"report.txt", 0, "report.txt"},
      {"report.txt", 1, "report (1).txt"},
      {"report.txt", 12, "report (12).txt"},
      {"archive.tar.gz", 1, "archive (1).tar.gz"},
      {"BACKUP.TAR.XZ", 1, "BACKUP (1).TAR.XZ"},
      {".tar.gz", 1, ".tar (1).gz"},
      {"v1.2.zip", 1, "v1.2 (1).zip"},
      {"README", 2, "README (2)"},
      {".bashrc", 1, ".bashrc (1)"},
      {"a.", 1, "a (1)."},
      {"r\xC3\xA9sum\xC3\xA9.pdf", 3, "r\xC3\xA9sum\xC3\xA9 (3).pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_file_name(c.name, c.number), c.expected) << c.name;
}

// Each test gets an empty folder named after the process id in the temp directory. It is cleared
// first, in case an earlier run left it behind, and removed afterwards.
class DownloadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelk-downloads-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void put(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Builds the full path, in the form move_to_free_name returns it, for comparing results.
  std::string at(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
};

// Limits are in bytes, and cuts fall only between whole UTF-8 characters. For example, 130
// two-byte letters (260 bytes) are cut to 127 letters (254 bytes), since 128 would make 256. The
// number counts against the limit: 251 + 4 bytes fit as they are, but " (1)" adds 4, so the stem
// drops to 247. With limit 17, four two-byte letters plus " (1).txt" make 16 bytes, and a fifth
// letter would make 18.
TEST(DownloadNames, LongNamesAreCutToTheLimitKeepingTheExtension) {
  const auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::string e = "\xC3\xA9";  // two bytes
  struct Case {
    std::string name;
    unsigned number;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"report.txt", 0, 255, "report.txt"},
      {repeat("x", 293) + ".tar.gz", 0, 255, repeat("x", 248) + ".tar.gz"},
      {repeat(e, 130), 0, 255, repeat(e, 127)},
      {repeat(e, 130) + ".pdf", 0, 255, repeat(e, 125) + ".pdf"},
      // Exactly at the limit it stays whole, until it needs a number.
      {repeat("f", 251) + ".txt", 0, 255, repeat("f", 251) + ".txt"},
      {repeat("f", 251) + ".txt", 1, 255, repeat("f", 247) + " (1).txt"},
      {repeat("f", 251) + ".txt", 12, 255, repeat("f", 246) + " (12).txt"},
      {repeat(e, 10) + ".txt", 1, 16, e + e + e + e + " (1).txt"},
      {repeat(e, 10) + ".txt", 1, 17, e + e + e + e + " (1).txt"},
      // An extension that leaves no room is cut like the rest.
      {"a." + repeat("z", 300), 0, 255, "a." + repeat("z", 253)},
      {repeat("h", 300), 2, 255, repeat("h", 251) + " (2)"},
  };
  for (const auto& c : cases) {
    const auto name = fitting_file_name(c.name, c.number, c.limit);
    EXPECT_EQ(name, c.expected) << c.name.size() << " bytes, number " << c.number << ", limit " << c.limit;
    // Whatever the case, no result may exceed the limit.
    EXPECT_LE(name.size(), c.limit);
  }
}

// other (2).txt is a link to a path that does not exist, yet it still counts as taken, so the next
// free number is 3. After the move, the earlier files keep their contents, the link's target is
// never created, and the private folder is gone.
TEST_F(DownloadFolder, TakenNamesAreSkippedAndKept) {
  put("other.txt", "mine");
  put("other (1).txt", "mine too");
  // A link at a name takes it, even one that leads nowhere, and is never followed.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "other (2).txt");
  auto free = first_free_name(dir_.string(), "other.txt");
  ASSERT_TRUE(free) << free.error();
  EXPECT_EQ(free->name, "other (3).txt");
  EXPECT_EQ(free->number, 3u);

  // open_download_area gives a private folder and a file path inside it. move_to_free_name then
  // moves that file to the first free name in the download folder and returns the full path.
  auto area = open_download_area(dir_.string(), "other.txt", 0);
  ASSERT_TRUE(area) << area.error();
  std::ofstream(area->file) << "downloaded";
  auto moved = move_to_free_name(*area);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, at("other (3).txt"));
  EXPECT_EQ(read("other (3).txt"), "downloaded");
  EXPECT_EQ(read("other.txt"), "mine");
  EXPECT_EQ(read("other (1).txt"), "mine too");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  EXPECT_FALSE(fs::exists(area->private_folder));
}

// lstat looks at the private folder itself, not at anything a link might point to. It must be a
// real directory with mode 0700, directly inside the download folder.
TEST_F(DownloadFolder, TheWebEngineWritesInAPrivateFolderOfItsOwn) {
  const std::string long_name = std::string(300, 'x') + ".tar.gz";
  auto area = open_download_area(dir_.string(), long_name, 0);
  ASSERT_TRUE(area) << area.error();
  struct stat made {};
  ASSERT_EQ(::lstat(area->private_folder.c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(made.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::path(area->private_folder).parent_path(), dir_);
  // Room is left for the engine's temporary suffix.
  const auto file = fs::path(area->file).filename().string();
  // The file name plus the 12-byte suffix must fit in 255 bytes, so the name inside the private
  // folder is at most 243 bytes.
  EXPECT_LE(file.size() + std::string(".wkdownload~").size(), 255u);
  EXPECT_TRUE(file.ends_with(".tar.gz"));

  // A second download of the same name gets a folder of its own.
  auto second = open_download_area(dir_.string(), long_name, 0);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->private_folder, area->private_folder);

  std::ofstream(area->file) << "first";
  std::ofstream(second->file) << "second";
  auto first_moved = move_to_free_name(*area);
  auto second_moved = move_to_free_name(*second);
  ASSERT_TRUE(first_moved && second_moved);
  // The first download takes the cut name of 248 + 7 = 255 bytes. The second finds that name taken
  // and needs " (1)", so it keeps 244 x to stay at 255.
  EXPECT_EQ(*first_moved, at(std::string(248, 'x') + ".tar.gz"));
  EXPECT_EQ(*second_moved, at(std::string(244, 'x') + " (1).tar.gz"));
  EXPECT_EQ(read(std::string(248, 'x') + ".tar.gz"), "first");
}

// The partial files and a link inside the private folder are removed without following the link.
// So outside.txt and the earlier a.bin keep their text, and exactly two entries remain.
TEST_F(DownloadFolder, DiscardingRemovesOnlyWhatIsInThePrivateFolder) {
  put("a.bin", "mine");
  put("outside.txt", "theirs");
  auto area = open_download_area(dir_.string(), "a.bin", 0);
  ASSERT_TRUE(area) << area.error();
  std::ofstream(area->file) << "partial";
  std::ofstream(area->file + ".wkdownload") << "partial";
  fs::create_symlink(dir_ / "outside.txt", fs::path(area->private_folder) / "link");
  discard_download_area(*area);
  EXPECT_FALSE(fs::exists(area->private_folder));
  EXPECT_EQ(read("a.bin"), "mine");
  EXPECT_EQ(read("outside.txt"), "theirs");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2u);
}

// A file system with neither RENAME_NOREPLACE nor hard links, as FAT and
// some FUSE and CIFS mounts are.
int rename_noreplace_unsupported(const char*, const char*) {
  // Fails each call with EINVAL and −1, so no rename without replacing is available.
  errno = EINVAL;
  return -1;
}
int hard_link_unsupported(const char*, const char*) {
  // Fails each call with EPERM, so no hard link can be made either.
  errno = EPERM;
  return -1;
}
// Given to move_to_free_name as the calls it uses, both of which fail, so the file has to land by
// a path that needs neither.
constexpr NamingCalls without_either{&rename_noreplace_unsupported, &hard_link_unsupported};

// A free name is used as it is. taken.txt skips past the regular file and the link at (1), landing
// at (2). Four entries remain: taken.txt, the link, free.txt and taken (2).txt.
TEST_F(DownloadFolder, WithoutEitherCallTheFileStillLandsAndReplacesNothing) {
  put("taken.txt", "mine");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "taken (1).txt");
  struct Case {
    std::string name;
    std::string lands_at;
  };
  const Case cases[] = {{"free.txt", "free.txt"}, {"taken.txt", "taken (2).txt"}};
  for (const auto& c : cases) {
    auto area = open_download_area(dir_.string(), c.name, 0);
    ASSERT_TRUE(area) << area.error();
    std::ofstream(area->file) << "downloaded " << c.name;
    auto moved = move_to_free_name(*area, without_either);
    ASSERT_TRUE(moved) << c.name << ": " << moved.error();
    EXPECT_EQ(*moved, at(c.lands_at));
    EXPECT_EQ(read(c.lands_at), "downloaded " + c.name);
    EXPECT_FALSE(fs::exists(area->private_folder)) << c.name;
  }
  EXPECT_EQ(read("taken.txt"), "mine");
  EXPECT_TRUE(fs::is_symlink(dir_ / "taken (1).txt"));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 4u);
}

// Received bytes are compared with the announced length only when the coding is empty or identity,
// matched ignoring case and surrounding spaces. With no announced length, or with a compressed
// coding, the body counts as whole. So 20480 of 100000 counts as incomplete only when no
// compressed coding is given.
TEST(DownloadNames, ABodyShorterThanAnnouncedIsNotWhole) {
  struct Case {
    std::optional<std::uint64_t> announced;
    std::string coding;
    std::uint64_t received;
    bool whole;
  };
  const Case cases[] = {
      {100000, "", 20480, false},
      {100000, "", 100000, true},
      {0, "", 0, true},
      {100000, "identity", 99999, false},
      {100000, " Identity ", 99999, false},
      // Nothing announced (chunked, or up to the close): nothing to compare.
      {std::nullopt, "", 20480, true},
      // Decoded bytes are not the announced ones.
      {100000, "gzip", 20480, true},
      {100000, "br", 300000, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_arrived_whole(c.announced, c.coding, c.received), c.whole)
        << c.announced.value_or(0) << " '" << c.coding << "' " << c.received;
  }
}

// A missing folder or an empty name fails, and a failed open does not create the missing folder.
TEST_F(DownloadFolder, AFolderThatCannotHoldTheFileIsAnError) {
  EXPECT_FALSE(open_download_area(at("missing"), "report.txt", 0));
  EXPECT_FALSE(open_download_area(dir_.string(), "", 0));
  EXPECT_FALSE(first_free_name(dir_.string(), ""));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace zelk::shell
