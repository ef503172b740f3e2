#include <gtest/gtest.h>

#include <string>

#include "platform/url/url.h"

namespace {

using zelk::url::error_text;
using zelk::url::Pairs;
using zelk::url::ParseError;
using zelk::url::Url;

Url must_parse(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : *Url::parse("about:blank");
}

TEST(UrlErrors, EachFailureKindHasItsText) {
  struct Case {
    std::string input;
    std::string text;
  };
  const Case cases[] = {
      {"http://", "empty host"},
      {"https://user@/path", "empty host"},
      {"http://:80/", "empty host"},
      {"sc://:1/", "empty host"},
      {"http://xn--a.com/", "invalid international domain name"},
      {"http://a\xE2\x80\x8C" "b.com/", "invalid international domain name"},  // ZWNJ out of context
      {"https://\xC2\xAD/", "invalid international domain name"},              // maps to nothing
      {"http://xn--wca/", "invalid international domain name"},  // stands for a capital letter
      {"http://\xD7\x90" "b/", "invalid international domain name"},  // left-to-right letter in a right-to-left label
      {"http://example.com:65536/", "invalid port number"},
      {"http://example.com:8o/", "invalid port number"},
      {"http://example.com:99999999999999999999/", "invalid port number"},
      {"http://256.0.0.1/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://exa mple.com/", "invalid domain character"},
      {"http://ex%25ample.com/", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"sc://a^b/", "invalid domain character"},
      {"example.com/path", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"//example.com", "relative URL without a base"},
      {"1http://example.com", "relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
    EXPECT_EQ(error_text(url.error()), c.text) << c.input;
  }
}

TEST(UrlErrors, RelativeReferenceAgainstOpaquePathBaseFails) {
  Url base = must_parse("mailto:someone@example.com");
  auto joined = base.join("other");
  ASSERT_FALSE(joined);
  EXPECT_EQ(error_text(joined.error()), "relative URL without a base");
  // A bare fragment is the one reference such a base accepts.
  EXPECT_EQ(base.join("#x")->href(), "mailto:someone@example.com#x");
}

TEST(UrlComponents, AccessorsReadTheParsedRecord) {
  Url url = must_parse("HTTPS://User:Pa%20ss@Zelk.APP:8443/a/./b/../c?q=1#frag");
  EXPECT_EQ(url.href(), "https://User:Pa%20ss@zelk.app:8443/a/c?q=1#frag");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "User");
  EXPECT_EQ(url.password(), "Pa%20ss");
  EXPECT_EQ(url.host(), "zelk.app");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/a/c");
  EXPECT_EQ(url.query(), "q=1");
  EXPECT_EQ(url.fragment(), "frag");
  EXPECT_TRUE(url.is_special());
  EXPECT_FALSE(url.has_opaque_path());

  Url opaque = must_parse("mailto:Someone@Example.com?subject=hi");
  EXPECT_EQ(opaque.host(), std::nullopt);
  EXPECT_EQ(opaque.path(), "Someone@Example.com");
  EXPECT_TRUE(opaque.has_opaque_path());
  EXPECT_FALSE(opaque.is_special());

  Url bare = must_parse("https://zelk.app:443");
  EXPECT_EQ(bare.href(), "https://zelk.app/");
  EXPECT_EQ(bare.port(), std::nullopt);
  EXPECT_EQ(bare.query(), std::nullopt);
  EXPECT_EQ(must_parse("https://zelk.app/?#").query(), "");
}

// UTS #46 as URL hosts use it: nontransitional, without the hyphen and DNS
// length rules, and with the symbols that IDNA2008 alone would refuse.
TEST(UrlHosts, IdnaWithoutHyphenOrLengthRules) {
  const std::string long_label(70, 'a');
  std::string long_name;  // over 253 octets in labels of 60
  for (int i = 0; i < 5; ++i) long_name += std::string(60, 'a') + (i < 4 ? "." : "");
  struct Case {
    std::string input, host;
  };
  const Case cases[] = {
      {"http://B\xC3\xBC" "cher.DE/", "xn--bcher-kva.de"},
      {"http://fa\xC3\x9F.de/", "xn--fa-hia.de"},
      {"http://\xE2\x98\x83/", "xn--n3h"},
      {"http://\xF0\x9F\x92\xA9.com/", "xn--ls8h.com"},
      {"http://xn--ls8h/", "xn--ls8h"},
      {"http://\xC3\xBC" + long_label + "/", "xn--" + long_label + "-tgh"},
      {"http://x..\xC3\x9F/", "x..xn--zca"},
      {"http://\xC3\xBC." + long_name + "/", "xn--tda." + long_name},
      {"http://\xC3\xBC-/", "xn----dha"},
      {"http://-\xC3\xBC.com/", "xn----eha.com"},
      {"http://ab--\xC3\xBC/", "xn--ab---3ra"},
      {"http://xn----dha/", "xn----dha"},
      {"http://\xC3\xBC." + long_label + "/", "xn--tda." + long_label},
      {"http://a-.b--c.-d/", "a-.b--c.-d"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << error_text(url.error());
    EXPECT_EQ(url->host(), c.host) << c.input;
  }
}

TEST(UrlSerialization, ParsesBackToItself) {
  const char* inputs[] = {
      "http://'\xD0\xA4;/",  // IDNA output holding ASCII punctuation
      "web+demo:/.//not-a-host/",
      "sc:/..//p",
      "file:///C|/../x",
      "http://[0:0:0:0:0:ffff:7f00:1]/",
      "http://0x7F.0.0.01/",
  };
  for (const char* input : inputs) {
    Url url = must_parse(input);
    auto again = Url::parse(url.href());
    ASSERT_TRUE(again) << input << " -> " << url.href();
    EXPECT_EQ(again->href(), url.href()) << input;
  }
}

TEST(UrlJoin, ResolvesReferencesAgainstTheBase) {
  Url base = must_parse("https://zelk.app/a/b?x=1#f");
  struct Case {
    std::string reference, href;
  };
  const Case cases[] = {
      {"/auth/callback", "https://zelk.app/auth/callback"},
      {"c", "https://zelk.app/a/c"},
      {"../../../c", "https://zelk.app/c"},
      {"?y=2", "https://zelk.app/a/b?y=2"},
      {"#g", "https://zelk.app/a/b?x=1#g"},
      {"", "https://zelk.app/a/b?x=1"},
      {"//other.example/p", "https://other.example/p"},
      {"http://x.example", "http://x.example/"},
  };
  for (const auto& c : cases) {
    auto joined = base.join(c.reference);
    ASSERT_TRUE(joined) << c.reference;
    EXPECT_EQ(joined->href(), c.href) << c.reference;
  }
}

TEST(UrlOrigin, TupleOpaqueAndBlobOrigins) {
  struct Case {
    std::string url, origin;
  };
  const Case cases[] = {
      {"https://zelk.app/workspace?x#y", "https://zelk.app"},
      {"https://zelk.app:443/", "https://zelk.app"},
      {"http://zelk.app:8080/", "http://zelk.app:8080"},
      {"wss://[::1]:1/", "wss://[::1]:1"},
      {"blob:https://zelk.app/1b2c-uuid", "https://zelk.app"},
      {"blob:http://zelk.app:81/x", "http://zelk.app:81"},
      {"blob:ftp://zelk.app/x", "null"},  // only http(s) lends a blob its origin
      {"blob:blob:https://zelk.app/x", "null"},
      {"blob:not a url", "null"},
      {"about:blank", "null"},
      {"data:text/html,hi", "null"},
      {"file:///etc/passwd", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(must_parse(c.url).origin().serialize(), c.origin) << c.url;

  Url site = must_parse("https://zelk.app/");
  EXPECT_EQ(site.origin(), must_parse("blob:https://zelk.app/uuid").origin());
  EXPECT_EQ(site.origin(), must_parse("https://zelk.app:443/x").origin());
  EXPECT_FALSE(site.origin() == must_parse("http://zelk.app/").origin());
  EXPECT_FALSE(site.origin() == must_parse("https://www.zelk.app/").origin());
  EXPECT_FALSE(site.origin() == must_parse("https://zelk.app:8443/").origin());
  auto opaque = must_parse("data:,x").origin();
  EXPECT_FALSE(opaque == opaque);  // an opaque origin equals nothing, not even itself
}

TEST(FormUrlencoded, ParseDecodesPairs) {
  struct Case {
    std::string input;
    Pairs pairs;
  };
  const Case cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"&&a&=x&b=", {{"a", ""}, {"", "x"}, {"b", ""}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"%E2%82%AC=%7e", {{"\xE2\x82\xAC", "~"}}},
      {"bad=%FF%zz", {{"bad", "\xEF\xBF\xBD%zz"}}},  // ill-formed UTF-8 becomes U+FFFD
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(zelk::url::parse_form_urlencoded(c.input), c.pairs) << c.input;
}

TEST(FormUrlencoded, SerializeEncodesAsTheStandardSerializer) {
  struct Case {
    Pairs pairs;
    std::string output;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"code", "a~b"}}, "code=a%7Eb"},
      {{{"next", "/workspace/x"}}, "next=%2Fworkspace%2Fx"},
      {{{"a b", "c+d&e=f"}}, "a+b=c%2Bd%26e%3Df"},
      {{{"", ""}, {"", ""}}, "=&="},
      {{{"safe", "*-._AZaz09"}}, "safe=*-._AZaz09"},
      {{{"u", "\xC3\xA9"}}, "u=%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(zelk::url::serialize_form_urlencoded(c.pairs), c.output) << c.output;
}

TEST(QueryPairs, ReadAndReplaceTheQuery) {
  Url url = must_parse("zelk://auth/callback?code=a%20b&next=%2Fw&code=second");
  EXPECT_EQ(url.host(), "auth");
  EXPECT_EQ(url.path(), "/callback");
  EXPECT_EQ(url.query_pairs(), (Pairs{{"code", "a b"}, {"next", "/w"}, {"code", "second"}}));
  EXPECT_TRUE(must_parse("zelk://auth/callback").query_pairs().empty());

  Url callback = *must_parse("https://zelk.app/").join("/auth/callback");
  callback.set_query_pairs({{"code", "x~y"}, {"next", "/a/b"}});
  EXPECT_EQ(callback.href(), "https://zelk.app/auth/callback?code=x%7Ey&next=%2Fa%2Fb");
  callback.set_query_pairs({});
  EXPECT_EQ(callback.href(), "https://zelk.app/auth/callback");
  EXPECT_EQ(callback.query(), std::nullopt);

  Url opaque = must_parse("sc:path ?q");
  EXPECT_EQ(opaque.href(), "sc:path?q");
  opaque.set_query_pairs({{"k", "v"}});
  EXPECT_EQ(opaque.href(), "sc:path?k=v");
}

TEST(UrlRobustness, LargePathologicalInputsParseOrFail) {
  const size_t size = 1 << 20;
  auto repeat = [&](std::string_view unit) {
    std::string s;
    while (s.size() < size) s += unit;
    return s;
  };
  struct Case {
    std::string input;
    bool parses;
  };
  const Case cases[] = {
      {"http://h/" + repeat("../"), true},
      {"http://h/" + repeat("%2e%2E/"), true},
      {"http://h/" + repeat("%"), true},
      {"http://" + repeat("["), false},
      {"http://" + repeat("@"), false},
      {"http://" + repeat("a@") + "h/", true},
      {"http://h:" + repeat("0") + "80/", true},
      {"http://" + repeat("1."), false},
      {"http://[" + repeat("1:") + "]", false},
      {repeat("a") + ":" + repeat("\xFF"), true},
      {"file:" + repeat("/C|"), true},
      {"http://" + repeat("a.") + "com/", true},
      {"https://" + repeat("\xC3\xBC"), false},  // a label too long for IDNA
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    EXPECT_EQ(static_cast<bool>(url), c.parses) << c.input.substr(0, 40);
  }
}

}  // namespace
