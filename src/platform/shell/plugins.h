// The services the program adds, by name. The single-instance guard works
// here; the others carry their settings and get their bodies from the work
// that needs them (windows, links, notifications, updates).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/app.h"

namespace zelk::shell {

// Called on the main thread with a later start's arguments (program path
// first) and working directory.
using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> arguments, std::string working_directory)>;

// Inside build_app: becomes the running instance, or hands this process's
// working directory and arguments to the running one and ends the process
// with exit code 0.
Plugin single_instance_plugin(SecondInstanceCallback on_second_instance);

Plugin notification_plugin();

struct OpenerSettings {
  // Asked for by the program; the shell offers no link-click page script, so
  // links that open a new window reach the new-window policy instead.
  bool link_click_script = false;
};
Plugin opener_plugin(OpenerSettings settings);

// Its schemes come from the "deep-link" entry of the service settings.
Plugin deep_link_plugin();

// Endpoint, key and installer mode come from the "updater" entry of the
// service settings; the service's own builder options are these, and the
// program sets none. get_updater refuses to work without the service.
struct UpdaterPluginOptions {};
Plugin updater_plugin();

Plugin dialog_plugin();

enum class WindowStateFlags : uint32_t {
  size = 1u << 0,
  position = 1u << 1,
  maximized = 1u << 2,
  visible = 1u << 3,
  decorations = 1u << 4,
  fullscreen = 1u << 5,
  all = (1u << 6) - 1,
};
constexpr WindowStateFlags operator|(WindowStateFlags a, WindowStateFlags b) {
  return static_cast<WindowStateFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool has_flag(WindowStateFlags set, WindowStateFlags flag) {
  return (static_cast<uint32_t>(set) & static_cast<uint32_t>(flag)) == static_cast<uint32_t>(flag);
}

using WindowFilter = std::function<bool(std::string_view label)>;

struct WindowStateStore;

// What the window-state service was asked to keep; its plugin_state.
struct WindowStateSettings {
  WindowStateFlags flags = WindowStateFlags::all;
  WindowFilter filter;
  std::string file_name = ".window-state.json";
  // Filled by the service's set-up (window_state.h).
  std::shared_ptr<WindowStateStore> store;
};
Plugin window_state_plugin(WindowStateFlags flags, WindowFilter filter);

// Service names, as they key plugin_state and the service settings.
namespace plugin_names {
inline constexpr std::string_view single_instance = "single-instance";
inline constexpr std::string_view notification = "notification";
inline constexpr std::string_view opener = "opener";
inline constexpr std::string_view deep_link = "deep-link";
inline constexpr std::string_view updater = "updater";
inline constexpr std::string_view dialog = "dialog";
inline constexpr std::string_view window_state = "window-state";
}  // namespace plugin_names

}  // namespace zelk::shell
