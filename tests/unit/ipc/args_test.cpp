/*
 * Tests the IPC argument readers, the JSON text parser and the value describer by exact error
 * text. Each reader case feeds JSON text through parse_json_text, hands the payload to one
 * command_arg_* reader with a command name and key, and compares the result through error_of, so
 * one table row checks both success and the full message. Every reader message seen here starts
 * "invalid args `key` for command `cmd`: " and ends with the reason. The later tests cover the
 * helpers those messages rely on: parse_json_text, wide_integer_text, describe_json_value and
 * format_float.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/ipc/args.h"
#include "platform/ipc/json_describe.h"
#include "platform/ipc/json_text.h"

namespace zelk::ipc {
namespace {

using nlohmann::json;

// Text that fails to parse comes back discarded; the EXPECT records the failure but the value is
// still returned, converting to InvokePayload, so the row continues.
InvokePayload args(std::string_view text) {
  json value = parse_json_text(text);
  EXPECT_FALSE(value.is_discarded()) << text;
  return value;
}

// "" when the reader succeeded, else its text.
template <class T>
std::string error_of(const Expected<T>& r) {
  // An empty string stands for success, which is why tables write "" as the error of an accepted
  // case.
  return r ? std::string() : r.error();
}

// Only JSON integers within int64 range are accepted, and extra keys are ignored. A wrong-cased
// key, an array and a bare number all report the same missing-key reason. A number with a fraction
// or exponent is a float even when integral: 1e3 is refused and shown as `1000.0`.
TEST(CommandArgs, I64) {
  struct Case {
    const char* args;
    int64_t value;
    const char* error;
  };
  const Case cases[] = {
      {R"({"count":3})", 3, ""},
      {R"({"count":-4})", -4, ""},
      {R"({"count":0})", 0, ""},
      {R"({"count":9223372036854775807})", INT64_MAX, ""},
      {R"({"count":-9223372036854775808})", INT64_MIN, ""},
      {R"({"count":3,"label":"x","app":1,"window":2})", 3, ""},
      {R"({})", 0,
       "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
      {R"({"Count":3})", 0,
       "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
      {R"([3])", 0,
       "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
      {R"(3)", 0,
       "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
      {R"({"count":2.5})", 0,
       "invalid args `count` for command `set_badge`: invalid type: floating point `2.5`, expected i64"},
      {R"({"count":3.0})", 0,
       "invalid args `count` for command `set_badge`: invalid type: floating point `3.0`, expected i64"},
      {R"({"count":1e3})", 0,
       "invalid args `count` for command `set_badge`: invalid type: floating point `1000.0`, expected i64"},
      {R"({"count":9223372036854775808})", 0,
       "invalid args `count` for command `set_badge`: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"count":18446744073709551615})", 0,
       "invalid args `count` for command `set_badge`: invalid value: integer `18446744073709551615`, expected i64"},
      // Integers are quoted as written, at any size and on either side.
      {R"({"count":18446744073709551616})", 0,
       "invalid args `count` for command `set_badge`: invalid value: integer `18446744073709551616`, expected i64"},
      {R"({"count":18446744073709552000})", 0,  // what a page's 2**64 becomes
       "invalid args `count` for command `set_badge`: invalid value: integer `18446744073709552000`, expected i64"},
      {R"({"count":123456789012345678901234567890})", 0,
       "invalid args `count` for command `set_badge`: invalid value: integer `123456789012345678901234567890`, expected i64"},
      {R"({"count":-9223372036854775809})", 0,
       "invalid args `count` for command `set_badge`: invalid value: integer `-9223372036854775809`, expected i64"},
      {R"({"count":-18446744073709551616})", 0,
       "invalid args `count` for command `set_badge`: invalid value: integer `-18446744073709551616`, expected i64"},
      // With a fraction or an exponent a number stays a float, whatever its value.
      {R"({"count":18446744073709551616.0})", 0,
       "invalid args `count` for command `set_badge`: invalid type: floating point `18446744073709552000.0`, expected i64"},
      {R"({"count":1.8446744073709552e19})", 0,
       "invalid args `count` for command `set_badge`: invalid type: floating point `18446744073709552000.0`, expected i64"},
      {R"({"count":-1E19})", 0,
       "invalid args `count` for command `set_badge`: invalid type: floating point `-10000000000000000000.0`, expected i64"},
      {R"({"count":"3"})", 0,
       "invalid args `count` for command `set_badge`: invalid type: string \"3\", expected i64"},
      {R"({"count":null})", 0,
       "invalid args `count` for command `set_badge`: invalid type: null, expected i64"},
      {R"({"count":true})", 0,
       "invalid args `count` for command `set_badge`: invalid type: boolean `true`, expected i64"},
      {R"({"count":[1]})", 0,
       "invalid args `count` for command `set_badge`: invalid type: sequence, expected i64"},
      {R"({"count":{}})", 0,
       "invalid args `count` for command `set_badge`: invalid type: map, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // The command name appears only in the message; the payload and key decide the outcome.
    auto r = command_arg_i64("set_badge", args(c.args), "count");
    EXPECT_EQ(error_of(r), c.error);
    // The value column is checked only on success, so the 0 in error rows is never compared.
    if (r) {
      EXPECT_EQ(*r, c.value);
    }
  }
}

// Any JSON number converts, including integers past 64 bits, which the expected double literals
// show are rounded to the nearest double rather than refused. Null, a string and a missing key
// fail with "expected f64" or the missing-key reason.
TEST(CommandArgs, F64) {
  struct Case {
    const char* args;
    double value;
    const char* error;
  };
  const Case cases[] = {
      {R"({"width":320.5})", 320.5, ""},
      {R"({"width":320})", 320.0, ""},
      {R"({"width":-1})", -1.0, ""},
      {R"({"width":18446744073709551615})", 18446744073709551615.0, ""},
      {R"({"width":18446744073709551616})", 18446744073709551616.0, ""},
      {R"({"width":-123456789012345678901234567890})", -123456789012345678901234567890.0, ""},
      {R"({"width":null})", 0,
       "invalid args `width` for command `resize_pip`: invalid type: null, expected f64"},
      {R"({"width":"320"})", 0,
       "invalid args `width` for command `resize_pip`: invalid type: string \"320\", expected f64"},
      {R"({"height":1})", 0,
       "invalid args `width` for command `resize_pip`: command resize_pip missing required key width"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = command_arg_f64("resize_pip", args(c.args), "width");
    EXPECT_EQ(error_of(r), c.error);
    if (r) {
      EXPECT_EQ(*r, c.value);
    }
  }
}

TEST(CommandArgs, Strings) {
  struct Case {
    const char* args;
    const char* value;
    const char* error;
  };
  const Case required[] = {
      {R"({"id":"n-1"})", "n-1", ""},
      {R"({"id":""})", "", ""},
      // Half of a surrogate pair, as JSON.stringify writes it, reads as U+FFFD.
      {R"({"id":"Hi \ud83d"})", "Hi \xef\xbf\xbd", ""},
      {R"({"id":"\uDE00!"})", "\xef\xbf\xbd!", ""},
      {R"({"id":"\ude00\ud83d"})", "\xef\xbf\xbd\xef\xbf\xbd", ""},
      {R"({"id":"\ud83d\ud83d\ude00"})", "\xef\xbf\xbd\xf0\x9f\x98\x80", ""},
      {R"({"id":"\ud83d\u0041"})", "\xef\xbf\xbd" "A", ""},
      {R"({"id":"\ud83d\ude00"})", "\xf0\x9f\x98\x80", ""},
      {R"({"id":"\\ud83d"})", "\\ud83d", ""},
      {R"({"i\ud800d":"x"})", nullptr,
       "invalid args `id` for command `remove_notification`: command remove_notification missing required key id"},
      {R"({"id":5})", nullptr,
       "invalid args `id` for command `remove_notification`: invalid type: integer `5`, expected a string"},
      {R"({"id":100000000000000000000})", nullptr,
       "invalid args `id` for command `remove_notification`: invalid type: integer `100000000000000000000`, expected a string"},
      {R"({"id":null})", nullptr,
       "invalid args `id` for command `remove_notification`: invalid type: null, expected a string"},
      {R"({"id":false})", nullptr,
       "invalid args `id` for command `remove_notification`: invalid type: boolean `false`, expected a string"},
      {R"({"id":["a"]})", nullptr,
       "invalid args `id` for command `remove_notification`: invalid type: sequence, expected a string"},
      {R"({"id":{"a":1}})", nullptr,
       "invalid args `id` for command `remove_notification`: invalid type: map, expected a string"},
      {R"(["n-1"])", nullptr,
       "invalid args `id` for command `remove_notification`: command remove_notification missing required key id"},
      {R"(null)", nullptr,
       "invalid args `id` for command `remove_notification`: command remove_notification missing required key id"},
  };
  // Each row's error is compared in full, and its value only when the read succeeds.
  for (const auto& c : required) {
    SCOPED_TRACE(c.args);
    auto r = command_arg_string("remove_notification", args(c.args), "id");
    EXPECT_EQ(error_of(r), c.error);
    if (r) {
      EXPECT_EQ(*r, c.value);
    }
  }

  // For the optional reader a missing key, null, and even a non-object payload all give no value
  // and no error. An empty string is a present value, distinct from absence; only a present value
  // of the wrong type fails.
  const Case optional[] = {
      {R"({})", nullptr, ""},
      {R"({"url":null})", nullptr, ""},
      {R"([1,2])", nullptr, ""},
      {R"({"url":"https://zelk.app/x"})", "https://zelk.app/x", ""},
      {R"({"url":""})", "", ""},
      {R"({"url":5})", nullptr,
       "invalid args `url` for command `notify`: invalid type: integer `5`, expected a string"},
      {R"({"url":-5})", nullptr,
       "invalid args `url` for command `notify`: invalid type: integer `-5`, expected a string"},
  };
  for (const auto& c : optional) {
    SCOPED_TRACE(c.args);
    auto r = command_arg_optional_string("notify", args(c.args), "url");
    EXPECT_EQ(error_of(r), c.error);
    if (r) {
      EXPECT_EQ(r->value_or("<none>"), c.value ? c.value : "<none>");
    }
  }
}

// A raw body is never parsed as JSON even when its bytes read "{}". Every reader refuses it, the
// optional one included, although an absent key alone would not fail it. Only the i64 message is
// checked word for word.
TEST(CommandArgs, BytesPayloadRefusesEveryKey) {
  const InvokePayload raw = RawBody{'{', '}'};
  const std::string reason =
      "invalid args `count` for command `set_badge`: command set_badge expected a value for key "
      "count but the IPC call used a bytes payload";
  EXPECT_EQ(error_of(command_arg_i64("set_badge", raw, "count")), reason);
  EXPECT_NE(error_of(command_arg_f64("resize_pip", raw, "width")), "");
  EXPECT_NE(error_of(command_arg_string("notify", raw, "id")), "");
  EXPECT_NE(error_of(command_arg_optional_string("notify", raw, "url")), "");
}

TEST(JsonText, ReadsAsTheLibraryDoesOrIsDiscarded) {
  // Valid text, with surrounding whitespace and the largest uint64, must give the same value as
  // json::parse.
  for (const char* text : {R"({"a":[1,-2,2.5,"x",null,true],"b":{}})", "18446744073709551615", " 3 "}) {
    EXPECT_EQ(parse_json_text(text), json::parse(text)) << text;
  }
  const std::string too_large = "1" + std::string(400, '0');
  // Empty, unfinished, trailing-comma and two-value text are discarded rather than thrown. So are
  // numbers beyond double range, whether written with an exponent or as 401 digits.
  for (const std::string& text : {std::string(), std::string("{"), std::string("[1,]"),
                                  std::string("1 2"), std::string("1e400"), too_large}) {
    EXPECT_TRUE(parse_json_text(text).is_discarded()) << text;
  }
  // An integer too wide for 64 bits keeps its written digits and sign. A number written with an
  // exponent has no integer text, even though 1e30 is integral.
  EXPECT_EQ(wide_integer_text(parse_json_text("-18446744073709551617")), "-18446744073709551617");
  EXPECT_EQ(wide_integer_text(parse_json_text("1e30")), std::nullopt);
}

TEST(JsonDescribe, StringsAreQuotedAndEscaped) {
  EXPECT_EQ(describe_json_value("x"), "string \"x\"");
  EXPECT_EQ(describe_json_value("a\"b\\c\nd\x01"), "string \"a\\\"b\\\\c\\nd\\u{1}\"");
  EXPECT_EQ(describe_json_value("Zürich"), "string \"Zürich\"");
}

// Floats are written without an exponent and always with a fractional part: 3.0 gains ".0" and
// 1.5e300 becomes "15", then 299 zeros, then ".0". The sign of -0.0 is kept, and 0.1 + 0.2 shows
// its full shortest round-trip digits.
TEST(JsonDescribe, FloatsRoundTripWithoutExponent) {
  const std::pair<double, std::string> cases[] = {
      {2.5, "2.5"},          {3.0, "3.0"},           {1e3, "1000.0"},
      {-0.0, "-0.0"},        {0.1, "0.1"},           {-2.5, "-2.5"},
      {1e-7, "0.0000001"},   {123.456, "123.456"},   {1.5e300, "15" + std::string(299, '0') + ".0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::pow(2.0, 64), "18446744073709552000.0"},
  };
  for (const auto& [value, text] : cases) {
    // The exact text is checked first, then that stod reads it back to the same double.
    EXPECT_EQ(format_float(value), text);
    // What is shown must read back as the value the page sent.
    EXPECT_EQ(std::stod(format_float(value)), value);
  }
}

}  // namespace
}  // namespace zelk::ipc
