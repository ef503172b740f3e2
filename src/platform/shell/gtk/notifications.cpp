// Desktop notifications over org.freedesktop.Notifications. Sent from a job on
// the blocking pool with a synchronous call, so neither the caller nor the
// main loop waits on the daemon, and a missing daemon only costs that job.
#include "platform/shell/notifications.h"

#include <gio/gio.h>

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

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // No icon, actions, hints or expiry of our own: the daemon's defaults apply.
  GVariant* params = g_variant_new("(susssasa{sv}i)", name.get(), 0u, "", summary.get(), text.get(), &actions,
                                   &hints, -1);
  raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.Notifications",
                                               "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                               "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                               notify_timeout_ms, nullptr, &raw_error));
  error.reset(raw_error);
}

}  // namespace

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
