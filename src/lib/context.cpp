/*
 * Builds the application context for the window shell from build-time constants: a fixed
 * configuration, plugin settings for links and updates, package details parsed from the version,
 * and the compiled permission grants. The steps that cannot fail run first, then the version parse
 * and then the grant compilation. A failing step is written to standard error with its name and
 * source place, and the same text goes back to the caller. The asset table is taken by value and
 * stored in the context as it came.
 */
#include "lib/context.h"

#include "lib/capabilities.h"

#include <cstdio>
#include <utility>

#include "lib/build_constants.h"
#include "lib/generated_assets.h"

namespace zelk {
namespace {

constexpr std::string_view product_name = "ZELK";
// CMake's project version, the one place the version is written.
constexpr std::string_view package_version = ZELK_VERSION;

// Source paths are reported from "src/" on, whichever folder the build ran in.
std::string_view source_path(std::string_view file) {
  // rfind takes the last "/src/", so "/b/src/x/src/lib/context.cpp" gives "src/lib/context.cpp";
  // at + 1 drops the leading slash, and a path with no "/src/" is returned whole.
  const size_t at = file.rfind("/src/");
  return at == file.npos ? file : file.substr(at + 1);
}

}  // namespace

context::AssetTable prepare_asset_table() { return context::AssetTable(generated::asset_entries()); }

context::PluginSettings make_plugin_settings(std::string_view update_endpoint,
                                             std::string_view update_pubkey) {
  // The result nests as {"deep-link": {"desktop": {"schemes": ["zelk"]}}, "updater": {"endpoints":
  // [endpoint], "pubkey": key, "windows": {"installMode": "passive"}}}.
  context::PluginSettings plugins = context::PluginSettings::object();

  context::PluginSettings desktop = context::PluginSettings::object();
  desktop["schemes"] = context::PluginSettings::array({"zelk"});
  context::PluginSettings deep_link = context::PluginSettings::object();
  deep_link["desktop"] = std::move(desktop);
  plugins["deep-link"] = std::move(deep_link);

  context::PluginSettings updater = context::PluginSettings::object();
  updater["endpoints"] = context::PluginSettings::array({std::string(update_endpoint)});
  updater["pubkey"] = std::string(update_pubkey);
  context::PluginSettings windows = context::PluginSettings::object();
  windows["installMode"] = "passive";
  updater["windows"] = std::move(windows);
  plugins["updater"] = std::move(updater);
  return plugins;
}

Expected<context::PackageDetails, std::string> make_package_details(std::string_view version_text) {
  auto version = semver::parse_version(version_text);
  // The parser's error text passes through unchanged and is not reported here;
  // build_generated_context adds the report.
  if (!version) return fail(version.error());
  context::PackageDetails package;
  package.name = std::string(product_name);
  package.version = std::move(*version);
  package.authors = "";
  package.description = "ZELK for desktop";
  package.package_name = "zelk-desktop";
  return package;
}

std::string report_context_step_failure(std::string_view step, std::string_view error,
                                        const char* file, unsigned line) {
  // file and line take their defaults at the call, so a call from build_generated_context names a
  // place in this file, shortened by source_path.
  std::string text = "a required step of the generated context failed: ";
  text += step;
  text += ": ";
  text += error;
  text += " (";
  text += source_path(file);
  text += ':';
  text += std::to_string(line);
  text += ')';
  // Flushed so the report reaches standard error even if the program ends right after the caller
  // gets the error.
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return text;
}

Expected<context::AppContext, std::string> build_generated_context(context::AssetTable assets,
                                                                   WindowIconLoader load_icon) {
  context::AppConfig config;
  config.product_name = std::string(product_name);
  config.version = std::string(package_version);
  config.identifier = std::string(build_constants::identifier);
  config.frontend_dist = "../offline";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.png",    "icons/icon.ico"};
  // Every other entry keeps the shell's defaults: no windows, no tray
  // description, no development address, no content-security policy, no
  // prototype freezing and no page-global API object.
  config.plugins = make_plugin_settings(build_constants::update_endpoint, build_constants::update_pubkey);

  // A null loader leaves the context without a window icon; the loader runs before the fallible
  // steps, so it is called even when the context then fails.
  std::optional<context::Icon> window_icon = load_icon ? load_icon() : std::nullopt;

  auto package = make_package_details(package_version);
  // The version is checked before the grants, so a bad version stops the build before any pattern
  // is compiled.
  if (!package) return fail(report_context_step_failure("package version", package.error()));

  // Permission sets, command grants with every pattern compiled, and the checker.
  auto permissions = build_app_permissions(build_constants::site_origin);
  // The failure report names the step "command grants" for any error from permission building,
  // whatever part of it failed.
  if (!permissions) return fail(report_context_step_failure("command grants", permissions.error()));

  context::AppContext ctx;
  ctx.config = std::move(config);
  ctx.assets = assets;
  ctx.default_window_icon = std::move(window_icon);
  ctx.tray_icon = std::nullopt;
  ctx.package = std::move(*package);
  ctx.permissions = std::move(*permissions);
  ctx.plugin_global_scripts = std::nullopt;
  return ctx;
}

}  // namespace zelk
