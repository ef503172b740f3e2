// Any call as it arrives from a page: the channel never crashes on it, and
// lets through exactly the arguments that are one JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ipc/json_text.h"
#include "platform/shell/call_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // The command, then the arguments after the first newline.
  const auto split = input.find('\n');
  const std::string command = input.substr(0, split);
  const std::string args = split == std::string::npos ? std::string() : input.substr(split + 1);
  auto call = zelk::shell::read_call_message(command, args);
  if (static_cast<bool>(call) == zelk::ipc::parse_json_text(args).is_discarded()) std::abort();
  if (call && call->command != command) std::abort();
  return 0;
}
