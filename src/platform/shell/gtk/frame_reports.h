// Internal to the GTK backend: the frame reports of one web view (see
// platform/shell/frame_gate.h).
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/shell/frame_gate.h"

namespace zelk::shell::gtk {

// Adds the frame script to every frame of the web view that `content` serves,
// in a script world of its own, with a message handler that only that world
// sees. The answer is updated as the reports arrive; the main thread reads it
// in the navigation decisions. Must run before the first page loads.
std::shared_ptr<FrameReports> attach_frame_reports(WebKitUserContentManager* content);

}  // namespace zelk::shell::gtk
