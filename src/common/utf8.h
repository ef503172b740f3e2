#pragma once

#include <string>
#include <string_view>

namespace zelk {

// Replaces each ill-formed UTF-8 sequence (its longest valid start, or a lone
// bad byte) with one U+FFFD; well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

}  // namespace zelk
