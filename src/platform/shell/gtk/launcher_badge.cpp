#include "platform/shell/gtk/launcher_badge.h"

#include <gio/gio.h>

#include <string>

#include "platform/shell/gtk/glib_ptr.h"
#include "platform/shell/runtime.h"

namespace zelk::shell::gtk {

void show_launcher_badge(const AppHandle& app, std::optional<int64_t> count) {
  if (!app.valid()) return;
  std::string entry = "application://" + app.identifier() + ".desktop";
  // Getting the bus may block the first time; the main thread must not wait.
  (void)spawn_blocking_job([entry = std::move(entry), count]() {
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    // Without a session bus nothing is shown, and the job still ends with Ok.
    if (!bus) return Ok{};
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    // With no count, the badge is hidden and count is sent as 0.
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
    // GVariant strings must be valid UTF-8, and the identifier may not be.
    GFreePtr<char> valid(g_utf8_make_valid(entry.c_str(), -1));
    raw = nullptr;
    g_dbus_connection_emit_signal(bus.get(), nullptr, "/com/canonical/unity/launcherentry/zelk",
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", valid.get(), &props), &raw);
    // A failed emission is freed and otherwise ignored.
    error.reset(raw);
    return Ok{};
  });
}

}  // namespace zelk::shell::gtk
