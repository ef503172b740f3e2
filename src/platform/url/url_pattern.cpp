/*
 * URL pattern compilation always fails with a message that names the pattern text, and matches
 * always answers false.
 */
#include "platform/url/url_pattern.h"

namespace zelk::url {

struct UrlPattern::Compiled {};

Expected<UrlPattern, std::string> UrlPattern::compile(std::string_view text) {
  return fail("URL patterns are not supported yet: " + std::string(text));
}

bool UrlPattern::matches(const Url&) const { return false; }

}  // namespace zelk::url
