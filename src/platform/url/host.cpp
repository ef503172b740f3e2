/*
 * Parses URL hosts. parse_host sends bracketed input to the IPv6 parser and non-special hosts to
 * the opaque-host check. Special hosts are percent-decoded, repaired to valid UTF-8 and passed to
 * domain_to_ascii, then to the IPv4 parser when the last label looks numeric. domain_to_ascii only
 * lower-cases plain ASCII domains. It hands anything with a non-ASCII byte or an "xn--" label to
 * libidn2 and retries label by label when the whole name is refused. Every parser returns the
 * serialized host or a ParseError, and no state is kept between calls.
 */
#include "platform/url/host.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/url/encoding.h"

namespace zelk::url::detail {
namespace {

// Lists the characters a host may never contain; opaque hosts are checked against this list alone.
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
  // Domains also refuse every C0 control, '%' and DEL, and this check runs on the final ASCII text
  // from domain_to_ascii.
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool starts_with_xn(std::string_view label) {
  // Matches "xn--" with its letters in either case, as in "XN--abc"; such labels are ASCII but
  // still go through IDNA.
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
  // The text after the last separator is always pushed, so "a.b." gives "a", "b" and an empty
  // label, and an empty domain gives one empty label.
  labels.push_back(domain.substr(start));
  return labels;
}

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// UTS #46 ToASCII (nontransitional) through libidn2.
bool idn2_to_ascii(const std::string& text, std::string& out) {
  uint8_t* raw = nullptr;
  int flags = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(text.c_str()), &raw, flags);
  // Takes ownership before rc is checked, so the buffer is released on both the success return and
  // the failure return; std::free of a null pointer does nothing.
  std::unique_ptr<uint8_t, FreeDeleter> owned(raw);
  if (rc != IDN2_OK) return false;
  // Copies the NUL-terminated result while owned still holds the buffer, which is freed when the
  // scope ends.
  out = reinterpret_cast<const char*>(raw);
  return true;
}

// libidn2 applies the IDNA2008 hyphen and DNS length rules, which the URL
// Standard turns off (CheckHyphens and VerifyDnsLength are false). Labels that
// need no IDNA processing are therefore taken as they are and only the others
// go through libidn2, one at a time.
bool to_ascii_by_label(std::string_view domain, std::string& out) {
  out.clear();
  bool first = true;
  for (std::string_view label : split_labels(domain)) {
    // Separators are written back as plain '.', so the ideographic and full-width stops in the
    // input come out as ASCII dots.
    if (!first) out += '.';
    first = false;
    bool ascii = true;
    for (unsigned char c : label) ascii = ascii && c < 0x80;
    // A plain ASCII label keeps its text and is only lower-cased, so "WWW" becomes "www"; a label
    // starting with "xn--" still goes to libidn2.
    if (ascii && !starts_with_xn(label)) {
      for (char c : label) out += ascii_lower(c);
      continue;
    }
    std::string mapped;
    // If libidn2 refuses any single label, the whole domain fails.
    if (!idn2_to_ascii(std::string(label), mapped)) return false;
    out += mapped;
  }
  return true;
}

bool ends_in_a_number(std::string_view domain);

// An IPv4 number: decimal, "0x" hexadecimal or "0" octal. Saturates so that a
// long run of digits still compares as too large.
bool parse_ipv4_number(std::string_view input, uint64_t& value) {
  if (input.empty()) return false;
  int radix = 10;
  // "0x" or "0X" selects hexadecimal. Any other leading zero in a part of two or more characters
  // selects octal, so "010" is 8, while "0" alone is decimal zero.
  if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" leaves nothing to read and yields 0.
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
    // Once the value passes 2^32-1 it is pinned at 2^32. That stays above every valid part and
    // cannot overflow at the next multiplication, since 2^32*16 < 2^64.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate
  }
  return true;
}

// Tells whether the last dot-separated part is numeric, skipping one trailing empty part. Numeric
// means all decimal digits, or a valid hex or octal number.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= domain.size(); ++i) {
    if (i == domain.size() || domain[i] == '.') {
      parts.push_back(domain.substr(start, i - start));
      start = i + 1;
    }
  }
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number; an empty domain has no part
  // to test.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (unsigned char c : last) digits = digits && is_ascii_digit(c);
    // A part of all digits counts even when parse_ipv4_number would refuse it, as with "09".
    // parse_ipv4 then reports the error instead of the host passing as a domain.
    if (digits) return true;
  }
  uint64_t ignored;
  // Besides plain digits, hex or octal forms such as "0x7f" also qualify.
  return parse_ipv4_number(last, ignored);
}

Expected<std::string, ParseError> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '.') {
      parts.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  // One trailing dot is dropped here as in ends_in_a_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(ParseError::InvalidIpv4Address);
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    uint64_t n;
    if (!parse_ipv4_number(part, n)) return fail(ParseError::InvalidIpv4Address);
    numbers.push_back(n);
  }
  // Every part except the last must fit in one byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(ParseError::InvalidIpv4Address);
  // The last number fills all the remaining bytes. With 4 parts it must be below 2^8, with 3 below
  // 2^16, with 2 below 2^24 and with 1 below 2^32, so a saturated 2^32 always fails.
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

// Pieces fill address from the left and compress records where "::" stood. Once the input is done,
// the pieces written after it are moved to the right end.
Expected<std::string, ParseError> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  // Reads past the end as -1, so every lookahead stays in bounds.
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  const auto failure = fail(ParseError::InvalidIpv6Address);
  if (at(p) == ':') {
    if (at(p + 1) != ':') return failure;
    p += 2;
    // A leading "::" leaves piece 0 as zero and records index 1 as the compression point.
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    // A ninth piece never fits.
    if (piece_index == 8) return failure;
    if (at(p) == ':') {
      if (compress != -1) return failure;
      ++p;
      // This branch is reached at the second colon of a "::" in the middle, because the first
      // colon was consumed after the piece before it; a second "::" fails.
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits form one 16-bit piece, so a fifth digit, as in "12345", fails below
    // as an unexpected character.
    while (length < 4 && at(p) != -1 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return failure;
      // Steps back so the digits just read are read again as the first decimal IPv4 number.
      p -= length;
      // An embedded IPv4 address needs two free pieces, so it must start at piece 6 or earlier.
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
            // A number with a leading zero, such as "01", fails.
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
      // An IPv4 tail must end the address, so the loop stops here.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the very end fails.
      if (at(p) == -1) return failure;
    } else if (at(p) != -1) {
      return failure;
    }
    address[piece_index] = uint16_t(value);
    ++piece_index;
  }
  if (compress != -1) {
    // swaps counts the pieces written after "::", and they move to the end: "1::2" leaves piece 7
    // = 2 with zeros in between.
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
  // best_len starts at 1, so only runs of two or more zero pieces are compressed; between equal
  // runs the first wins because the test is strict.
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
      // At index 0 both colons are written; elsewhere the previous piece already wrote one, so
      // pieces 1,0,0,0,0,0,0,1 become "[1::1]".
      out += i == 0 ? "::" : ":";
      // Skips the rest of the zero run until the first nonzero piece.
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = address[i];
    do {
      // Writes lower-case hex without leading zeros; the do-while still prints a zero piece as
      // "0".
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
  // Opaque hosts refuse only forbidden host code points, so '%' and non-ASCII bytes are allowed.
  for (unsigned char c : input)
    if (is_forbidden_host_code_point(c)) return fail(ParseError::InvalidDomainCharacter);
  std::string out;
  // Only C0 controls and bytes from 0x7F up are escaped, so existing "%XX" text stays as written.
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
  // IDNA is needed for any non-ASCII byte or any label starting with "xn--"; every other domain is
  // only lower-cased.
  bool needs_idna = !ascii;
  if (!needs_idna)
    for (std::string_view label : split_labels(domain)) needs_idna = needs_idna || starts_with_xn(label);
  if (!needs_idna) {
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else if (!idn2_to_ascii(std::string(domain), result) && !to_ascii_by_label(domain, result)) {
    return fail(ParseError::InvalidInternationalDomainName);
  }
  // An empty result is the standard's domain-to-ASCII failure, whose nearest
  // text is the international-domain one.
  if (result.empty()) return fail(ParseError::InvalidInternationalDomainName);
  // The forbidden-domain rule applies to the final text on both paths, so after parse_host decodes
  // "a%25b" to "a%b", it fails here.
  for (unsigned char c : result)
    if (is_forbidden_domain_code_point(c)) return fail(ParseError::InvalidDomainCharacter);
  return result;
}

Expected<std::string, ParseError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A host that opens with '[' must close with ']' and can only be an IPv6 address.
    if (input.back() != ']' || input.size() < 2) return fail(ParseError::InvalidIpv6Address);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Non-special schemes keep their host opaque, with no decoding, no IDNA and no IPv4 handling.
  if (!special) return parse_opaque_host(input);
  // Special hosts are percent-decoded before IDNA, so "%41.com" becomes "A.com" and then "a.com";
  // bytes left ill-formed by decoding are replaced.
  std::string domain = to_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace zelk::url::detail
