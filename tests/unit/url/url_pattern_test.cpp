#include <gtest/gtest.h>

#include "platform/url/url_pattern.h"

namespace {

using zelk::url::Url;
using zelk::url::UrlPattern;
using zelk::url::WildcardPattern;

bool pattern_matches(const UrlPattern& pattern, std::string_view url_text) {
  auto url = Url::parse(url_text);
  return url && pattern.matches(*url);
}

TEST(UrlPattern, SitePatternsOfTheCapabilitySet) {
  auto site = UrlPattern::compile("https://zelk.app/*");
  auto www = UrlPattern::compile("https://www.zelk.app/*");
  ASSERT_TRUE(site) << site.error();
  ASSERT_TRUE(www) << www.error();
  EXPECT_EQ(site->text(), "https://zelk.app/*");
  struct Case {
    std::string url;
    bool site, www;
  };
  const Case cases[] = {
      {"https://zelk.app/workspace", true, false},
      {"https://zelk.app/workspace?tab=1#top", true, false},
      {"https://zelk.app", true, false},
      {"https://ZELK.app:443/x", true, false},
      {"https://www.zelk.app/a/b?c#d", false, true},
      {"http://zelk.app/workspace", false, false},
      {"http://www.zelk.app/", false, false},
      {"https://zelk.app:8443/workspace", false, false},
      {"https://auth.zelk.app/", false, false},
      {"https://zelk.app.evil.example/", false, false},
      {"https://user:pw@zelk.app/", true, false},
      {"about:blank", false, false},
      {"data:text/html,<p>zelk.app</p>", false, false},
      {"blob:https://zelk.app/uuid", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pattern_matches(*site, c.url), c.site) << c.url;
    EXPECT_EQ(pattern_matches(*www, c.url), c.www) << c.url;
  }
}

TEST(UrlPattern, PartsDefaultsAndCanonicalForm) {
  struct Case {
    std::string pattern, url;
    bool match;
  };
  const Case cases[] = {
      // A default port written out matches the empty port, and only that.
      {"https://zelk.app:443/*", "https://zelk.app/x", true},
      {"https://zelk.app:443/*", "https://zelk.app:444/x", false},
      {"http://zelk.app:8080/*", "http://zelk.app:8080/", true},
      // A missing, empty or "/" path matches every path; so do a missing
      // search and hash.
      {"https://zelk.app", "https://zelk.app/any/path?q#h", true},
      {"https://zelk.app/", "https://zelk.app/any/path", true},
      {"https://zelk.app/?#", "https://zelk.app/p?q#h", true},
      // Literal parts must match exactly.
      {"https://zelk.app/docs/*", "https://zelk.app/docs/a", true},
      {"https://zelk.app/docs/*", "https://zelk.app/blog/a", false},
      {"https://zelk.app/docs", "https://zelk.app/docs/", false},
      {"https://zelk.app/a?x=1", "https://zelk.app/a?x=1", true},
      {"https://zelk.app/a?x=1", "https://zelk.app/a?x=2", false},
      {"https://zelk.app/a#top", "https://zelk.app/a#bottom", false},
      // Wildcards inside a part.
      {"https://*.zelk.app/*", "https://www.zelk.app/", true},
      {"https://*.zelk.app/*", "https://zelk.app/", false},
      {"*://zelk.app/*", "http://zelk.app/", true},
      {"https://zelk.app/*/edit", "https://zelk.app/a/b/edit", true},
      {"https://zelk.app/*/edit", "https://zelk.app/edit", false},
      // The pattern is canonicalized like a URL.
      {"HTTPS://ZELK.APP/a/../%7e b/*", "https://zelk.app/%7e%20b/x", true},
      {"https://zelk.app/caf\xC3\xA9", "https://zelk.app/caf%C3%A9", true},
      {"https://b\xC3\xBC" "cher.example/*", "https://xn--bcher-kva.example/", true},
      // Escaped characters are literal.
      {"https://zelk.app/a\\*b", "https://zelk.app/a*b", true},
      {"https://zelk.app/a\\*b", "https://zelk.app/axb", false},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern_matches(*pattern, c.url), c.match) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPattern, UnsupportedOrInvalidPatternsDoNotCompile) {
  const char* patterns[] = {
      "https://zelk.app/:id",          // named group
      "https://zelk.app/(\\d+)",       // regular expression
      "https://zelk.app/{a,b}",        // "{}" group
      "https://zelk.app/*?",           // modifier
      "https://zelk.app/a+",           // modifier
      "https://zelk.app:http/",        // port that is no number
      "https://zelk.app:70000/",       // port out of range
      "https://zel k.app/*",           // forbidden host character
      "/relative/*",                   // no scheme
      "https://zelk.app/a\\",          // dangling escape
  };
  for (const char* text : patterns) EXPECT_FALSE(UrlPattern::compile(text)) << text;
}

TEST(UrlPattern, ManyWildcardsMatchInLinearTime) {
  auto pattern = UrlPattern::compile("https://zelk.app/*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(pattern);
  std::string path(1 << 18, 'a');
  EXPECT_FALSE(pattern_matches(*pattern, "https://zelk.app/" + path));
  EXPECT_TRUE(pattern_matches(*pattern, "https://zelk.app/" + path + "b"));
}

TEST(WildcardPattern, WindowLabels) {
  struct Case {
    std::string pattern, label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"popup-*", "popup-3", true},
      {"popup-*", "popup-", true},
      {"popup-*", "popup-12345", true},
      {"popup-*", "main", false},
      {"popup-*", "pip-1", false},
      {"popup-*", "Popup-1", false},
      {"pip-?", "pip-1", true},
      {"pip-?", "pip-12", false},
      {"pip-?", "pip-", false},
      {"w[abc]", "wb", true},
      {"w[abc]", "wd", false},
      {"w[a-z]", "wq", true},
      {"w[a-z]", "wQ", false},
      {"w[!x]", "wy", true},
      {"w[!x]", "wx", false},
      {"w[]]", "w]", true},
      {"a/b.*", "a/b.c", true},
      {".*", ".hidden", true},
      {"*", "", true},
      {"?", "\xC3\xA9", true},  // one character, not one byte
      {"*a*a*a*b", std::string(4096, 'a'), false},
  };
  for (const auto& c : cases) {
    auto pattern = WildcardPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.label), c.match) << c.pattern << " vs " << c.label;
  }
  EXPECT_FALSE(WildcardPattern::compile("popup-[0-9"));
  EXPECT_FALSE(WildcardPattern::compile("["));
}

}  // namespace
