// Desktop notifications over org.freedesktop.Notifications. Sent from a job on
// the blocking pool with a synchronous call, so neither the caller nor the
// main loop waits on the daemon, and a missing daemon only costs that job.
#include "platform/shell/notifications.h"

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <utility>

#include "platform/shell/gtk/glib_ptr.h"
#include "platform/shell/plugins.h"
#include "platform/shell/runtime.h"

namespace zelk::shell {

namespace {

// Bounds how long a hung daemon can hold a pool thread.
constexpr int notify_timeout_ms = 10000;

using gtk::ErrorPtr;
using gtk::GFreePtr;
using gtk::GObjectPtr;
using VariantPtr = std::unique_ptr<GVariant, gtk::Releaser<g_variant_unref>>;

// Asks the daemon's capabilities once per process; an unanswered ask counts
// as plain text and is made again with the next notification.
bool body_is_markup(GDBusConnection* bus) {
  static std::mutex mutex;
  static std::optional<bool> known;
  std::lock_guard lock(mutex);
  if (known) return *known;
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                               "org.freedesktop.Notifications", "GetCapabilities", nullptr,
                                               G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, notify_timeout_ms,
                                               nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!reply) return false;
  bool markup = false;
  GVariantIter* capabilities = nullptr;
  const gchar* capability = nullptr;
  g_variant_get(reply.get(), "(as)", &capabilities);
  while (g_variant_iter_loop(capabilities, "&s", &capability)) markup |= g_strcmp0(capability, "body-markup") == 0;
  g_variant_iter_free(capabilities);
  known = markup;
  return markup;
}

void send_notify(const std::string& app_name, const std::string& title, const std::string& body) {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!bus) return;

  // The bus refuses strings that are not UTF-8; a stray byte must not cost the
  // whole notification.
  GFreePtr<char> name(g_utf8_make_valid(app_name.data(), static_cast<gssize>(app_name.size())));
  GFreePtr<char> summary(g_utf8_make_valid(title.data(), static_cast<gssize>(title.size())));
  GFreePtr<char> text(g_utf8_make_valid(body.data(), static_cast<gssize>(body.size())));
  const std::string shown_body = body_is_markup(bus.get()) ? escape_body_markup(text.get()) : std::string(text.get());

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // No icon, actions, hints or expiry of our own: the daemon's defaults apply.
  GVariant* params = g_variant_new("(susssasa{sv}i)", name.get(), 0u, "", summary.get(), shown_body.c_str(), &actions,
                                   &hints, -1);
  raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.Notifications",
                                               "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                               "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                               notify_timeout_ms, nullptr, &raw_error));
  error.reset(raw_error);
}

}  // namespace

std::string escape_body_markup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

Status<> deliver_notification(const AppHandle& app, std::string title, std::string body) {
  auto service = plugin_state<NotificationService>(app, plugin_names::notification);
  if (!service) return fail(std::string("no notification service"));
  // The handle is not kept: nobody waits for the outcome.
  (void)spawn_blocking_job([app_name = service->app_name, title = std::move(title), body = std::move(body)]() {
    send_notify(app_name, title, body);
    return Ok{};
  });
  return Ok{};
}

}  // namespace zelk::shell
