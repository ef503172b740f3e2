/*
 * Percent-encodes and percent-decodes bytes, and checks UTF-8, for the host parser and the URL
 * parser. percent_encode asks in_encode_set about each byte. Bytes below 0x20 and from 0x7F up are
 * always escaped, so the sets differ only in which printable ASCII they add. percent_decode turns
 * each well-formed %XX triple back into one byte and leaves a stray '%' as it is.
 */
#include "platform/url/encoding.h"

#include "common/utf8.h"

namespace zelk::url::detail {

bool in_encode_set(unsigned char c, EncodeSet set) {
  auto one_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != chars.npos; };
  if (c < 0x20 || c >= 0x7F) return true;  // every set holds the C0 control set
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return one_of(" \"<>`");
    case EncodeSet::Query:
      return one_of(" \"#<>");
    case EncodeSet::SpecialQuery:
      return one_of(" \"#<>'");
    // Path, Userinfo, Component and FormUrlencoded each widen the set before them; Userinfo, for
    // example, adds '/', ':', ';', '=', '@', '[', '\\', ']' and '|' to Path.
    case EncodeSet::Path:
      return one_of(" \"#<>?^`{}");
    case EncodeSet::Userinfo:
      return one_of(" \"#<>?^`{}/:;=@[\\]|");
    case EncodeSet::Component:
      return one_of(" \"#<>?^`{}/:;=@[\\]|$%&+,");
    case EncodeSet::FormUrlencoded:
      return one_of(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
  }
  // Only a value outside the enumerators reaches this line, and such a value escapes every byte.
  return true;
}

void percent_encode(std::string_view input, EncodeSet set, std::string& out, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : input) {
    if (space_as_plus && c == ' ') {
      out += '+';
    } else if (in_encode_set(c, set)) {
      out += '%';
      // Writes the high nibble, then the low nibble, in upper-case hex: a space (0x20) becomes
      // "%20" and byte 0xE9 becomes "%E9".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    unsigned char c = input[i];
    if (c == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) && is_ascii_hex(input[i + 2])) {
      // Two hex digits make one byte, so "%2f" gives 2*16+15 = 47, which is '/'; with the loop's
      // own ++i, this skips the rest of the triple.
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0 when ill-formed.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned c = byte(i);
  if (c < 0x80) return 1;
  size_t len;
  // Sets the allowed range for the second byte, which is narrowed below for lead bytes that would
  // start an overlong form or a value out of range.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // E0 followed by a byte below A0 would be an overlong encoding of a value that fits in two
    // bytes.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // F0 followed by a byte below 90 is overlong, and F4 followed by a byte above 8F would go past
    // U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input counts as ill-formed.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view input) {
  for (size_t i = 0; i < input.size();) {
    size_t len = utf8_sequence_length(input, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view input) { return zelk::to_valid_utf8(input); }

}  // namespace zelk::url::detail
