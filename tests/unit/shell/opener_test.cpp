// The opener against GIO's real default-handler lookup: a private data and
// config folder points the handlers at a script that records what it is given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/shell/app_state.h"
#include "platform/shell/opener.h"
#include "platform/shell/plugins.h"

namespace zelk::shell {
namespace {

namespace fs = std::filesystem;

// One routing case; expected is compared with the text describe produces.
struct RouteCase {
  std::string input;
  std::string expected;  // "open:<url>", "settings" or "refused"
};

// Maps a route to the short text in RouteCase::expected; any alternative other than the two
// handled prints "refused".
std::string describe(const OpenerRoute& route) {
  if (auto* open = std::get_if<opener_route::DefaultHandler>(&route)) return "open:" + open->url;
  if (std::holds_alternative<opener_route::NotificationSettings>(route)) return "settings";
  return "refused";
}

TEST(OpenerRoute, DecidesBeforeAnythingStarts) {
  // URLs with a host come back normalised, with lower-case scheme and host and a slash for an
  // empty path, while leading spaces, a tab inside the scheme or an empty host make the input
  // refused instead of cleaned up.
  const RouteCase cases[] = {
      {"https://example.com", "open:https://example.com/"},
      {"HTTPS://EXAMPLE.com/a?b#c", "open:https://example.com/a?b#c"},
      {"mailto:someone@example.com", "open:mailto:someone@example.com"},
      {"zelk-other:thing", "open:zelk-other:thing"},
      {"ms-settings:notifications", "settings"},
      {"ms-settings:privacy", "open:ms-settings:privacy"},
      {"file:///etc/passwd", "refused"},
      {"FILE:///etc/passwd", "refused"},
      {"  file:///tmp/x", "refused"},
      {"fi\tle:///tmp/x", "refused"},
      {"file://host/share", "refused"},
      {"/etc/passwd", "refused"},
      {"", "refused"},
      {"https://", "refused"},
      // Served as files by the desktop's file system layer.
      {"smb://attacker.example/share", "refused"},
      {"SFTP://host/x", "refused"},
      {"trash:///", "refused"},
  };
  // The refused set passed in; the last check shows that with an empty list file: is still
  // refused, so it does not depend on this list.
  const std::vector<std::string> file_schemes = {"file", "smb", "sftp", "trash"};
  for (const auto& c : cases) EXPECT_EQ(describe(route_for_opener(c.input, file_schemes)), c.expected) << c.input;
  EXPECT_EQ(describe(route_for_opener("file:///etc/passwd", {})), "refused");
}

TEST(OpenerRoute, LocalFileSchemesAreGiosLessWhatItHandsToPrograms) {
  const auto& schemes = local_file_schemes();
  ASSERT_FALSE(schemes.empty());
  EXPECT_EQ(schemes.front(), "file");
  // GIO's local file system always serves GResources.
  EXPECT_NE(std::ranges::find(schemes, "resource"), schemes.end());
  // Schemes GIO hands on to other programs must not be in the list, or links to them would be
  // refused.
  for (const char* handed_on : {"http", "https", "mailto"})
    EXPECT_EQ(std::ranges::find(schemes, handed_on), schemes.end()) << handed_on;
  EXPECT_EQ(describe(route_for_opener("resource:///org/gtk/x", schemes)), "refused");
}

// Without GVfs, GIO knows only file and resource; another desktop's handler
// may still serve these as files, and help viewers read local files.
TEST(OpenerRoute, SchemesDesktopsServeAsFilesAreRefusedWithoutGvfs) {
  const auto& schemes = local_file_schemes();
  for (const char* scheme :
       {"smb", "sftp", "ftp", "nfs", "afp", "dav", "davs", "webdav", "trash", "recent", "network", "computer", "burn",
        "archive", "admin", "file", "resource", "ftps", "mtp", "gphoto2", "afc", "google-drive", "dav+sd", "davs+sd",
        "dns-sd", "fish", "ssh", "ghelp", "help", "man", "info", "smb-share", "obex"}) {
    // Each of these must be in the list even where GVfs is absent, and each is refused once built
    // into a URL.
    EXPECT_NE(std::ranges::find(schemes, scheme), schemes.end()) << scheme;
    const std::string url = std::string(scheme) + "://attacker.example/share";
    EXPECT_EQ(describe(route_for_opener(url, schemes)), "refused") << url;
  }
  // Help-viewer URLs without a "//" part are refused too, including the capitalised GHELP.
  for (const char* url : {"help:gnome-help/files", "man:ls", "info:coreutils", "GHELP:/etc/passwd"})
    EXPECT_EQ(describe(route_for_opener(url, schemes)), "refused") << url;
  // Other programs' own schemes still reach them.
  for (const char* url : {"mailto:a@example.com", "tel:+391234", "zelk-other:x", "slack://open", "https://a.example/"})
    EXPECT_EQ(describe(route_for_opener(url, schemes)).substr(0, 5), "open:") << url;
}

// Creates parent folders first; executable files get read, write and execute for the owner only,
// which is enough to run them.
void write_file(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // permissions change.
  std::ofstream(path) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all);
}

// Polls up to 500 times at 10 ms, about five seconds, until the file ends in a newline, because
// the handler runs in another process; on time-out it gives an empty string so the comparison
// fails.
std::string wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (!text.str().empty() && text.str().back() == '\n') return text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

class OpenerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder per process id, so concurrent runs do not share handler files; it is wiped first
    // in case an earlier run left it behind.
    root_ = new fs::path(fs::temp_directory_path() / ("zelk-opener-" + std::to_string(::getpid())));
    fs::remove_all(*root_);
    const fs::path data = *root_ / "data", config = *root_ / "config", bin = *root_ / "bin";
    // The script appends each argument on its own line to "opened", so one URL gives one
    // newline-terminated line, the form wait_for_file waits for.
    write_file(bin / "record", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (*root_ / "opened").string() + "\"\n",
               true);
    // %u passes the URL to the handler; this entry claims https and mailto.
    write_file(data / "applications" / "zelk-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (bin / "record").string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
    // A file manager that also claims a scheme of its own.
    write_file(data / "applications" / "zelk-files.desktop",
               "[Desktop Entry]\nType=Application\nName=Files\nExec=" + (bin / "record").string() +
                   " %u\nMimeType=inode/directory;x-scheme-handler/zelk-files;\n");
    // Makes the two entries the defaults for their schemes, so GIO's lookup lands on them.
    write_file(config / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=zelk-recorder.desktop\n"
               "x-scheme-handler/mailto=zelk-recorder.desktop\n"
               "x-scheme-handler/zelk-files=zelk-files.desktop\n");
    // An executable named gnome-control-center in the test's bin folder that records its arguments
    // into "settings"; it is only found once PATH points at bin.
    write_file(bin / "gnome-control-center",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (*root_ / "settings").string() + "\"\n", true);
    // Only our folders: the machine's own handlers must not answer.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // System data and config folders point at a path that is never created, so no handlers
    // installed on the machine are found.
    setenv("XDG_DATA_DIRS", (*root_ / "none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (*root_ / "none").c_str(), 1);
    // An empty desktop name, so lookup does not prefer a desktop-specific default list over the
    // one written here.
    setenv("XDG_CURRENT_DESKTOP", "", 1);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }

  // Builds a bare app state by hand instead of through build_app; with_opener decides whether the
  // opener plugin is registered.
  static AppHandle app_with_opener(bool with_opener) {
    auto state = std::make_shared<detail::AppState>();
    if (with_opener) state->plugins.push_back(opener_plugin({}));
    return AppHandle(state);
  }

  // Created in SetUpTestSuite and freed in TearDownTestSuite, so it lives exactly as long as the
  // suite.
  static fs::path* root_;
};
fs::path* OpenerTest::root_ = nullptr;

TEST_F(OpenerTest, BothEntriesReachTheDesktopsDefaultHandler) {
  const auto app = app_with_opener(true);
  // The space in the path is passed on percent-encoded, as the recorded line shows.
  ASSERT_TRUE(open_with_system_opener(app, "https://example.com/a b"));
  EXPECT_EQ(wait_for_file(*root_ / "opened"), "https://example.com/a%20b\n");
  // Removed so the next call's line is checked on its own.
  fs::remove(*root_ / "opened");
  ASSERT_TRUE(open_url_with_opener(app, "mailto:x@example.com"));
  EXPECT_EQ(wait_for_file(*root_ / "opened"), "mailto:x@example.com\n");
  fs::remove(*root_ / "opened");
}

TEST_F(OpenerTest, FailuresComeBackAsErrors) {
  // Both entries refuse file: in either case; the last check confirms no handler ran for any call
  // in this test.
  EXPECT_FALSE(open_with_system_opener(app_with_opener(true), "file:///etc/passwd"));
  EXPECT_FALSE(open_url_with_opener(app_with_opener(true), "FILE:///etc/passwd"));
  // No handler for the scheme at all.
  EXPECT_FALSE(open_with_system_opener(app_with_opener(true), "zelk-nothing:x"));
  // Its handler opens folders: a file manager, whatever the scheme is called.
  EXPECT_FALSE(open_with_system_opener(app_with_opener(true), "zelk-files:///etc"));
  EXPECT_FALSE(open_url_with_opener(app_with_opener(true), "ZELK-FILES:x"));
  // The new-window road goes through the service, which must be there.
  EXPECT_FALSE(open_url_with_opener(app_with_opener(false), "https://example.com/"));
  EXPECT_FALSE(fs::exists(*root_ / "opened"));
}

TEST_F(OpenerTest, NotificationSettingsOpenTheDesktopsPanelWhenOneIsInstalled) {
  // PATH is saved and restored so later tests see the original search path; a missing PATH is
  // restored as empty.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (*root_ / "bin").c_str(), 1);
  // The settings route runs the gnome-control-center found on PATH with the argument
  // "notifications".
  EXPECT_TRUE(open_with_system_opener(app_with_opener(true), "ms-settings:notifications"));
  EXPECT_EQ(wait_for_file(*root_ / "settings"), "notifications\n");

  // With PATH pointing at a folder that does not exist, no panel is found and the call fails.
  setenv("PATH", (*root_ / "none").c_str(), 1);
  EXPECT_FALSE(open_with_system_opener(app_with_opener(true), "ms-settings:notifications"));
  setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace zelk::shell
