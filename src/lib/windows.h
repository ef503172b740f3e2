// The program's windows: the one common builder, the main window, and the
// helpers that bring it forward or run scripts in its page.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.h"
#include "platform/shell/app.h"
#include "platform/shell/webview.h"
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

// The builder every window of the program starts from: the prepared bridge
// script first, zoom shortcuts on, and the per-window handlers. The caller
// adds its own settings and builds it.
shell::WebviewWindowBuilder build_app_window(const shell::AppHandle& app, std::string label,
                                             shell::FirstPage first_page);

// "window.__ZELK_START__ = " and the start address as a JSON string, then ";".
std::string start_url_script();

// The bridge script as built into the program, markers still in place.
std::string_view bridge_script();
// The bridge with every "__ZELK_VERSION__" replaced by `version`, then every
// "__ZELK_PLATFORM__" in the result replaced by `platform`.
std::string prepare_bridge_script(std::string_view bridge, std::string_view version, std::string_view platform);

// The title a window shows for its page's title: "ZELK" when the page title
// is empty or only Unicode white space, else the page title unchanged.
std::string window_title_for(std::string_view page_title);

// The camera and microphone handler of every window: pages of the site
// origin have the user asked; every other origin is denied without asking.
shell::MediaRequestAnswer media_request_handler(const shell::WebView& webview, const shell::MediaRequest& request);

// The document-title handler of every window.
void title_changed_handler(const shell::WebView& webview, const std::string& title);

// The application-wide window listener: a close of the main window hides it,
// and the end of a floating call window is told to the main page.
void on_window_event(const shell::Window& window, shell::WindowEvent& event);

}  // namespace zelk
