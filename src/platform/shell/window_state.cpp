/*
 * Reads, keeps and writes the window-state file. At set-up, load_window_states finds the folder
 * from XDG_CONFIG_HOME or HOME, then reads and parses the file into the store;
 * remembered_window_state answers from that map when a window is built. At exit,
 * save_window_states merges in the geometry of each open window the filter accepts, so entries for
 * windows not open now are kept. It then creates the folder and writes the JSON to a temporary
 * file that is renamed over the target. Parsing rejects a bad file as a whole but drops only the
 * bad entries inside a good one.
 */
#include "platform/shell/window_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/shell/plugins.h"

namespace zelk::shell {

namespace {

// errno is read when this is called, so it must run before anything else can change errno; give_up
// and the close and rename failures build their text before closing or unlinking for this reason.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Fails on a missing key, a non-integer such as 10.5, or a value outside T. For example, a width
// of -1 goes through the signed branch and is below 0, the minimum for uint32_t; an x of
// 3000000000 goes through the unsigned branch and is above the int32_t maximum.
template <class T>
bool read_integer(const nlohmann::json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v);
    return true;
  }
  auto v = it->get<int64_t>();
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
    return false;
  }
  out = static_cast<T>(v);
  return true;
}

// Only JSON true and false are accepted; 0 and 1 are rejected.
bool read_bool(const nlohmann::json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::optional<WindowGeometry> read_geometry(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  WindowGeometry g;
  // All ten members must be present and valid. The chain stops at the first failure, and the
  // partly filled g is thrown away.
  bool ok = read_integer(value, "width", g.width) && read_integer(value, "height", g.height) &&
            read_integer(value, "x", g.x) && read_integer(value, "y", g.y) &&
            read_integer(value, "prev_x", g.prev_x) && read_integer(value, "prev_y", g.prev_y) &&
            read_bool(value, "maximized", g.maximized) && read_bool(value, "visible", g.visible) &&
            read_bool(value, "decorated", g.decorated) && read_bool(value, "fullscreen", g.fullscreen);
  if (!ok) return std::nullopt;
  return g;
}

// Returns none only when the file cannot be opened; binary mode keeps the bytes unchanged.
std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<std::string> window_state_dir(std::string_view identifier) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // Only an absolute XDG_CONFIG_HOME is used, and HOME must be absolute as well. For example, with
  // XDG_CONFIG_HOME unset, HOME "/home/a" and identifier "x", the result is "/home/a/.config/x".
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::nullopt;
    base = std::string(home) + "/.config";
  }
  return base + "/" + std::string(identifier);
}

std::string serialize_window_states(const WindowStates& states) {
  // ordered_json keeps each entry's members in the order they are inserted; the labels come out
  // sorted because WindowStates is a std::map.
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, g] : states) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["width"] = g.width;
    entry["height"] = g.height;
    entry["x"] = g.x;
    entry["y"] = g.y;
    entry["prev_x"] = g.prev_x;
    entry["prev_y"] = g.prev_y;
    entry["maximized"] = g.maximized;
    entry["visible"] = g.visible;
    entry["decorated"] = g.decorated;
    entry["fullscreen"] = g.fullscreen;
    root[label] = std::move(entry);
  }
  return root.dump(2);
}

Expected<WindowStates> parse_window_states(std::string_view text) {
  // With exceptions off, invalid JSON comes back as a discarded value instead of throwing.
  auto root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return fail(std::string("the window-state file is not JSON"));
  if (!root.is_object()) return fail(std::string("the window-state file is not an object"));
  WindowStates states;
  for (const auto& [label, value] : root.items()) {
    if (auto g = read_geometry(value)) states.emplace(label, *g);
  }
  return states;
}

Status<> write_file_atomically(const std::string& path, std::string_view content) {
  const auto slash = path.rfind('/');
  // The folder is needed later to flush the rename to disk; a bare file name means the current
  // folder.
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  std::string temp = path + ".XXXXXX";
  // mkstemp fills in the XXXXXX in place and creates a unique file beside the target, so the
  // rename stays within one file system.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(errno_text("cannot create " + temp));
  auto give_up = [&](const std::string& what) {
    auto error = errno_text(what);
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  ::fchmod(fd, 0600);
  const char* data = content.data();
  std::size_t left = content.size();
  // write may store fewer bytes than asked or be interrupted, so the loop advances by n and
  // retries on EINTR.
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up("cannot write " + temp);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the renamed file never appears with missing content.
  if (::fsync(fd) != 0) return give_up("cannot flush " + temp);
  // After close the descriptor is no longer valid, so give_up, which would close it again, is not
  // used from here on.
  if (::close(fd) != 0) {
    auto error = errno_text("cannot close " + temp);
    ::unlink(temp.c_str());
    return fail(std::move(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto error = errno_text("cannot rename " + temp);
    ::unlink(temp.c_str());
    return fail(std::move(error));
  }
  // The rename itself reaches the disk with the folder.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or flushed still gives Ok.
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return Ok{};
}

std::optional<WindowGeometry> remembered_window_state(const AppHandle& app, std::string_view label) {
  // A missing service or store gives none, and so does a label the filter rejects, even when a
  // state for it is stored.
  auto settings = plugin_state<WindowStateSettings>(app, plugin_names::window_state);
  if (!settings || !settings->store) return std::nullopt;
  if (settings->filter && !settings->filter(label)) return std::nullopt;
  auto it = settings->store->remembered.find(label);
  if (it == settings->store->remembered.end()) return std::nullopt;
  return it->second;
}

// Set-up and exit of the service, used by window_state_plugin.
namespace detail {

void load_window_states(const AppHandle& app, WindowStateSettings& settings) {
  // The store is created before anything can fail, so lookups always find it; when no folder is
  // found its path stays empty, and save then does nothing.
  settings.store = std::make_shared<WindowStateStore>();
  auto dir = window_state_dir(app.identifier());
  if (!dir) return;
  settings.store->path = *dir + "/" + settings.file_name;
  auto text = read_whole_file(settings.store->path);
  if (!text) return;
  // A damaged file is left as it is; the next orderly exit replaces it.
  if (auto states = parse_window_states(*text)) settings.store->remembered = std::move(*states);
}

void save_window_states(const AppHandle& app, WindowStateSettings& settings) {
  if (!settings.store || settings.store->path.empty()) return;
  // Both calls query the main thread. A window whose geometry cannot be read keeps its earlier
  // entry.
  for (const auto& window : list_webview_windows(app)) {
    if (settings.filter && !settings.filter(window.label())) continue;
    if (auto g = window_geometry(app, window.label())) settings.store->remembered[window.label()] = *g;
  }
  // With nothing to remember, no folder is created and no file is written.
  if (settings.store->remembered.empty()) return;
  const auto slash = settings.store->path.rfind('/');
  const std::string dir = settings.store->path.substr(0, slash);
  // Creates each parent folder in turn, starting after the root slash: "/home/a/.config/x" makes
  // "/home", "/home/a" and "/home/a/.config", and the next step makes the last folder. Folders
  // that already exist are fine; any other failure gives up without writing, and a failed write is
  // ignored.
  for (auto at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
    if (::mkdir(dir.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  (void)write_file_atomically(settings.store->path, serialize_window_states(settings.store->remembered));
}

}  // namespace detail

}  // namespace zelk::shell
