#include "platform/url/host.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/url/encoding.h"

namespace zelk::url::detail {
namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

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

// An IPv4 number: decimal, "0x" hexadecimal or "0" octal. Saturates so that a
// long run of digits still compares as too large.
bool parse_ipv4_number(std::string_view input, uint64_t& value) {
  if (input.empty()) return false;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (unsigned char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return false;
    }
    value = value * radix + digit;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate
  }
  return true;
}

bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    if (domain.size() == 1) return false;
    domain.remove_suffix(1);
  }
  size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (unsigned char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

Expected<std::string, ParseError> parse_ipv4(std::string_view input) {
  // More than four parts can never make an address; refuse before splitting.
  size_t dots = 0;
  for (char c : input) dots += c == '.';
  if (dots > 4) return fail(ParseError::InvalidIpv4Address);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '.') {
      parts.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(ParseError::InvalidIpv4Address);
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    uint64_t n;
    if (!parse_ipv4_number(part, n)) return fail(ParseError::InvalidIpv4Address);
    numbers.push_back(n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(ParseError::InvalidIpv4Address);
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return fail(ParseError::InvalidIpv4Address);
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

Expected<std::string, ParseError> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  const auto failure = fail(ParseError::InvalidIpv6Address);
  if (at(p) == ':') {
    if (at(p + 1) != ':') return failure;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return failure;
    if (at(p) == ':') {
      if (compress != -1) return failure;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return failure;
      p -= length;
      if (piece_index > 6) return failure;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return failure;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(at(p))) return failure;
        while (at(p) != -1 && is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return failure;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return failure;
          ++p;
        }
        address[piece_index] = uint16_t(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return failure;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return failure;
    } else if (at(p) != -1) {
      return failure;
    }
    address[piece_index] = uint16_t(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return failure;
  }

  // Serialize: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = address[i];
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

Expected<std::string, ParseError> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input)
    if (is_forbidden_host_code_point(c)) return fail(ParseError::InvalidDomainCharacter);
  std::string out;
  percent_encode(input, EncodeSet::C0Control, out);
  return out;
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

Expected<std::string, ParseError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail(ParseError::InvalidIpv6Address);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  std::string domain = to_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace zelk::url::detail
