/*
 * Tests the pure window helpers with one input table per behaviour: page title to window title,
 * media-request verdict by origin, window-label kinds, the start-address script, and bridge-script
 * marker substitution. Each row goes through the helper and is compared with the expected value.
 * The last test also reads the bridge source file from the source tree and requires the built-in
 * copy to match it byte for byte.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "lib/windows.h"

namespace zelk {
namespace {

// A title counts as blank only when every code point is Unicode white space. Any other title is
// returned unchanged, padding included, so "  Inbox  " keeps its spaces.
TEST(WindowTitle, BlankPageTitlesGiveTheProductName) {
  const struct {
    std::string page;
    std::string window;
  } cases[] = {
      {"", "ZELK"},
      {" \t\n\r\f\v", "ZELK"},
      // NEL, no-break space, ogham space, en quad .. hair space, line and
      // paragraph separators, narrow no-break, medium mathematical, ideographic.
      {"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000", "ZELK"},
      {"  Inbox  ", "  Inbox  "},
      {"\u3000Inbox\u00A0", "\u3000Inbox\u00A0"},
      // Not white space by the Unicode property: zero-width space, BOM.
      {"\u200B", "\u200B"},
      {"\uFEFF", "\uFEFF"},
      // Ill-formed UTF-8 is text, not blank.
      {"\xC2", "\xC2"},
      {"\xE3\x80", "\xE3\x80"},
  };
  // Streaming c.page into the failure message shows which row failed, because EXPECT_EQ alone
  // would print only the two titles.
  for (const auto& c : cases) EXPECT_EQ(window_title_for(c.page), c.window) << c.page;
}

// Only the exact scheme, host and default port of the site get ask_user. A subdomain, plain http,
// another port, a longer host ending elsewhere, the custom scheme, the opaque "null" origin and
// the empty string are all denied.
TEST(MediaRequests, OnlyTheSiteOriginIsAsked) {
  using shell::MediaRequestAnswer;
  const struct {
    std::string origin;
    MediaRequestAnswer expected;
  } cases[] = {
      {"https://zelk.app", MediaRequestAnswer::ask_user},
      {"https://www.zelk.app", MediaRequestAnswer::deny},
      {"http://zelk.app", MediaRequestAnswer::deny},
      {"https://zelk.app:8443", MediaRequestAnswer::deny},
      {"https://app.zelk.app", MediaRequestAnswer::deny},
      {"https://zelk.app.example.com", MediaRequestAnswer::deny},
      {"zelk-app://localhost", MediaRequestAnswer::deny},
      {"null", MediaRequestAnswer::deny},
      {"", MediaRequestAnswer::deny},
  };
  // The same view, labelled "main" and built on a default AppHandle, serves every row, so the
  // origin is the only thing that changes.
  const shell::WebView webview(shell::AppHandle(), "main");
  for (const auto& c : cases) {
    // The verdict must match for all three camera and microphone combinations, so the kind of
    // device never changes the answer.
    for (const auto& [camera, microphone] : {std::pair{true, true}, {true, false}, {false, true}}) {
      EXPECT_EQ(media_request_handler(webview, {c.origin, camera, microphone}), c.expected) << c.origin;
    }
  }
}

// Matching is exact and case-sensitive. Only "main" is the main window, and a pop-up label only
// needs the "popup-" prefix, so even "popup-" itself counts.
TEST(WindowLabels, MainAndPopupAreToldByTheirExactText) {
  const struct {
    std::string label;
    bool main, popup;
  } cases[] = {
      {"main", true, false},   {"Main", false, false},  {"main-1", false, false}, {"popup-0", false, true},
      {"popup-", false, true}, {"popup", false, false}, {"Popup-1", false, false}, {"pip-0", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_main_window(c.label), c.main) << c.label;
    EXPECT_EQ(is_popup_label(c.label), c.popup) << c.label;
  }
}

TEST(StartUrlScript, SetsTheStartAddressAsOneJsonString) {
  // The address must be written as a quoted JSON string literal assigned to the global.
  EXPECT_EQ(start_url_script(), "window.__ZELK_START__ = \"https://zelk.app/workspace\";");
}

// Every occurrence of each marker is replaced, the version first and then the platform on that
// result. So a version that contains the platform marker ends up as the platform value, and an
// empty version deletes its markers.
TEST(BridgeScript, VersionIsReplacedFirstThenPlatform) {
  const struct {
    std::string bridge, version, platform, expected;
  } cases[] = {
      {"v=__ZELK_VERSION__;p=__ZELK_PLATFORM__;v2=__ZELK_VERSION__", "0.1.3", "windows",
       "v=0.1.3;p=windows;v2=0.1.3"},
      {"no markers", "0.1.3", "windows", "no markers"},
      // A version that itself carries the platform marker gets it replaced too.
      {"__ZELK_VERSION__", "__ZELK_PLATFORM__", "windows", "windows"},
      {"__ZELK_VERSION____ZELK_VERSION__", "", "x", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prepare_bridge_script(c.bridge, c.version, c.platform), c.expected) << c.bridge;
  }
}

TEST(BridgeScript, IsTheSourceFileBuiltIn) {
  // ZELK_SOURCE_DIR is given by the build. Binary mode keeps line endings unchanged so the
  // comparison is exact.
  std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/src/bridge.js", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Without this check a missing file would give empty text, and an empty built-in script would
  // still compare equal.
  ASSERT_FALSE(text.str().empty());
  EXPECT_EQ(bridge_script(), text.str());
  // Running the real script through preparation shows that both markers appear in it only in the
  // spellings that get replaced.
  const std::string prepared = prepare_bridge_script(bridge_script(), "0.1.3", "windows");
  EXPECT_EQ(prepared.find("__ZELK_VERSION__"), std::string::npos);
  EXPECT_EQ(prepared.find("__ZELK_PLATFORM__"), std::string::npos);
}

}  // namespace
}  // namespace zelk
