// Manifests arrive from the network: any bytes must be refused or read
// cleanly, and a manifest that is read must answer a target lookup and the
// newer-release decision without fault.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "updates/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  auto manifest = zelk::updates::read_update_manifest(value);
  if (!manifest) return 0;
  // Exactly one of the two download forms.
  if (manifest->platforms.has_value() == manifest->everywhere.has_value()) std::abort();
  if (manifest->pub_date && !zelk::updates::is_rfc3339_date_time(*manifest->pub_date)) std::abort();
  static const std::vector<std::string> keys = {"windows-x86_64-nsis", "windows-x86_64"};
  auto target = zelk::updates::select_update_target(*manifest, keys);
  if (target && (target->first != keys[0] && target->first != keys[1])) std::abort();
  static const auto running = zelk::semver::parse_version("0.1.3").value();
  const bool newer = zelk::updates::is_newer_release(manifest->version, running, false);
  if (newer && !zelk::updates::is_newer_release(manifest->version, running, true)) std::abort();
  return 0;
}
