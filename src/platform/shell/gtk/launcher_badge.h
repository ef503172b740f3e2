// Internal to the GTK backend: the badge on the desktop's launcher entry.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/shell/app.h"

namespace zelk::shell::gtk {

// Broadcasts the launcher-entry "Update" signal for the desktop entry
// identifier + ".desktop": the count, or no count to hide the badge. Docks
// that do not listen simply miss it. Sent from a pool job; never reports.
void show_launcher_badge(const AppHandle& app, std::optional<int64_t> count);

}  // namespace zelk::shell::gtk
