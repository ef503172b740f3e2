// Any line splits without trouble, and the arguments it yields survive NSIS
// quoting and a second split unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/wincmd/wincmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk::wincmd;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto args = split_command_line(line);
  std::string joined;
  for (const auto& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += quote_nsis_argument(a);
    (void)quote_msi_argument(a);
  }
  if (split_command_line(joined) != args) std::abort();
  return 0;
}
