// The opener through GIO: the desktop's default handler for a URI, as the
// user's mimeapps.list and the installed desktop entries say.
#include <gio/gio.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/shell/gtk/glib_ptr.h"
#include "platform/shell/opener.h"
#include "platform/shell/request_rule.h"
#include "platform/shell/plugins.h"

namespace zelk::shell {

namespace {

using gtk::ErrorPtr;
using gtk::GFreePtr;
using gtk::GObjectPtr;

// A default handler that also opens folders is a file manager, or works as
// one: whatever it serves under the URI's scheme, it serves as local files.
bool handler_opens_folders(const std::string& uri) {
  GFreePtr<char> scheme(g_uri_parse_scheme(uri.c_str()));
  if (!scheme) return false;
  GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!handler) return false;
  const char** types = g_app_info_get_supported_types(handler.get());
  for (; types != nullptr && *types != nullptr; ++types) {
    if (g_content_type_equals(*types, "inode/directory")) return true;
  }
  return false;
}

Status<> launch_default(const std::string& uri) {
  if (handler_opens_folders(uri)) return fail(std::string("the handler for the URI opens local folders"));
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return Ok{};
  ErrorPtr error(raw);
  return fail(std::string(error ? error->message : "no handler for the URI"));
}

Status<> open_notification_settings() {
  for (const auto& candidate : notification_settings_programs) {
    GFreePtr<gchar> path(g_find_program_in_path(std::string(candidate.program).c_str()));
    if (!path) continue;
    std::string argument(candidate.argument);
    gchar* argv[] = {path.get(), argument.data(), nullptr};
    GError* raw = nullptr;
    // No shell, and GLib reaps the child itself (no DO_NOT_REAP_CHILD).
    if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr, &raw)) {
      return Ok{};
    }
    ErrorPtr error(raw);
    return fail(std::string(error ? error->message : "the settings program did not start"));
  }
  return fail(std::string("no notification settings found on this desktop"));
}

Status<> open_routed(std::string_view url) {
  return std::visit(
      [](auto&& route) -> Status<> {
        using R = std::decay_t<decltype(route)>;
        if constexpr (std::is_same_v<R, opener_route::DefaultHandler>) {
          return launch_default(route.url);
        } else if constexpr (std::is_same_v<R, opener_route::NotificationSettings>) {
          return open_notification_settings();
        } else {
          return fail(route.reason);
        }
      },
      route_for_opener(url, local_file_schemes()));
}

}  // namespace

const std::vector<std::string>& local_file_schemes() {
  // GIO's list is fixed once its modules are loaded, which happens on the first ask.
  static const std::vector<std::string> schemes = [] {
    std::vector<std::string> list(refused_local_schemes().begin(), refused_local_schemes().end());
    const gchar* const* supported = g_vfs_get_supported_uri_schemes(g_vfs_get_default());
    for (; supported != nullptr && *supported != nullptr; ++supported) {
      GFreePtr<gchar> lower(g_ascii_strdown(*supported, -1));
      const std::string scheme(lower.get());
      if (scheme == "http" || scheme == "https" || scheme == "mailto") continue;
      if (std::ranges::find(list, scheme) == list.end()) list.push_back(scheme);
    }
    return list;
  }();
  return schemes;
}

Status<> open_with_system_opener(const AppHandle& /*app*/, std::string_view url) { return open_routed(url); }

Status<> open_url_with_opener(const AppHandle& app, std::string_view url) {
  if (!plugin_state(app, plugin_names::opener)) return fail(std::string("the opener service is not registered"));
  return open_routed(url);
}

}  // namespace zelk::shell
