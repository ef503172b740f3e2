// Which way a navigation or a new-window request goes, by URL, with the
// product's site origin (https://zelk.app).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/navigation.h"
#include "lib/pip.h"

namespace zelk {
namespace {

constexpr std::string_view kAssetScheme = "zelk-app";
// What the desktop's file system layer serves on a desktop with GVfs.
const std::vector<std::string> kFileSchemes = {"file", "resource", "smb", "sftp", "trash", "recent"};

TEST(Navigation, DecidesByScheme) {
  struct Case {
    std::string url;
    NavigationAction expected;
  };
  const std::vector<Case> cases = {
      {"https://example.com/any/path?q=1", NavigationAction::allow},
      {"HTTPS://ZELK.APP/", NavigationAction::allow},
      {"http://example.com/", NavigationAction::allow},
      {"about:blank", NavigationAction::allow},
      {"zelk-app://localhost/index.html", NavigationAction::allow},
      {"blob:https://zelk.app/0b2c", NavigationAction::allow},
      {"data:text/html,<p>x", NavigationAction::allow},
      {"zelk://open?path=/x", NavigationAction::deep_link},
      {"mailto:someone@example.com", NavigationAction::open_externally},
      {"ftp://example.com/file", NavigationAction::open_externally},
      {"tel:+390000", NavigationAction::open_externally},
      {"file:///etc/passwd", NavigationAction::refuse},
      {"FILE:///home/user/x.desktop", NavigationAction::refuse},
      {"not a url", NavigationAction::refuse},
      // Schemes the desktop serves as files are refused like "file".
      {"smb://attacker.example/share", NavigationAction::refuse},
      {"SFTP://host/etc/passwd", NavigationAction::refuse},
      {"trash:///", NavigationAction::refuse},
      {"resource:///org/gtk/x", NavigationAction::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.url, kAssetScheme, kFileSchemes), c.expected) << c.url;
  // Without the desktop's list, "file" is still refused.
  EXPECT_EQ(decide_navigation("file:///etc/passwd", kAssetScheme, {}), NavigationAction::refuse);
  EXPECT_EQ(decide_navigation("smb://host/share", kAssetScheme, {}), NavigationAction::open_externally);
}

TEST(Navigation, AssetSchemeIsTheShellsOwn) {
  EXPECT_EQ(decide_navigation("zelk-app://localhost/index.html", "other-assets", kFileSchemes),
            NavigationAction::open_externally);
  EXPECT_EQ(decide_navigation("other-assets://localhost/index.html", "other-assets", kFileSchemes),
            NavigationAction::allow);
}

TEST(NewWindow, FirstMatchWins) {
  struct Case {
    std::string url;
    bool is_popup;
    NewWindowAction expected;
  };
  const std::vector<Case> cases = {
      // Floating call window requests, from any window.
      {"about:blank#zelk-pip", false, NewWindowAction::pip},
      {"about:blank#zelk-pip", true, NewWindowAction::pip},
      {"about:srcdoc?x#zelk-pip", false, NewWindowAction::pip},
      // Other "about" URLs, close misses of the fragment included.
      {"about:blank", false, NewWindowAction::popup},
      {"about:blank#zelk-pip-2", false, NewWindowAction::popup},
      {"about:blank#ZELK-PIP", false, NewWindowAction::popup},
      {"https://example.com/#zelk-pip", false, NewWindowAction::open_externally},
      // The product site.
      {"https://zelk.app/workspace/a?b=1#c", false, NewWindowAction::popup},
      {"https://www.zelk.app:8443/x", false, NewWindowAction::popup},
      {"http://www.zelk.app/", false, NewWindowAction::popup},
      {"blob:https://zelk.app/0b2c", false, NewWindowAction::popup},
      {"http://zelk.app/", false, NewWindowAction::open_externally},
      {"https://docs.zelk.app/", false, NewWindowAction::open_externally},
      {"https://zelk.app.example.com/", false, NewWindowAction::open_externally},
      // Outside http(s): a pop-up keeps it, other windows hand it out.
      {"https://example.com/", false, NewWindowAction::open_externally},
      {"https://example.com/", true, NewWindowAction::popup},
      {"http://example.com/", true, NewWindowAction::popup},
      {"mailto:a@example.com", true, NewWindowAction::open_externally},
      {"ftp://example.com/", true, NewWindowAction::open_externally},
      {"data:text/html,x", false, NewWindowAction::open_externally},
      // Local paths never reach the opener, nor a pop-up window, even on the
      // www host that the site test accepts whatever the scheme.
      {"file:///etc/passwd", false, NewWindowAction::deny},
      {"file:///etc/passwd", true, NewWindowAction::deny},
      {"file://www.zelk.app/etc/passwd", false, NewWindowAction::deny},
      {"FILE://www.zelk.app/etc/passwd", true, NewWindowAction::deny},
      {"smb://www.zelk.app/share", false, NewWindowAction::deny},
      {"smb://attacker.example/share", false, NewWindowAction::deny},
      {"sftp://attacker.example/x", true, NewWindowAction::deny},
      {"trash:///", false, NewWindowAction::deny},
      {"recent:///", true, NewWindowAction::deny},
      {"", false, NewWindowAction::deny},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_new_window(c.url, c.is_popup, kFileSchemes), c.expected) << c.url << " popup=" << c.is_popup;
  EXPECT_EQ(decide_new_window("file://www.zelk.app/etc/passwd", false, {}), NewWindowAction::deny);
}

TEST(NewWindow, PopupLabels) {
  EXPECT_EQ(popup_label(0), "popup-0");
  EXPECT_EQ(popup_label(4294967295u), "popup-4294967295");
}

TEST(FindPip, FirstLabelWithThePrefix) {
  using Labels = std::vector<std::string>;
  EXPECT_EQ(first_pip_label(Labels{"main", "popup-0", "pip-3", "pip-4"}), "pip-3");
  EXPECT_EQ(first_pip_label(Labels{"pip-"}), "pip-");
  EXPECT_EQ(first_pip_label(Labels{"main", "Pip-1", "pip", "popup-pip-2"}), std::nullopt);
}

}  // namespace
}  // namespace zelk
