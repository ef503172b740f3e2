#include "platform/ipc/json_text.h"

#include <cstdint>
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

}  // namespace

nlohmann::json parse_json_text(std::string_view text) {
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
