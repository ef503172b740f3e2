/*
 * Copies well-formed UTF-8 through unchanged and replaces each ill-formed sequence with U+FFFD,
 * reading one lead byte at a time. The lead byte fixes the sequence length and the allowed range
 * of the second byte. Each later byte must be a continuation byte, 0x80 to 0xBF.
 */
#include "common/utf8.h"

#include <cstddef>

namespace zelk {

std::string to_valid_utf8(std::string_view s) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;  // no surrogates
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;  // nothing above U+10FFFF
    // k counts the bytes accepted so far. A mismatch or the end of input stops the loop there.
    // Example: E2 82 41 gives len 3, 82 fits, and 41 does not, so k is 2. One U+FFFD replaces E2
    // 82, and 41 starts the next step.
    std::size_t k = 1;
    while (k < len && i + k < s.size()) {
      const unsigned char b = p[i + k];
      const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!fits) break;
      ++k;
    }
    // len stays 0 for lead bytes 0x80..0xC1 and 0xF5..0xFF. In that case k is 1, so each such byte
    // becomes its own U+FFFD.
    if (len != 0 && k == len) {
      out.append(s.substr(i, len));
    } else {
      out += replacement;
    }
    i += k;
  }
  return out;
}

}  // namespace zelk
