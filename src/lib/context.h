// The generated configuration the program hands to the window shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "platform/context/context.h"

namespace zelk {

// The built-in files packed from offline/ when the program was built.
context::AssetTable prepare_asset_table();

using WindowIconLoader = std::optional<context::Icon> (*)();

// Builds the AppContext from the build constants, taking the table over.
// Only wrong constants can make it fail (a version that is no semantic version,
// a pattern that does not compile); the failure report, naming the step and
// where the context is created, has then already gone to standard error, and
// the error carries the same text for the caller's own closing line.
// The icon loader is the window shell's; tests hand in their own.
Expected<context::AppContext, std::string> build_generated_context(
    context::AssetTable assets, WindowIconLoader load_icon = &context::load_default_window_icon);

// Pieces of the context, each built from the constants it is given.
context::PluginSettings make_plugin_settings(std::string_view update_endpoint,
                                             std::string_view update_pubkey);
Expected<context::PackageDetails, std::string> make_package_details(std::string_view version_text);

// Writes the report of a required step of the context creation that failed and
// answers its text. `file` and `line` default to the caller's place in the
// sources, which is where the context is created.
std::string report_context_step_failure(std::string_view step, std::string_view error,
                                        const char* file = __builtin_FILE(),
                                        unsigned line = __builtin_LINE());

}  // namespace zelk
