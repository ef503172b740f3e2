// Reading a page call's arguments by key. Each reader gives the value or the
// complete refusal text the page receives:
//   invalid args `{key}` for command `{command}`: {reason}
// Keys are matched exactly; keys nobody asks for are ignored; arguments that
// are not a JSON object have no keys at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "platform/ipc/invoke.h"

namespace zelk::ipc {

// A JSON string; the empty string is accepted.
Expected<std::string> command_arg_string(std::string_view command, const InvokePayload& payload,
                                         std::string_view key);
// Absent or null give none; a JSON string gives the text.
Expected<std::optional<std::string>> command_arg_optional_string(std::string_view command,
                                                                 const InvokePayload& payload,
                                                                 std::string_view key);
// A JSON integer within the signed 64-bit range. Numbers written with a
// fraction or an exponent are refused, never truncated.
Expected<int64_t> command_arg_i64(std::string_view command, const InvokePayload& payload,
                                  std::string_view key);
// Any JSON number, read as a double.
Expected<double> command_arg_f64(std::string_view command, const InvokePayload& payload,
                                 std::string_view key);

inline Expected<std::string> command_arg_string(const InvokeCall& call, std::string_view key) {
  return command_arg_string(call.command, call.payload, key);
}
inline Expected<std::optional<std::string>> command_arg_optional_string(const InvokeCall& call,
                                                                        std::string_view key) {
  return command_arg_optional_string(call.command, call.payload, key);
}
inline Expected<int64_t> command_arg_i64(const InvokeCall& call, std::string_view key) {
  return command_arg_i64(call.command, call.payload, key);
}
inline Expected<double> command_arg_f64(const InvokeCall& call, std::string_view key) {
  return command_arg_f64(call.command, call.payload, key);
}

}  // namespace zelk::ipc
