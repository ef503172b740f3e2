// The host parser: domains (through IDNA), IPv4 and IPv6 addresses and
// opaque hosts, each returned in its serialized form.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.h"
#include "platform/url/url.h"

namespace zelk::url::detail {

// `input` is the host text as written in the URL (valid UTF-8); `special`
// tells a special URL's host (domain or address) from an opaque host.
Expected<std::string, ParseError> parse_host(std::string_view input, bool special);

// The domain-to-ASCII step alone (lenient form); used for pattern hostnames.
Expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

}  // namespace zelk::url::detail
