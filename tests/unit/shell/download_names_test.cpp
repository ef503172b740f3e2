// Download destinations: a taken name gets the next free "name (n).ext", and
// nothing that was in the folder before is touched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/shell/download_names.h"

namespace zelk::shell {
namespace {

namespace fs = std::filesystem;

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
  std::string at(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(DownloadFolder, TakenNamesAreSkippedAndKept) {
  auto first = reserve_download_path(at("report.txt"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path, at("report.txt"));

  put("other.txt", "mine");
  put("other (1).txt", "mine too");
  auto second = reserve_download_path(at("other.txt"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->path, at("other (2).txt"));
  EXPECT_EQ(read("other.txt"), "mine");
  EXPECT_EQ(read("other (1).txt"), "mine too");
  EXPECT_EQ(fs::file_size(second->path), 0u);

  // A reserved name counts as taken for the next download of the same name.
  auto third = reserve_download_path(at("report.txt"));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->path, at("report (1).txt"));

  // A link at the name is never followed, even one that leads nowhere.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "link.txt");
  auto beside_link = reserve_download_path(at("link.txt"));
  ASSERT_TRUE(beside_link) << beside_link.error();
  EXPECT_EQ(beside_link->path, at("link (1).txt"));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

TEST_F(DownloadFolder, ReleaseRemovesOnlyTheFileThatWasMade) {
  auto reserved = reserve_download_path(at("a.bin"));
  ASSERT_TRUE(reserved) << reserved.error();
  release_reserved_path(*reserved);
  EXPECT_FALSE(fs::exists(reserved->path));

  // Someone else's file put at the name since is left alone.
  auto replaced = reserve_download_path(at("b.bin"));
  ASSERT_TRUE(replaced) << replaced.error();
  fs::remove(replaced->path);
  put("b.bin", "theirs");
  release_reserved_path(*replaced);
  EXPECT_EQ(read("b.bin"), "theirs");
}

TEST_F(DownloadFolder, AFolderThatCannotHoldTheFileIsAnError) {
  EXPECT_FALSE(reserve_download_path(at("missing/report.txt")));
  EXPECT_FALSE(reserve_download_path(at("")));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace zelk::shell
