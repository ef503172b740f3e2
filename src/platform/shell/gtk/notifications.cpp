// Desktop notifications over org.freedesktop.Notifications. Sent from a job on
// the blocking pool, which only waits for the session bus itself: no call
// waits for the daemon, so a daemon that is slow or gone holds up nothing.
#include "platform/shell/notifications.h"

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/shell/gtk/glib_ptr.h"
#include "platform/shell/plugins.h"
#include "platform/shell/runtime.h"

namespace zelk::shell {

namespace {

// How long an unanswered capabilities question stays open before the next
// notification asks again.
constexpr int capabilities_timeout_ms = 10000;

constexpr const char* daemon_name = "org.freedesktop.Notifications";

using gtk::ErrorPtr;
using gtk::GFreePtr;
using gtk::GObjectPtr;
using VariantPtr = std::unique_ptr<GVariant, gtk::Releaser<g_variant_unref>>;

// What the daemon that owns the name now has said of itself. The mutex is
// held only to read or change these fields, never across a D-Bus call.
struct DaemonCapabilities {
  std::mutex mutex;
  // Counts changes of the name's owner, so that an answer of an earlier owner is dropped.
  uint64_t owner_changes = 0;
  std::optional<bool> markup;
  bool asking = false;
  bool watching = false;
};

DaemonCapabilities& daemon_capabilities() {
  // Never destroyed: bus callbacks may still come while the process ends.
  static auto* capabilities = new DaemonCapabilities;
  return *capabilities;
}

// A new daemon (dunst in place of a plain one, or the other way) may read
// bodies otherwise: forget what the last one said.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      gpointer) noexcept {
  auto& capabilities = daemon_capabilities();
  std::lock_guard lock(capabilities.mutex);
  ++capabilities.owner_changes;
  capabilities.markup.reset();
  capabilities.asking = false;
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer asked_at) noexcept {
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
  ErrorPtr error(raw_error);
  std::optional<bool> markup;
  if (reply) {
    bool found = false;
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    while (g_variant_iter_loop(names, "&s", &name)) found |= g_strcmp0(name, "body-markup") == 0;
    g_variant_iter_free(names);
    markup = found;
  }
  auto& capabilities = daemon_capabilities();
  std::lock_guard lock(capabilities.mutex);
  if (capabilities.owner_changes != reinterpret_cast<uintptr_t>(asked_at)) return;
  capabilities.asking = false;
  // No answer leaves it unknown, to be asked again with the next notification.
  capabilities.markup = markup;
}

// Whether the body must be escaped for the daemon. Until the daemon has said
// that it reads plain text, it is taken to read markup: visible escapes are
// better than text read as markup. Asks the daemon when nobody has yet.
bool body_is_markup(GDBusConnection* bus) {
  auto& capabilities = daemon_capabilities();
  bool watch = false;
  bool ask = false;
  uint64_t asked_at = 0;
  {
    std::lock_guard lock(capabilities.mutex);
    if (capabilities.markup) return *capabilities.markup;
    watch = !capabilities.watching;
    capabilities.watching = true;
    ask = !capabilities.asking;
    capabilities.asking = true;
    asked_at = capabilities.owner_changes;
  }
  // Watching starts before the first question, so no change of owner after it
  // goes unseen. The watched connection is kept: the process shares one
  // connection to the session bus, which would otherwise close with the last
  // job that used it, and take the watch and any message still queued with it.
  if (watch) {
    g_object_ref(bus);
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                       "/org/freedesktop/DBus", daemon_name, G_DBUS_SIGNAL_FLAGS_NONE,
                                       &on_owner_changed, nullptr, nullptr);
  }
  if (ask) {
    g_dbus_connection_call(bus, daemon_name, "/org/freedesktop/Notifications", daemon_name, "GetCapabilities",
                           nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, capabilities_timeout_ms, nullptr,
                           &on_capabilities, reinterpret_cast<gpointer>(static_cast<uintptr_t>(asked_at)));
  }
  return true;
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
  // Nobody reads the daemon's answer, so none is asked for (no callback) and nothing waits for it.
  g_dbus_connection_call(bus.get(), daemon_name, "/org/freedesktop/Notifications", daemon_name, "Notify", params,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// Notifications not yet handed to the bus. One job at a time sends them, so a
// burst of notifications takes one thread of the blocking pool, not one each.
struct Outbox {
  struct Waiting {
    std::string app_name, title, body;
  };
  std::mutex mutex;
  std::deque<Waiting> waiting;
  bool sending = false;  // a job is sending, and takes whatever comes meanwhile
};

Outbox& notification_outbox() {
  static auto* outbox = new Outbox;  // never destroyed: its job may run while the process ends
  return *outbox;
}

void send_waiting_notifications() {
  auto& outbox = notification_outbox();
  for (;;) {
    Outbox::Waiting next;
    {
      std::lock_guard lock(outbox.mutex);
      if (outbox.waiting.empty()) {
        outbox.sending = false;
        return;
      }
      next = std::move(outbox.waiting.front());
      outbox.waiting.pop_front();
    }
    // A notification that cannot be sent is dropped; the ones behind it still go.
    try {
      send_notify(next.app_name, next.title, next.body);
    } catch (...) {
    }
  }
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
  auto& outbox = notification_outbox();
  bool start = false;
  {
    std::lock_guard lock(outbox.mutex);
    outbox.waiting.push_back({service->app_name, std::move(title), std::move(body)});
    start = !outbox.sending;
    outbox.sending = true;
  }
  if (!start) return Ok{};
  // The handle is not kept: nobody waits for the outcome.
  auto job = spawn_blocking_job([]() {
    send_waiting_notifications();
    return Ok{};
  });
  // Without a job the next notification tries again to start one.
  if (job.is_finished() && !std::move(job).join()) {
    std::lock_guard lock(outbox.mutex);
    outbox.sending = false;
  }
  return Ok{};
}

}  // namespace zelk::shell
