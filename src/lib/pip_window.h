// The floating call window: built for a page's request, kept at the bottom
// right of the main window's monitor, resized and closed by page commands.
// Main thread only.
#pragma once

#include <optional>

#include "common/expected.h"
#include "lib/pip.h"
#include "platform/shell/app.h"
#include "platform/shell/webview.h"
#include "platform/shell/window.h"

namespace zelk {

// Destroys any floating call window (posted, no close request) and builds a
// new one on "about:blank" with the request's features; the page gets it
// through the request's hand-over.
shell::NewWindowResponse open_pip_window(const shell::AppHandle& app, shell::WindowFeatures features);

// The first open window whose label begins with "pip-".
std::optional<shell::Window> find_pip_window(const shell::AppHandle& app);

// Moves the window's bottom-right corner a margin inside its monitor's work
// area; leaves it alone when no monitor or size can be had.
void place_pip_window(const shell::AppHandle& app, const shell::Window& window,
                      std::optional<LogicalSize> size = std::nullopt);

// The body of the page command resize_pip: "no floating window", "bad size",
// or the hand-over failure; the size is clamped to 320..1600 x 220..1200.
Status<> resize_pip(const shell::AppHandle& app, double width, double height);
void resize_pip_task(const shell::Window& window, const shell::AppHandle& app, double width, double height);

// The body of the page command close_pip; a close request, posted.
void close_pip(const shell::AppHandle& app);

}  // namespace zelk
