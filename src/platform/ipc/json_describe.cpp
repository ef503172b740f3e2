/*
 * Names JSON values in the words of argument refusals. describe_json_value picks a phrase per JSON
 * type, quotes strings with escapes and writes floats through format_float, which turns the
 * shortest scientific digits into positional notation.
 */
#include "platform/ipc/json_describe.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/ipc/json_text.h"

namespace zelk::ipc {

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits in scientific form, e.g. "-1.25e+03", then
  // rewritten positionally.
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  // The exponent text after 'e' keeps its sign, e.g. "+03" gives 3 and "-02" gives -2.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // value = 0.d1d2d3... * 10^(exponent + 1)
  const int point = exponent + 1;
  const int n = static_cast<int>(digits.size());
  // When the point falls at or left of the first digit: 0.05 is "5e-02", so point is -1, giving
  // "0." plus one zero plus "5", which is "0.05".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
    out += ".0";
  } else {
    // When the point falls inside the digits: 2.5 is "2.5e+00" with digits "25" and point 1,
    // giving "2.5".
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

namespace {

// The string as a quoted literal with the usual escapes, so that control
// characters in a page's argument cannot break the refusal text apart.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[16];
          std::snprintf(esc, sizeof esc, "\\u{%x}", c);
          out += esc;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case T::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case T::string:
      return "string " + quote(value.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      // A binary value marked by the reader is a wide integer and is quoted with its original
      // digits. Any other binary value is named a byte array.
      if (auto digits = wide_integer_text(value)) return "integer `" + std::string(*digits) + "`";
      return "byte array";
  }
  return "null";
}

}  // namespace zelk::ipc
