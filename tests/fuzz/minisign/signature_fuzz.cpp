/*
 * Feeds any bytes to both signature readers. When one parses, it is verified against a default key
 * that carries the signature's key id, with the input itself as the message.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/minisign/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zelk::minisign::signature_from_base64(text);
  auto sig = zelk::minisign::parse_signature(text);
  if (sig) {
    // A parsed signature must go through every check without trouble.
    zelk::minisign::PublicKey key;
    key.key_id = sig->key_id;
    (void)zelk::minisign::verify(key, *sig, {data, size});
  }
  return 0;
}
