#pragma once

#include <string>
#include <string_view>

namespace zelk {

// One JSON string literal (RFC 8259): quotation mark and reverse solidus escaped,
// control characters U+0000..U+001F escaped, everything else (solidus and
// non-ASCII included) written unchanged. This is the only form in which URLs,
// paths and origins are placed into page scripts.
std::string to_json_string(std::string_view text);

}  // namespace zelk
