/*
 * Reads one typed argument of a page call by key and builds the refusal text when it cannot. Every
 * public reader goes through lookup, which turns a bytes payload into an error and an absent key
 * or non-object payload into a null pointer. The reader then decides whether null means missing or
 * none, checks the JSON type, and names the value it did not expect with describe_json_value.
 * Integers too wide for 64 bits arrive as the digit-holding binary values that wide_integer_text
 * recognises.
 */
#include "platform/ipc/args.h"

#include <charconv>
#include <limits>

#include "platform/ipc/json_describe.h"
#include "platform/ipc/json_text.h"

namespace zelk::ipc {

namespace {

// Wraps a reason in the common frame. For example, key "path" and command "open" give "invalid
// args `path` for command `open`: command open missing required key path".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string missing_key(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason += command;
  reason += " missing required key ";
  reason += key;
  return invalid_args(key, command, reason);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason += command;
  reason += " expected a value for key ";
  reason += key;
  reason += " but the IPC call used a bytes payload";
  return invalid_args(key, command, reason);
}

std::string invalid_type(std::string_view command, std::string_view key,
                         const nlohmann::json& found, std::string_view expected) {
  std::string reason = "invalid type: " + describe_json_value(found) + ", expected ";
  reason += expected;
  return invalid_args(key, command, reason);
}

// Used where the JSON kind was acceptable but the number is out of range, so a page can tell a
// wrong kind from a wrong size.
std::string invalid_value(std::string_view command, std::string_view key,
                          const nlohmann::json& found, std::string_view expected) {
  std::string reason = "invalid value: " + describe_json_value(found) + ", expected ";
  reason += expected;
  return invalid_args(key, command, reason);
}

// The value under `key`: null pointer when the key is absent or the
// arguments are no object; an error only for a bytes payload.
Expected<const nlohmann::json*> lookup(std::string_view command, const InvokePayload& payload,
                                       std::string_view key) {
  // A raw body has no keys at all, so every key asked of it is refused, unlike a JSON payload that
  // merely lacks the key.
  const auto* json = std::get_if<nlohmann::json>(&payload);
  if (json == nullptr) return fail(bytes_payload(command, key));
  if (!json->is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = json->find(key);
  if (it == json->end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

constexpr std::string_view kind_string = "a string";
constexpr std::string_view kind_i64 = "i64";
constexpr std::string_view kind_f64 = "f64";

}  // namespace

Expected<std::string> command_arg_string(std::string_view command, const InvokePayload& payload,
                                         std::string_view key) {
  auto found = lookup(command, payload, key);
  if (!found) return fail(std::move(found.error()));
  const nlohmann::json* v = *found;
  if (v == nullptr) return fail(missing_key(command, key));
  if (!v->is_string()) return fail(invalid_type(command, key, *v, kind_string));
  return v->get<std::string>();
}

Expected<std::optional<std::string>> command_arg_optional_string(std::string_view command,
                                                                 const InvokePayload& payload,
                                                                 std::string_view key) {
  auto found = lookup(command, payload, key);
  if (!found) return fail(std::move(found.error()));
  const nlohmann::json* v = *found;
  // Absent and explicit null both give none, so a page may either omit the key or send null.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail(invalid_type(command, key, *v, kind_string));
  return std::optional<std::string>(v->get<std::string>());
}

Expected<int64_t> command_arg_i64(std::string_view command, const InvokePayload& payload,
                                  std::string_view key) {
  auto found = lookup(command, payload, key);
  if (!found) return fail(std::move(found.error()));
  const nlohmann::json* v = *found;
  if (v == nullptr) return fail(missing_key(command, key));
  // Negative integers read from JSON text take this branch, because nlohmann's reader stores
  // non-negative integer literals as unsigned.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    // Unsigned values above the signed maximum, e.g. 9223372036854775808, are refused as an
    // invalid value that quotes the integer, not as a wrong type.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return fail(invalid_value(command, key, *v, kind_i64));
    }
    return static_cast<int64_t>(u);
  }
  // Integers beyond both 64-bit ranges are also wrong in size, not kind. Anything else, 1.0
  // included, is an invalid type, e.g. "floating point `1.0`, expected i64".
  if (wide_integer_text(*v)) return fail(invalid_value(command, key, *v, kind_i64));
  return fail(invalid_type(command, key, *v, kind_i64));
}

Expected<double> command_arg_f64(std::string_view command, const InvokePayload& payload,
                                 std::string_view key) {
  auto found = lookup(command, payload, key);
  if (!found) return fail(std::move(found.error()));
  const nlohmann::json* v = *found;
  if (v == nullptr) return fail(missing_key(command, key));
  // Floats are tested first, then unsigned before signed, since is_number_integer is also true for
  // unsigned values.
  if (v->is_number_float()) return v->get<double>();
  if (v->is_number_unsigned()) return static_cast<double>(v->get<uint64_t>());
  if (v->is_number_integer()) return static_cast<double>(v->get<int64_t>());
  // Integers beyond 64 bits are parsed from their kept digits, e.g. 18446744073709551616 becomes
  // about 1.8446744073709552e19.
  if (auto digits = wide_integer_text(*v)) {
    // The reader has already refused any integer too large for a double.
    double value = 0;
    std::from_chars(digits->data(), digits->data() + digits->size(), value);
    return value;
  }
  // Strings, booleans, null, arrays and objects all end here as an invalid type.
  return fail(invalid_type(command, key, *v, kind_f64));
}

}  // namespace zelk::ipc
