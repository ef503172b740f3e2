// How the argument reader names a JSON value it did not expect, in the words
// pages see in "invalid type" and "invalid value" refusals.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zelk::ipc {

// "null", "boolean `true`", "integer `-5`", "floating point `2.5`",
// "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// Shortest text that reads back as the same double, written without an
// exponent and always with a fractional part: 2.5 -> "2.5", 1e3 -> "1000.0".
std::string format_float(double value);

}  // namespace zelk::ipc
