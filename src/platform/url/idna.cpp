// Domain to ASCII: UTS #46 processing through libidn2, with the repairs
// needed where libidn2 follows IDNA2008 more strictly than the URL Standard.
#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/url/encoding.h"
#include "platform/url/host.h"

namespace zelk::url::detail {
namespace {

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Splits on "." and on the three other full stops that IDNA maps to ".".
std::vector<std::string_view> split_labels(std::string_view domain) {
  std::vector<std::string_view> labels;
  size_t start = 0;
  for (size_t i = 0; i < domain.size();) {
    size_t sep = 0;
    if (domain[i] == '.') {
      sep = 1;
    } else if (domain.compare(i, 3, "\xE3\x80\x82") == 0 ||  // U+3002
               domain.compare(i, 3, "\xEF\xBC\x8E") == 0 ||  // U+FF0E
               domain.compare(i, 3, "\xEF\xBD\xA1") == 0) {  // U+FF61
      sep = 3;
    }
    if (sep) {
      labels.push_back(domain.substr(start, i - start));
      i += sep;
      start = i;
    } else {
      ++i;
    }
  }
  labels.push_back(domain.substr(start));
  return labels;
}

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// UTS #46 ToASCII (nontransitional) through libidn2; answers libidn2's code.
int idn2_to_ascii_rc(const std::string& text, std::string& out) {
  uint8_t* raw = nullptr;
  int flags = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(text.c_str()), &raw, flags);
  std::unique_ptr<uint8_t, FreeDeleter> owned(raw);
  if (rc == IDN2_OK) out = reinterpret_cast<const char*>(raw);
  return rc;
}

bool idn2_to_ascii(const std::string& text, std::string& out) { return idn2_to_ascii_rc(text, out) == IDN2_OK; }

constexpr uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;

uint32_t adapt_bias(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

// RFC 3492 decoding of the part of an A-label after "xn--", as UTF-8.
bool punycode_decode(std::string_view in, std::string& out) {
  constexpr uint32_t kMax = 0x7FFFFFFF;
  std::u32string decoded;
  size_t delimiter = in.rfind('-');
  size_t pos = 0;
  if (delimiter != std::string_view::npos) {
    for (size_t k = 0; k < delimiter; ++k) {
      if (static_cast<unsigned char>(in[k]) >= 0x80) return false;
      decoded += static_cast<char32_t>(in[k]);
    }
    pos = delimiter + 1;
  }
  uint32_t n = 128, i = 0, bias = 72;
  while (pos < in.size()) {
    uint32_t old_i = i, w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (pos >= in.size()) return false;
      unsigned char c = in[pos++];
      uint32_t digit = is_ascii_digit(c) ? c - '0' + 26 : is_ascii_alpha(c) ? (c | 0x20) - 'a' : kBase;
      if (digit >= kBase || digit > (kMax - i) / w) return false;
      i += digit * w;
      uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
      if (digit < t) break;
      if (w > kMax / (kBase - t)) return false;
      w *= kBase - t;
    }
    uint32_t points = static_cast<uint32_t>(decoded.size()) + 1;
    bias = adapt_bias(i - old_i, points, old_i == 0);
    if (i / points > kMax - n) return false;
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    decoded.insert(decoded.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  out.clear();
  for (char32_t cp : decoded) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return true;
}

std::u32string utf8_to_code_points(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out += cp;
    i += len;
  }
  return out;
}

// RFC 3492 encoding. Gives up once the result passes `limit` characters,
// which also bounds the work to a few passes over the input.
bool punycode_encode(const std::u32string& input, size_t limit, std::string& out) {
  out.clear();
  for (char32_t c : input)
    if (c < 0x80) out += static_cast<char>(c);
  const uint32_t basic = static_cast<uint32_t>(out.size());
  if (basic > limit) return false;
  if (basic > 0) out += '-';
  auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  uint32_t n = 128, delta = 0, bias = 72, handled = basic;
  while (handled < input.size()) {
    uint32_t m = 0x10FFFF + 1;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    if ((m - n) > (0x7FFFFFFFu - delta) / (handled + 1)) return false;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return false;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      if (out.size() > limit) return false;
      bias = adapt_bias(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return true;
}

// libidn2 applies the IDNA2008 hyphen rules (no hyphen first or last, none in
// both the third and fourth place), which the URL Standard turns off. Hyphens
// are untouched by IDNA mapping, so such a label is mapped piece by piece
// between its hyphens and encoded again as a whole. The result is held to the
// DNS label length that libidn2 keeps everywhere else.
bool map_hyphenated_label(std::string_view label, std::string& out) {
  std::string unicode;
  bool ascii = true;
  size_t start = 0;
  while (true) {
    size_t hyphen = std::min(label.find('-', start), label.size());
    std::string_view piece = label.substr(start, hyphen - start);
    bool piece_ascii = true;
    for (unsigned char c : piece) piece_ascii = piece_ascii && c < 0x80;
    if (piece_ascii) {
      for (char c : piece) unicode += ascii_lower(c);
    } else {
      std::string mapped;
      if (!idn2_to_ascii(std::string(piece), mapped)) return false;
      if (starts_with_xn(mapped)) {
        std::string decoded;
        if (!punycode_decode(std::string_view(mapped).substr(4), decoded)) return false;
        unicode += decoded;
        ascii = false;
      } else {
        unicode += mapped;
      }
    }
    if (hyphen == label.size()) break;
    unicode += '-';
    start = hyphen + 1;
  }
  if (ascii) {
    out += unicode;
    return true;
  }
  std::string encoded;
  if (!punycode_encode(utf8_to_code_points(unicode), 63 - 4, encoded)) return false;
  out += "xn--" + encoded;
  return true;
}

// One label that needs IDNA: libidn2 first, then the two repairs below.
bool label_to_ascii(std::string_view label, std::string& out);

// libidn2 refuses an A-label holding ASCII that is not a letter, digit or
// hyphen, or a U-label that breaks its hyphen rules, although the URL
// Standard allows both and this parser writes such labels itself. So an
// A-label is accepted when it decodes to a label that encodes back to it.
// Labels over the DNS limit are refused before decoding, as libidn2 would
// refuse the U-label anyway.
bool check_a_label(std::string_view label, std::string& out) {
  if (label.size() > 63) return false;
  std::string lower;
  for (char c : label) lower += ascii_lower(c);
  std::string unicode, again;
  if (!punycode_decode(std::string_view(lower).substr(4), unicode)) return false;
  if (is_valid_utf8(unicode) && !unicode.empty()) {
    bool ascii = true;
    for (unsigned char c : unicode) ascii = ascii && c < 0x80;
    if (ascii) return false;  // an A-label must stand for a non-ASCII label
  } else {
    return false;
  }
  if (!label_to_ascii(unicode, again) || again != lower) return false;
  out += lower;
  return true;
}

bool label_to_ascii(std::string_view label, std::string& out) {
  bool ascii = true;
  for (unsigned char c : label) ascii = ascii && c < 0x80;
  std::string mapped;
  int rc = idn2_to_ascii_rc(std::string(label), mapped);
  if (rc == IDN2_OK) {
    out += mapped;
    return true;
  }
  if (ascii) return starts_with_xn(label) && check_a_label(label, out);
  if (rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND) return map_hyphenated_label(label, out);
  return false;
}

// libidn2 applies the IDNA2008 hyphen and DNS length rules, which the URL
// Standard turns off (CheckHyphens and VerifyDnsLength are false). Labels that
// need no IDNA processing are therefore taken as they are and only the others
// go through libidn2, one at a time.
bool to_ascii_by_label(std::string_view domain, std::string& out) {
  out.clear();
  bool first = true;
  for (std::string_view label : split_labels(domain)) {
    if (!first) out += '.';
    first = false;
    bool ascii = true;
    for (unsigned char c : label) ascii = ascii && c < 0x80;
    if (ascii && !starts_with_xn(label)) {
      for (char c : label) out += ascii_lower(c);
      continue;
    }
    if (!label_to_ascii(label, out)) return false;
  }
  return true;
}

}  // namespace

Expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (unsigned char c : domain) {
    ascii = ascii && c < 0x80;
    // libidn2 reads NUL-terminated text; a NUL would also be refused below.
    if (c == 0) return fail(ParseError::InvalidDomainCharacter);
  }
  std::string result;
  bool needs_idna = !ascii;
  for (size_t start = 0; !needs_idna && start <= domain.size(); ++start) {
    needs_idna = starts_with_xn(domain.substr(start));
    start = std::min(domain.find('.', start), domain.size());
  }
  if (!needs_idna) {
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else if (!idn2_to_ascii(std::string(domain), result) && !to_ascii_by_label(domain, result)) {
    return fail(ParseError::InvalidInternationalDomainName);
  }
  // An empty result is the standard's domain-to-ASCII failure, whose nearest
  // text is the international-domain one.
  if (result.empty()) return fail(ParseError::InvalidInternationalDomainName);
  for (unsigned char c : result)
    if (is_forbidden_domain_code_point(c)) return fail(ParseError::InvalidDomainCharacter);
  return result;
}

}  // namespace zelk::url::detail
