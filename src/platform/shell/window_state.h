// The window-state service: remembers the size, position and state of the
// windows its filter accepts in ".window-state.json" of the configuration
// folder named after the application identifier, puts them back when such a
// window is built, and writes the file when the application ends through its
// event loop.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "platform/shell/app.h"
#include "platform/shell/plugins.h"
#include "platform/shell/webview.h"

namespace zelk::shell {

using WindowStates = std::map<std::string, WindowGeometry, std::less<>>;

// What the service keeps while the application runs.
struct WindowStateStore {
  std::string path;         // empty when no folder could be found
  WindowStates remembered;  // read at set-up, updated at exit
};

// $XDG_CONFIG_HOME/<identifier>, or ~/.config/<identifier> when that variable
// is unset, empty or not an absolute path; none without a home either.
std::optional<std::string> window_state_dir(std::string_view identifier);

// The file text: one object by label, members in their fixed order, indented
// by two blanks.
std::string serialize_window_states(const WindowStates& states);

// A text that is not such an object is an error. Entries whose members are
// missing or out of range are left out; the others are kept.
Expected<WindowStates> parse_window_states(std::string_view text);

// Writes beside the target, flushes it to disk, then renames it over the
// target, so a reader sees the old file or the new one, never a part.
Status<> write_file_atomically(const std::string& path, std::string_view content);

// The state to put back on a window that has just been built, when the
// service is present, its filter accepts the label and a state is remembered.
std::optional<WindowGeometry> remembered_window_state(const AppHandle& app, std::string_view label);

namespace detail {
// The service's set-up (reads the file; a missing or damaged file leaves
// nothing remembered) and its end (writes the file).
void load_window_states(const AppHandle& app, WindowStateSettings& settings);
void save_window_states(const AppHandle& app, WindowStateSettings& settings);
}  // namespace detail

}  // namespace zelk::shell
