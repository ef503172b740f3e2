// The checker as the program builds it, over every command name, window label
// and kind of page that matters, and the checker's own rules on a hand-made
// table.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/capabilities.h"
#include "platform/acl/acl.h"
#include "platform/url/url.h"

namespace zelk::acl {
namespace {

// The checker the program builds for its real site, shared by the tests below.
std::shared_ptr<const PermissionAuthority> product_authority() {
  auto a = build_app_permissions("https://zelk.app");
  EXPECT_TRUE(a) << a.error();
  return *a;
}

struct Page {
  const char* url;  // nullptr: a built-in page
  bool allowed;
};

// Refused text, or "" when allowed.
std::string decide(const PermissionAuthority& authority, std::string_view command,
                   std::string_view label, const Page& page) {
  // An unparsable page URL stays empty, so the call is made as a remote page with a null URL, just
  // as when the shell cannot parse the address.
  std::optional<url::Url> parsed;
  if (page.url) {
    auto u = url::Url::parse(page.url);
    if (u) parsed = *u;
  }
  const CallingPage calling = page.url ? CallingPage::remote(parsed ? &*parsed : nullptr)
                                       : CallingPage::local();
  // The same label serves as both the window label and the web-view label.
  auto status = authorize_call(authority, {command, label, label, calling});
  // Returns an empty string when allowed, otherwise the checker's refusal text.
  return status ? std::string() : status.error();
}

TEST(AppCapabilities, DecidesByCommandLabelAndPage) {
  const auto authority = product_authority();
  ASSERT_TRUE(authority);

  // Names match exactly. A capital letter, a surrounding space, a suffix, a hyphen in place of the
  // underscore, or a service-style "plugin:" name is refused.
  const std::pair<const char*, bool> commands[] = {
      {"close_pip", true},
      {"focus_window", true},
      {"notification_permission", true},
      {"notify", true},
      {"open_external_url", true},
      {"open_notification_settings", true},
      {"remove_notification", true},
      {"request_notification_permission", true},
      {"resize_pip", true},
      {"set_badge", true},
      {"Set_badge", false},
      {"set_badge ", false},
      {" set_badge", false},
      {"set_badge2", false},
      {"set-badge", false},
      {"", false},
      {"plugin:notification|notify", false},
      {"plugin:dialog|message", false},
      {"plugin:window|close", false},
      {"eval", false},
  };
  // Only "main" exactly, or "popup-" followed by something, passes. Case matters, and "pip-"
  // labels have no grant.
  const std::pair<const char*, bool> labels[] = {
      {"main", true},   {"popup-3", true}, {"popup-0", true}, {"pip-1", false},
      {"Main", false},  {"main2", false},  {"MAIN", false},   {"Popup-3", false},
      {"xpopup-3", false}, {"", false},
  };
  // Only https on the site's host or its www host, on the default port, is allowed. Host case is
  // ignored, and an explicit :443 counts as the default port. Other schemes, ports and subdomains
  // are refused, as are lookalike hosts, userinfo tricks and pages the shell could not parse.
  const Page pages[] = {
      {nullptr, true},
      {"https://zelk.app/workspace", true},
      {"https://zelk.app/", true},
      {"https://zelk.app/workspace/room?call=1&x=%20y#participants", true},
      {"https://zelk.app:443/workspace", true},
      {"https://ZELK.app/workspace", true},
      {"https://www.zelk.app/pricing", true},
      {"https://www.zelk.app/?q=1#f", true},
      {"http://www.zelk.app/pricing", false},
      {"http://zelk.app/workspace", false},
      {"https://zelk.app:8443/workspace", false},
      {"https://auth.zelk.app/login", false},
      {"https://www.www.zelk.app/", false},
      {"https://zelk.app.example.com/", false},
      {"https://example.com/?next=https://zelk.app/", false},
      {"https://user@zelk.app.evil.test/", false},
      {"wss://zelk.app/", false},
      {"about:blank", false},
      {"about:blank#zelk-pip", false},
      {"data:text/html,<p>zelk.app</p>", false},
      {"not a url", false},  // the shell could not parse it
  };

  // The full cross product is 20 commands × 10 labels × 21 pages, or 4200 cases. A call passes
  // only when all three parts are allowed, and every refusal carries the same text naming the
  // command.
  for (const auto& [command, command_ok] : commands) {
    for (const auto& [label, label_ok] : labels) {
      for (const auto& page : pages) {
        SCOPED_TRACE(std::string(command) + " | " + label + " | " + (page.url ? page.url : "<built-in>"));
        const bool allowed = command_ok && label_ok && page.allowed;
        EXPECT_EQ(decide(*authority, command, label, page),
                  allowed ? "" : "Command " + std::string(command) + " not allowed by ACL");
      }
    }
  }
}

TEST(AppCapabilities, EveryKeptGrantIsReturnedInTableOrder) {
  const auto authority = product_authority();
  ASSERT_TRUE(authority);
  // resolve_access returns pointers into the table itself. A local call matches grant 0 only.
  auto local = authority->resolve_access({"notify", "main", "main", CallingPage::local()});
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0], &authority->allowed_commands().at("notify")[0]);

  auto page = url::Url::parse("https://www.zelk.app/");
  ASSERT_TRUE(page);
  // A www page matches grant 2 only, not the bare-origin grant 1.
  auto www = authority->resolve_access({"notify", "popup-1", "popup-1", CallingPage::remote(&*page)});
  ASSERT_EQ(www.size(), 1u);
  EXPECT_EQ(www[0], &authority->allowed_commands().at("notify")[2]);
}

TEST(AppCapabilities, EndToEndOriginOnAnIpAddress) {
  // The end-to-end site runs on plain http on the loopback address, which has
  // no www host: the grants cover the built-in pages and that origin only.
  auto built = build_app_permissions("http://127.0.0.1:47615");
  ASSERT_TRUE(built) << built.error();
  const auto& authority = **built;
  // An IP origin has no www variant, so only two grants are made: the local one and the origin.
  EXPECT_EQ(authority.allowed_commands().at("set_badge").size(), 2u);
  EXPECT_EQ(decide(authority, "set_badge", "main", {"http://127.0.0.1:47615/workspace?x#y", true}), "");
  EXPECT_EQ(decide(authority, "set_badge", "main", {nullptr, true}), "");
  // The port must match exactly, and localhost is not treated as 127.0.0.1.
  EXPECT_NE(decide(authority, "set_badge", "main", {"http://127.0.0.1:47616/", false}), "");
  EXPECT_NE(decide(authority, "set_badge", "main", {"http://localhost:47615/", false}), "");
  // A correct page with an ungranted label is still refused.
  EXPECT_NE(decide(authority, "set_badge", "pip-2", {"http://127.0.0.1:47615/", false}), "");
}

// The checker's rules themselves, on a table the program would never build.
class CheckerRules : public ::testing::Test {
 protected:
  // Each helper records a test failure when its text does not compile.
  static url::WildcardPattern wild(const char* text) {
    auto p = compile_window_pattern(text);
    EXPECT_TRUE(p) << text;
    return *p;
  }
  static GrantContext remote(const char* text) {
    auto p = compile_url_pattern(text);
    EXPECT_TRUE(p) << text;
    return RemoteContext{*p};
  }
  static CommandGrant grant(GrantContext context, std::vector<url::WildcardPattern> windows,
                            std::vector<url::WildcardPattern> webviews = {}) {
    // The grant carries no scope reference.
    return CommandGrant{std::move(context), std::move(windows), std::move(webviews), std::nullopt};
  }
};

// A grant matches when either the window label or the web-view label fits one of its patterns. A
// deny applies on its pages whatever the labels, so the deny below names only "nobody" yet still
// refuses "other"/"view-2" on /private/x.
TEST_F(CheckerRules, DenyWinsWhateverTheLabelsAndWebViewPatternsCount) {
  ResolvedGrants g;
  g.allowed["cmd"].push_back(grant(LocalContext{}, {wild("main")}));
  g.allowed["cmd"].push_back(grant(remote("https://a.test/*"), {}, {wild("view-*")}));
  // The deny names no window of the caller, yet still refuses on its pages.
  g.denied["cmd"].push_back(grant(remote("https://a.test/private/*"), {wild("nobody")}));
  // The authority is built from an empty first argument, with the hand-made table as the only
  // grants.
  const auto authority = build_permission_authority({}, std::move(g));

  auto pub = url::Url::parse("https://a.test/public");
  auto priv = url::Url::parse("https://a.test/private/x");
  ASSERT_TRUE(pub && priv);
  struct Case {
    const char* window;
    const char* webview;
    const url::Url* page;  // nullptr: local
    bool allowed;
  };
  const Case cases[] = {
      {"main", "main", nullptr, true},
      {"other", "main", nullptr, false},        // local grant names windows only
      {"other", "view-2", &*pub, true},         // web-view pattern suffices
      {"main", "main", &*pub, false},           // remote grant names no window
      {"other", "view-2", &*priv, false},       // denied context
      {"main", "main", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + "/" + c.webview);
    const auto page = c.page ? CallingPage::remote(c.page) : CallingPage::local();
    // Access means resolve_access returned at least one grant.
    EXPECT_EQ(!authority.resolve_access({"cmd", c.window, c.webview, page}).empty(), c.allowed);
  }
}

// With check_own_commands off and an empty table, the program's own commands pass for any label,
// such as "pip-0". Plugin-style names are still refused, with the same ACL text.
TEST_F(CheckerRules, UncheckedOwnCommandsStillGateServiceCommands) {
  ResolvedGrants g;
  g.check_own_commands = false;
  const auto authority = build_permission_authority({}, std::move(g));
  const auto local = CallingPage::local();
  EXPECT_TRUE(authorize_call(authority, {"set_badge", "pip-0", "pip-0", local}));
  const auto refused = authorize_call(authority, {"plugin:dialog|message", "main", "main", local});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:dialog|message not allowed by ACL");
}

}  // namespace
}  // namespace zelk::acl
