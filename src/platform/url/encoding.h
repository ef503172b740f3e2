// Byte-level helpers shared by the URL parser, host parser and form encoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::url::detail {

// The percent-encode sets of the URL Standard.
enum class EncodeSet : uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `input` to `out`, percent-encoding every byte in `set`. Bytes above
// 0x7F belong to every set, so UTF-8 text is encoded code point by code point.
void percent_encode(std::string_view input, EncodeSet set, std::string& out,
                    bool space_as_plus = false);

std::string percent_decode(std::string_view input);

// Replaces every ill-formed UTF-8 sequence with U+FFFD, so that the rest of
// the parser may treat its input as a string of scalar values.
std::string to_valid_utf8(std::string_view input);
bool is_valid_utf8(std::string_view input);

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline int hex_value(unsigned char c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

}  // namespace zelk::url::detail
