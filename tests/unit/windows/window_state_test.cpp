/*
 * Tests the window-state file and page zoom with plain function calls, with no GTK loop running.
 * They cover the exact text the state file is written in, reading that text back, damaged or
 * partial input, atomic replacement of the file and its permissions, and how the state folder is
 * chosen from XDG_CONFIG_HOME and HOME. The zoom test checks how next_zoom_level steps along its
 * fixed levels. TempDir gives the file tests a private folder that is removed afterwards.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/shell/window_state.h"
#include "platform/shell/zoom.h"

namespace zelk::shell {
namespace {

// A missing or unreadable file gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// mkdtemp fills in the XXXXXX in place; the whole folder is removed when the object goes out of
// scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "zelk-ws-XXXXXX";
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  // Counts names that do not start with '.', plus dot-names longer than two characters. That drops
  // "." and ".." but still counts ".window-state.json".
  int entries() const {
    int n = 0;
    DIR* dir = ::opendir(path.c_str());
    while (auto* e = ::readdir(dir)) n += e->d_name[0] != '.' || std::string(e->d_name).size() > 2;
    ::closedir(dir);
    return n;
  }
  std::string path;
};

TEST(WindowStateFile, IsWrittenWithItsMembersInOrderAndTwoBlankIndent) {
  // The fields are listed in the order the serializer writes them: width, height, x, y, prev_x,
  // prev_y, then the four flags.
  WindowGeometry g{1600, 1050, -20, 30, 5, 6, true, false, true, false};
  EXPECT_EQ(serialize_window_states({{"main", g}}),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1600,\n"
            "    \"height\": 1050,\n"
            "    \"x\": -20,\n"
            "    \"y\": 30,\n"
            "    \"prev_x\": 5,\n"
            "    \"prev_y\": 6,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": false,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
}

TEST(WindowStateFile, ReadsBackWhatItWrote) {
  // These are the integer limits. The lowest value is written as -2147483647 - 1 because the
  // literal 2147483648 does not fit in an int.
  WindowGeometry g{4294967295u, 1, -2147483647 - 1, 2147483647, 0, -1, false, true, false, true};
  auto parsed = parse_window_states(serialize_window_states({{"main", g}, {"other", {}}}));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  const auto& back = parsed->at("main");
  // Comparing serialized text checks every field at once, including the default-built "other"
  // entry read back beside it.
  EXPECT_EQ(serialize_window_states({{"main", back}}), serialize_window_states({{"main", g}}));
}

// Text that is not a JSON object is an error. Inside an object, an entry with a missing field, an
// out-of-range number, a fraction or a non-boolean flag is dropped, while extra members are
// ignored and valid entries are kept.
TEST(WindowStateFile, DamagedTextIsAnErrorAndBadEntriesAreLeftOut) {
  const std::string good =
      R"("width":10,"height":20,"x":1,"y":2,"prev_x":3,"prev_y":4,"maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
  const struct {
    std::string text;
    bool ok;
    size_t kept;
  } cases[] = {
      {"", false, 0},
      {"{\"main\": {\"width\": 10, \"hei", false, 0},  // cut off while written
      {"[]", false, 0},
      {"\"main\"", false, 0},
      {"{}", true, 0},
      {"{\"main\":{" + good + "}}", true, 1},
      {"{\"main\":{" + good + ",\"extra\":1}}", true, 1},
      {"{\"main\":{\"width\":10}}", true, 0},
      {"{\"main\":{" + good.substr(11) + ",\"width\":-1}}", true, 0},
      {"{\"main\":{" + good.substr(11) + ",\"width\":4294967296}}", true, 0},
      {"{\"main\":{" + good.substr(11) + ",\"width\":1.5}}", true, 0},
      {"{\"main\":{" + good.substr(0, good.find("\"x\":1")) + "\"x\":2147483648" +
           good.substr(good.find(",\"y\"")) + "}}",
       true, 0},
      {"{\"main\":{" + good.substr(0, good.find("\"visible\":true")) + "\"visible\":1" +
           good.substr(good.find(",\"decorated\"")) + "}}",
       true, 0},
      {"{\"main\":[],\"popup-1\":{" + good + "}}", true, 1},
  };
  for (const auto& c : cases) {
    auto parsed = parse_window_states(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->size(), c.kept) << c.text;
    }
  }
}

// After two writes only one entry is left, so no temporary file remains. The file is readable by
// its owner only, and writing into a missing folder fails.
TEST(WindowStateFile, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.path + "/.window-state.json";
  ASSERT_TRUE(write_file_atomically(path, "first"));
  ASSERT_TRUE(write_file_atomically(path, "second"));
  EXPECT_EQ(read_file(path), "second");
  EXPECT_EQ(dir.entries(), 1);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto missing = write_file_atomically(dir.path + "/no/such/folder/file", "x");
  EXPECT_FALSE(missing);
}

TEST(WindowStateFile, LivesInTheConfigFolderNamedAfterTheIdentifier) {
  // The real environment is saved here and restored after the cases, so later tests see their own
  // HOME and XDG values.
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::string keep_config = saved_config ? saved_config : "";
  const std::string keep_home = saved_home ? saved_home : "";
  const struct {
    const char* config;
    const char* home;
    std::optional<std::string> expected;
  } cases[] = {
      {"/cfg", "/home/u", "/cfg/app.id"},
      {nullptr, "/home/u", "/home/u/.config/app.id"},
      {"", "/home/u", "/home/u/.config/app.id"},
      {"relative/cfg", "/home/u", "/home/u/.config/app.id"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    c.config ? ::setenv("XDG_CONFIG_HOME", c.config, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(window_state_dir("app.id"), c.expected) << (c.config ? c.config : "(unset)");
  }
  saved_config ? ::setenv("XDG_CONFIG_HOME", keep_config.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  saved_home ? ::setenv("HOME", keep_home.c_str(), 1) : ::unsetenv("HOME");
}

// Going by these cases, the levels run from 0.3 to 3.0. A value between two levels snaps to the
// next level in the step's direction, so 1.05 goes to 1.1 in or 1.0 out, and 1.1000001 counts as
// above 1.1. A value outside the range goes to the nearest end, and NaN resets to 1.0.
TEST(Zoom, StepsAlongTheLevelsAndStopsAtTheEnds) {
  const struct {
    double current;
    ZoomStep step;
    double expected;
  } cases[] = {
      {1.0, ZoomStep::in, 1.1},    {1.0, ZoomStep::out, 0.9},   {1.1, ZoomStep::out, 1.0},
      {3.0, ZoomStep::in, 3.0},    {0.3, ZoomStep::out, 0.3},   {1.05, ZoomStep::in, 1.1},
      {1.05, ZoomStep::out, 1.0},  {1.1000001, ZoomStep::in, 1.25}, {7.0, ZoomStep::out, 3.0},
      {0.1, ZoomStep::in, 0.3},    {2.5, ZoomStep::reset, 1.0}, {std::nan(""), ZoomStep::in, 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(next_zoom_level(c.current, c.step), c.expected) << c.current;
}

}  // namespace
}  // namespace zelk::shell
