/*
 * Pure checks on request addresses and page facts, used to decide whether a page's request may go
 * ahead without asking. Every check works on the text alone, either by scanning the scheme by hand
 * or by parsing with url::Url.
 */
#include "platform/shell/provenance.h"

#include <cctype>

#include "platform/url/url.h"

namespace zelk::shell {

namespace {

// The scheme as URL parsers read it, in lower case; empty when the text does
// not start with one.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  // ":x" and text without a colon have no scheme.
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    // A scheme starts with a letter, then letters, digits, "+", "-" or "."; "1a:x" gives none, and
    // "Mailto:x" gives "mailto".
    const bool allowed = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return {};
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

bool is_web_view_scheme(std::string_view url, std::string_view asset_scheme) {
  const std::string scheme = scheme_of(url);
  if (scheme.empty()) return false;
  for (std::string_view web : {"http", "https", "about", "data", "blob"}) {
    if (scheme == web) return true;
  }
  // The asset scheme is compared without regard to case because the caller's spelling may differ
  // from the lower-cased scheme.
  return equals_ignoring_case(scheme, asset_scheme);
}

bool is_main_documents_request(const PageFacts& facts, std::string_view url, bool is_redirect) {
  // No child frame means no one else could have asked; a spent activation ties the request to the
  // user.
  if (!facts.had_child_frame || facts.activated) return true;
  // A frame's redirect is decided while the main frame shows, or loads,
  // another address.
  return is_redirect && !url.empty() && facts.main_frame_uri == url;
}

UncertainRequest uncertain_request(std::string_view text) {
  auto parsed = url::Url::parse(text);
  // Text that does not parse is never the sign-in return, so it is asked about.
  if (parsed && parsed->scheme() == "zelk" && parsed->host() == "auth" && parsed->path() == "/callback") {
    return UncertainRequest::refuse;
  }
  return UncertainRequest::ask_user;
}

bool is_floating_window_request(std::string_view text) {
  auto parsed = url::Url::parse(text);
  return parsed && parsed->scheme() == "about" && parsed->fragment() == "zelk-pip";
}

}  // namespace zelk::shell
