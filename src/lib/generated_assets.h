// The table written by pack_assets from offline/ when the program is built.
#pragma once

#include <span>

#include "platform/context/context.h"

namespace zelk::generated {

std::span<const context::AssetTable::Entry> asset_entries();

}  // namespace zelk::generated
