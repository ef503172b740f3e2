/*
 * Feeds any bytes to both public-key readers and only requires that neither one crashes.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/minisign/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zelk::minisign::parse_public_key(text);
  (void)zelk::minisign::public_key_from_base64(text);
  return 0;
}
