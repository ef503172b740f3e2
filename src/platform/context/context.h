// The fixed configuration the program hands to the window shell at start-up:
// configuration record, built-in files, icons, package details and the
// permission checker. Built once, never changed afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/semver/semver.h"

namespace zelk::acl {
class PermissionAuthority;
}

namespace zelk::context {

struct Icon {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The executable's application icon at the system's large-icon size (32 when
// the system gives no positive size), or none when it cannot be loaded. A
// window-shell operation: the shell's backend defines it, and unit tests link a
// stand-in of their own.
std::optional<Icon> load_default_window_icon();

// Built-in files, kept Brotli-compressed in the executable and decompressed
// whole on every lookup.
class AssetTable {
 public:
  struct Entry {
    std::string_view key;             // "/index.html"
    std::span<const uint8_t> stored;  // compressed bytes
  };

  AssetTable() = default;
  explicit AssetTable(std::span<const Entry> entries) : entries_(entries) {}

  // Exact key match; a stored file that does not decompress counts as absent.
  std::optional<std::vector<uint8_t>> get(std::string_view key) const;
  std::span<const Entry> entries() const { return entries_; }
  // Content-security hashes: none, for every page.
  std::vector<std::string> csp_hashes_for_all_pages() const { return {}; }
  std::vector<std::string> csp_hashes(std::string_view /*key*/) const { return {}; }

 private:
  std::span<const Entry> entries_;
};

struct ResolvedAsset {
  std::string key;
  std::vector<uint8_t> bytes;
  std::string content_type;
};

// The asset scheme's candidate rule: the percent-decoded request path without a
// trailing "/" and its leading "/" (empty means "index.html"), then path + ".html",
// path + "/index.html", then "index.html"; each candidate gets a leading "/".
std::optional<ResolvedAsset> resolve_asset_request(const AssetTable& table,
                                                    std::string_view request_path);

// The content type served for a key, by its extension; unknown extensions get
// "application/octet-stream".
std::string_view content_type_for(std::string_view key);

// Service settings by service name, kept in insertion order.
using PluginSettings = nlohmann::ordered_json;

struct AppConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::optional<std::string> frontend_dist;
  std::vector<std::string> bundle_icons;
  PluginSettings plugins = PluginSettings::object();
  // Everything below keeps the shell's defaults in this program.
  std::vector<nlohmann::json> windows;
  std::optional<nlohmann::json> tray_icon;
  std::optional<std::string> dev_url;
  std::optional<std::string> content_security_policy;
  bool freeze_prototype = false;
  bool with_global_api = false;
};

struct PackageDetails {
  std::string name;
  semver::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  AssetTable assets;
  std::optional<Icon> default_window_icon;
  std::optional<Icon> tray_icon;
  PackageDetails package;
  std::shared_ptr<const acl::PermissionAuthority> permissions;
  std::optional<std::vector<std::string>> plugin_global_scripts;
};

}  // namespace zelk::context
