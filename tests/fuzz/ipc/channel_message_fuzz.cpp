// Any posted message: the channel never crashes on it, and lets through only
// a message carrying the run's key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/shell/call_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& key = zelk::shell::call_channel_key();
  std::string message(reinterpret_cast<const char*>(data), size);
  // Half the inputs get the real key spliced in, so the reading past the key
  // check is reached too.
  if (size > 0 && data[0] & 1) {
    std::string::size_type at = message.find("KEY");
    if (at != std::string::npos) message.replace(at, 3, key);
  }
  auto call = zelk::shell::read_call_message(message, key);
  if (call) {
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (!parsed.is_object() || parsed.value("key", std::string()) != key) std::abort();
  }
  return 0;
}
