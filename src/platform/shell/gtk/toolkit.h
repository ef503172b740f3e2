// Internal to the GTK backend: the toolkit is started on first need (the
// first window or tray icon), on the main thread, so that the event loop and
// the single-instance hand-over work without a display.
#pragma once

#include <string>

#include "common/expected.h"

namespace zelk::shell::gtk {

// program_name: the application's identifier (the desktop ID without
// ".desktop"); only the first start counts.
Status<> ensure_toolkit(const std::string& program_name = {});

}  // namespace zelk::shell::gtk
