// Reading the JSON text of a page call. An integer beyond the 64-bit ranges
// keeps the digits it was written with, so that a refusal can quote it as the
// page sent it and tell it from a number written with a fraction or exponent.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelk::ipc {

// The value of `text`, or a discarded value when it is not one JSON text.
nlohmann::json parse_json_text(std::string_view text);

// The digits of an integer that `parse_json_text` found beyond the 64-bit
// ranges; none for every other value.
std::optional<std::string_view> wide_integer_text(const nlohmann::json& value);

}  // namespace zelk::ipc
