// Internal to the GTK backend: the toolkit is started on first need (the
// first window or tray icon), on the main thread, so that the event loop and
// the single-instance hand-over work without a display.
#pragma once

#include "common/expected.h"

namespace zelk::shell::gtk {

Status<> ensure_toolkit();

}  // namespace zelk::shell::gtk
