#include <algorithm>
#include <string>

#include "platform/shell/opener.h"
#include "platform/shell/request_rule.h"
#include "platform/url/url.h"

namespace zelk::shell {

OpenerRoute route_for_opener(std::string_view text, std::span<const std::string> file_schemes) {
  if (text == "ms-settings:notifications") return opener_route::NotificationSettings{};
  auto parsed = url::Url::parse(text);
  if (!parsed) return opener_route::Refused{"not a URL: " + std::string(url::error_text(parsed.error()))};
  // The scheme as the parser gives it (lower case, blanks and controls around
  // it removed), so "FILE:" or " file:" cannot slip past.
  const std::string scheme = parsed->scheme();
  if (is_refused_local_scheme(scheme, file_schemes))
    return opener_route::Refused{"local files are not opened"};
  return opener_route::DefaultHandler{parsed->href()};
}

}  // namespace zelk::shell
