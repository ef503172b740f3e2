/*
 * Checks the provenance helpers: which schemes the web view loads itself, when PageFacts tie a
 * request to the main document, what becomes of a request that cannot be tied, and which URLs ask
 * for the floating window. Each test loops over inputs and prints the input or case name on
 * failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/provenance.h"

namespace zelk::shell {
namespace {

// The app's asset scheme, matched without regard to case.
constexpr std::string_view assets = "zelk-app";

TEST(Provenance, SchemesTheWebViewLoadsItselfNeedNone) {
  for (std::string_view url : {"https://evil.example/", "HTTP://x/", "about:blank", "data:text/html,x",
                               "blob:https://x/1", "zelk-app://localhost/index.html", "Zelk-App:x"}) {
    EXPECT_TRUE(is_web_view_scheme(url, assets)) << url;
  }
  for (std::string_view url : {"mailto:a@b", "zelk://auth/callback?code=x", "file:///etc/passwd", "ftp://x/",
                               "zelk-apps://x", "httpx://x", "javascript:1", "no scheme", ":x", "1http://x", ""}) {
    EXPECT_FALSE(is_web_view_scheme(url, assets)) << url;
  }
}

TEST(Provenance, OnlyFactsThatTieTheRequestToTheMainDocumentMakeItCertain) {
  const std::string callback = "zelk://auth/callback?code=abc";
  struct Case {
    const char* name;
    PageFacts facts;
    std::string url;
    bool is_redirect;
    bool certain;
  };
  // A default PageFacts counts as uncertain, so facts that were never filled in let nothing
  // through. A redirect is certain only when the main frame's address equals the URL exactly; an
  // equal address without a redirect, a near miss or an empty address are all uncertain.
  const std::vector<Case> cases = {
      {"no frame since the document committed", {false, false, "https://site/"}, "mailto:a@b", false, true},
      {"a frame, no activation", {true, false, "https://site/"}, "mailto:a@b", false, false},
      {"a frame, the user activated exactly this", {true, true, "https://site/"}, "mailto:a@b", false, true},
      {"the page could not be asked", {}, "mailto:a@b", false, false},
      {"the main frame's own redirect", {true, false, callback}, callback, true, true},
      {"a frame's redirect while the main frame shows a page", {true, false, "https://site/"}, callback, true, false},
      {"a frame's redirect while the main frame loads elsewhere",
       {true, false, "https://site/slow"}, callback, true, false},
      {"the main frame's address without a redirect", {true, false, callback}, callback, false, false},
      {"a redirect to a near miss of the main frame's address", {true, false, callback}, callback + "x", true, false},
      {"an empty address never matches", {true, false, ""}, "", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_main_documents_request(c.facts, c.url, c.is_redirect), c.certain) << c.name;
  }
}

TEST(Provenance, AnUncertainSignInReturnIsRefusedAndAnythingElseAsked) {
  for (std::string_view url : {"zelk://auth/callback?code=abc", "zelk://auth/callback", "zelk://auth/callback#x"}) {
    // Only this exact path, with a query, a fragment or neither, is refused.
    EXPECT_EQ(uncertain_request(url), UncertainRequest::refuse) << url;
  }
  for (std::string_view url : {"zelk://AUTH/callback?code=abc", "zelk://auth/callback/?code=abc", "zelk://x/a?path=/p",
                               "zelk://auth/other", "mailto:a@b", "custom-scheme:auth/callback", "not a url"}) {
    // A change of case, a trailing slash, another path or another scheme moves the request to
    // asking the user.
    EXPECT_EQ(uncertain_request(url), UncertainRequest::ask_user) << url;
  }
}

TEST(Provenance, FloatingWindowRequests) {
  // The fragment must be exactly "zelk-pip" on an about: URL; longer fragments, capitals, a bare
  // about:blank or an https page do not count.
  EXPECT_TRUE(is_floating_window_request("about:blank#zelk-pip"));
  EXPECT_TRUE(is_floating_window_request("about:srcdoc?x#zelk-pip"));
  for (std::string_view url : {"about:blank", "about:blank#zelk-pip-2", "about:blank#ZELK-PIP",
                               "https://example.com/#zelk-pip", ""}) {
    EXPECT_FALSE(is_floating_window_request(url)) << url;
  }
}

}  // namespace
}  // namespace zelk::shell
