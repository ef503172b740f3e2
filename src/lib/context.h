// The generated configuration the program hands to the window shell.
#pragma once

#include <string>

#include "common/expected.h"
#include "platform/context/context.h"

namespace zelk {

// The built-in files packed from offline/ when the program was built.
context::AssetTable prepare_asset_table();

// Builds the AppContext from the build constants, taking the table over.
// Only wrong constants can make it fail (a version that is no semantic version,
// a pattern that does not compile); the failure report, naming the step and
// where the context is created, has then already gone to standard error, and
// the error carries the same text for the caller's own closing line.
Expected<context::AppContext, std::string> build_generated_context(context::AssetTable assets);

}  // namespace zelk
