// Built only while src/lib/windows.cpp is absent (see src/lib/CMakeLists.txt):
// the main-window helpers answer a window that shows nothing, so that links
// and the tray can be built and run before the windows are.
#include "lib/startup_probe.h"
#include "lib/windows.h"

namespace zelk {

Expected<shell::Window> get_or_create_main_window(const shell::AppHandle& app) { return shell::Window(app, "main"); }

void show_and_focus(const shell::Window& /*window*/) {}

void eval_in_main(const shell::AppHandle& /*app*/, std::string script) {
  startup_probe::record({{"event", "eval-in-main"}, {"script", std::move(script)}});
}

bool is_main_window(std::string_view label) { return label == "main"; }

bool is_popup_label(std::string_view label) { return label.starts_with("popup-"); }

}  // namespace zelk
