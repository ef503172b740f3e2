/*
 * Checks deep_link_action, which turns a parsed app link into a main-window action. The sign-in
 * callback becomes a location.assign to the site's callback carrying the code and an optional
 * checked next path. Other links become a navigation script, a plain show, or nothing. describe
 * flattens each action into a string, and assign and nav rebuild the exact scripts the cases
 * expect. Further tests cover the origin text in site_navigation_script and parse_url_list's
 * all-or-nothing reading of a JSON array.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "lib/links.h"

namespace zelk {
namespace {

const std::string origin_text = "https://zelk.example";

// Rebuilt from origin_text on each call, so the origin passed in and the expected scripts share
// one spelling.
url::Url origin() { return url::Url::parse(origin_text).value(); }

// "run:<script>", "show" or "nothing".
std::string describe(const LinkAction& action) {
  if (const auto* run = std::get_if<link_action::RunInMain>(&action)) return "run:" + run->script;
  if (std::holds_alternative<link_action::ShowMain>(action)) return "show";
  return "nothing";
}

std::string assign(const std::string& query) {
  return "run:location.assign(\"" + origin_text + "/auth/callback?" + query + "\")";
}

// Mirrors the emitted script: if the page is already on the origin and defines __zelkDesktopOpen,
// the path goes to that function, otherwise the page loads origin plus path. json_path is inserted
// as already-escaped JSON string content.
std::string nav(const std::string& json_path) {
  return "run:(function(p,o){if(location.origin===o&&typeof window.__zelkDesktopOpen==='function')"
         "window.__zelkDesktopOpen(p);else location.assign(o+p);})(\"" +
         json_path + "\",\"" + origin_text + "\")";
}

// The expected action when a callback has no usable code: the window is sent to the site's login
// page with an oauth error.
const std::string login = nav("/login?error=oauth");

struct Case {
  std::string link;
  std::string expected;
};

TEST(DeepLink, DecidesWhatTheMainWindowDoes) {
  // 512 letters is the longest code accepted, and 513 falls back to login.
  const std::string letters512(512, 'a'), letters513(513, 'a');
  // A code must be 1 to 512 characters after decoding, drawn only from letters, digits, '-', '.',
  // '_' and '~'. '~' is re-encoded as %7E and %2D decodes to '-', while '+', '/', '=', '%',
  // non-ASCII or quotes send the window to login. Only the first code and the first next are read.
  // next is kept only when it starts with a single '/', has no backslash right after that slash
  // and has no tab, CR or LF anywhere. It is then re-encoded, with spaces as '+'.
  const Case cases[] = {
      // The sign-in return.
      {"zelk://auth/callback?code=abc", assign("code=abc")},
      {"zelk://auth/callback?code=abc&next=/workspace/x", assign("code=abc&next=%2Fworkspace%2Fx")},
      {"zelk://auth/callback?next=/workspace/x&code=abc", assign("code=abc&next=%2Fworkspace%2Fx")},
      {"zelk://auth/callback?code=abc&next=/", assign("code=abc&next=%2F")},
      {"zelk://auth/callback?code=abc&next=", assign("code=abc")},
      {"zelk://auth/callback?code=abc&next=x", assign("code=abc")},
      {"zelk://auth/callback?code=abc&next=//evil.example/", assign("code=abc")},
      {"zelk://auth/callback?code=abc&next=/%5Cevil.example", assign("code=abc")},
      {"zelk://auth/callback?code=abc&next=/\\", assign("code=abc")},
      {"zelk://auth/callback?code=abc&next=/a%5Cb", assign("code=abc&next=%2Fa%5Cb")},
      // A URL parser drops tabs and line breaks: "/<TAB>/host" is "//host".
      {"zelk://auth/callback?code=abc&next=/%09/evil.example", assign("code=abc")},
      {"zelk://auth/callback?code=abc&next=/%0A/evil.example", assign("code=abc")},
      {"zelk://auth/callback?code=abc&next=/%0D/evil.example", assign("code=abc")},
      {"zelk://auth/callback?code=abc&next=/a%09b", assign("code=abc")},
      {"zelk://auth/callback?code=abc&next=x&next=/ok", assign("code=abc")},
      {"zelk://auth/callback?code=abc&next=%2Fa%20b%22", assign("code=abc&next=%2Fa+b%22")},
      {"zelk://auth/callback?code=" + letters512, assign("code=" + letters512)},
      {"zelk://auth/callback?code=" + letters513, login},
      {"zelk://auth/callback?code=", login},
      {"zelk://auth/callback", login},
      {"zelk://auth/callback?next=/x", login},
      {"zelk://auth/callback?code=a~b", assign("code=a%7Eb")},
      {"zelk://auth/callback?code=A-Z.0_9", assign("code=A-Z.0_9")},
      {"zelk://auth/callback?code=a%2Db", assign("code=a-b")},
      {"zelk://auth/callback?code=a+b", login},
      {"zelk://auth/callback?code=a%2Bb", login},
      {"zelk://auth/callback?code=a/b", login},
      {"zelk://auth/callback?code=a=b", login},
      {"zelk://auth/callback?code=a%25b", login},
      {"zelk://auth/callback?code=%C3%A9", login},
      {"zelk://auth/callback?code=a%22)%3Balert(1)%2F%2F", login},
      {"zelk://auth/callback?code=a+b&code=abc", login},
      {"zelk://auth/callback?code=abc&code=a+b", assign("code=abc")},
      // Host before path, both exact.
      {"zelk://AUTH/callback?code=abc", nav("/callback")},
      {"zelk://auth/callback/?code=abc", nav("/callback/")},
      {"zelk://auth/Callback?code=abc", nav("/Callback")},
      {"zelk://auth/other", nav("/other")},
      {"zelk:/auth/callback?code=abc", nav("/auth/callback")},
      // Site paths.
      {"zelk://open", "show"},
      {"zelk://x/", "show"},
      {"zelk://x/a?path=/settings", nav("/settings")},
      {"zelk://x/a?path=", "show"},
      {"zelk://x/a?path=/", "show"},
      {"zelk://x/a?path=%2Fa%22b", nav("/a\\\"b")},
      {"zelk://x/a%20b", nav("/a%20b")},
      {"zelk://x/a?other=/b", nav("/a")},
      {"zelk://x?path=//host/y", "nothing"},
      {"zelk://x?path=/%5Cevil.example", "nothing"},
      {"zelk://x/\\evil.example", "nothing"},
      {"zelk://x?path=/%09/evil.example", "nothing"},
      {"zelk://x?path=/%0A/evil.example", "nothing"},
      {"zelk://x?path=/%0D/evil.example", "nothing"},
      {"zelk://x?path=/a%0Db", "nothing"},
      {"zelk://x?path=settings", "nothing"},
      {"zelk:settings", "nothing"},
  };
  // Outside the exact lowercase auth host with path /callback, a path query parameter wins over
  // the link's own path, and an empty path or a bare "/" just shows the window. A path that does
  // not start with one '/', or that holds control characters or a leading backslash, does nothing,
  // so the page is never sent to another host.
  for (const auto& c : cases) {
    auto link = url::Url::parse(c.link);
    ASSERT_TRUE(link) << c.link;
    EXPECT_EQ(describe(deep_link_action(link.value(), origin())), c.expected) << c.link;
  }
}

TEST(DeepLink, TheSiteOriginTextHasNoTrailingSolidusAndKeepsItsPort) {
  auto with_port = url::Url::parse("http://127.0.0.1:47615/").value();
  EXPECT_EQ(site_navigation_script("/settings", with_port),
            "(function(p,o){if(location.origin===o&&typeof window.__zelkDesktopOpen==='function')"
            "window.__zelkDesktopOpen(p);else location.assign(o+p);})(\"/settings\",\"http://127.0.0.1:47615\")");
  EXPECT_EQ(site_navigation_script("//x", with_port), std::nullopt);
}

TEST(DeepLink, AnEventPayloadIsAJsonArrayOfUrlsOrNothing) {
  struct PayloadCase {
    std::string payload;
    int links;  // -1: ignored whole
  };
  // Whitespace around the array is allowed and an empty array gives zero links. A non-URL element,
  // a non-string element, trailing text or a top-level value that is not an array rejects the
  // whole payload.
  const PayloadCase cases[] = {
      {R"(["zelk://a/1","zelk://b/2"])", 2},
      {" [\"zelk://a\"]\n\t ", 1},
      {"[]", 0},
      {R"(["zelk://a","not a url"])", -1},
      {R"(["zelk://a"] x)", -1},
      {R"(["zelk://a"][])", -1},
      {R"("zelk://a")", -1},
      {R"([1])", -1},
      {R"([["zelk://a"]])", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    auto links = parse_url_list(c.payload);
    EXPECT_EQ(links ? static_cast<int>(links->size()) : -1, c.links) << c.payload;
  }
  // The result keeps the order of the array.
  auto ordered = parse_url_list(R"(["zelk://a/1","zelk://b/2"])");
  ASSERT_TRUE(ordered);
  EXPECT_EQ((*ordered)[0].href(), "zelk://a/1");
  EXPECT_EQ((*ordered)[1].href(), "zelk://b/2");
}

}  // namespace
}  // namespace zelk
