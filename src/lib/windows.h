// The program's windows: the one common builder, the main window, and the
// helpers that bring it forward or run scripts in its page.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.h"
#include "platform/shell/app.h"
#include "platform/shell/window.h"

namespace zelk {

// The window labelled "main", built on first use.
Expected<shell::Window> get_or_create_main_window(const shell::AppHandle& app);

// Unminimizes, shows and focuses; each failure is dropped.
void show_and_focus(const shell::Window& window);

// Runs `script` in the main page on the main thread, after getting, showing
// and focusing the main window. Callable from any thread; never reports.
void eval_in_main(const shell::AppHandle& app, std::string script);

// The window-state service remembers only this window.
bool is_main_window(std::string_view label);
bool is_popup_label(std::string_view label);

// Tells the main page that the floating call window is gone.
inline constexpr std::string_view pip_gone_script = "window.__zelkPipGone&&window.__zelkPipGone()";

}  // namespace zelk
