#include "platform/ipc/json_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk::ipc {
namespace {

// JSON text never yields a byte array, so one with this subtype can only be
// such an integer, held as its digits.
constexpr std::uint64_t wide_integer_subtype = 0x7a696e74;

// The reader hands every number that fits no 64-bit integer to number_float,
// along with the text it read.
class KeepWideIntegers : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;

  bool number_float(double value, const std::string& text) {
    if (text.find_first_of(".eE") != std::string::npos) {
      return json_sax_dom_parser::number_float(value, text);
    }
    nlohmann::json::binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()),
                                    wide_integer_subtype);
    return binary(digits);
  }
};

// The code unit that a six-character escape (a backslash, "u", four hex
// digits) starting at `at` stands for; none when no such escape starts there.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A page's string may hold half of a surrogate pair (a cut emoji), which
// JSON.stringify writes as an escape that the reader refuses. Such a half is
// read as U+FFFD instead, as the web engine does when it turns the string
// into UTF-8. None when the text holds no such escape.
std::optional<std::string> lone_surrogates_replaced(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      ++i;
      continue;
    }
    const auto unit = escaped_unit(text, i);
    if (!unit) {
      i += 2;  // any other escape, an escaped backslash included
      continue;
    }
    if (is_high_surrogate(*unit)) {
      if (const auto next = escaped_unit(text, i + 6); next && is_low_surrogate(*next)) {
        i += 12;
        continue;
      }
    } else if (!is_low_surrogate(*unit)) {
      i += 6;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out += "\\uFFFD";
    i += 6;
    copied = i;
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

nlohmann::json parse_json_text(std::string_view text) {
  const auto mended = lone_surrogates_replaced(text);
  if (mended) text = *mended;
  nlohmann::json result;
  KeepWideIntegers sax(result, /*allow_exceptions=*/false);
  if (!nlohmann::json::sax_parse(text, &sax) || sax.is_errored()) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return result;
}

std::optional<std::string_view> wide_integer_text(const nlohmann::json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != wide_integer_subtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace zelk::ipc
