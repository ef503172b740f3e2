// Page arguments are outside input: whatever arrives, each reader gives a
// value of its kind or a refusal in the one fixed form, and never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ipc/args.h"

namespace {

void check_refusal(const std::string& text, std::string_view key) {
  const std::string head = "invalid args `" + std::string(key) + "` for command `";
  if (text.compare(0, head.size(), head) != 0) std::abort();
}

template <class T>
void check(const zelk::Expected<T>& r, std::string_view key) {
  if (!r) check_refusal(r.error(), key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // First byte: command name length; the name, then the JSON text.
  const size_t name_len = data[0] % 40;
  if (size < 1 + name_len) return 0;
  const std::string_view command(reinterpret_cast<const char*>(data + 1), name_len);
  const uint8_t* body = data + 1 + name_len;
  const size_t body_len = size - 1 - name_len;

  zelk::ipc::InvokePayload payload;
  auto json = nlohmann::json::parse(body, body + body_len, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    payload = zelk::ipc::RawBody(body, body + body_len);
  } else {
    payload = std::move(json);
  }

  for (std::string_view key : {"count", "width", "id", "url", ""}) {
    check(zelk::ipc::command_arg_i64(command, payload, key), key);
    check(zelk::ipc::command_arg_f64(command, payload, key), key);
    check(zelk::ipc::command_arg_string(command, payload, key), key);
    check(zelk::ipc::command_arg_optional_string(command, payload, key), key);
  }
  return 0;
}
