/*
 * Requires that every entry name the zip check accepts splits into components that are non-empty,
 * not "." or "..", and free of slashes and backslashes.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/zip/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  auto path = zelk::zip::check_entry_name(name);
  if (path) {
    // Whatever is accepted must stay below the folder.
    for (const auto& c : path->components) {
      if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos ||
          c.find('\\') != std::string::npos) {
        std::abort();
      }
    }
  }
  return 0;
}
