// Versions arrive from the update manifest: any text must parse or fail
// cleanly, and what parses must print back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/semver/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = zelk::semver::parse_version(text);
  if (!parsed) return 0;
  if (parsed->to_string() != text) std::abort();
  auto again = zelk::semver::parse_version(parsed->to_string());
  if (!again || !(*again == *parsed)) std::abort();
  if (zelk::semver::compare_with_build(*again, *parsed) != 0) std::abort();
  return 0;
}
