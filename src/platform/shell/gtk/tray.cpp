// The tray through libayatana-appindicator3: a StatusNotifierItem with its
// menu exported over D-Bus, or an XEmbed icon where no item host runs. The
// indicator takes pictures by name from a folder, so the decoded picture is
// written as a PNG into a private folder of the user's runtime directory.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/app_state.h"
#include "platform/shell/gtk/glib_ptr.h"
#include "platform/shell/gtk/toolkit.h"
#include "platform/shell/tray.h"

namespace zelk::shell {

namespace {

using gtk::ErrorPtr;
using gtk::GObjectPtr;

// Data for one menu item's activate handler; it holds the application weakly, so a click that
// comes after the application has gone does nothing.
struct ItemChoice {
  std::weak_ptr<detail::AppState> app;
  std::string id;
};

// Runs as the closure's destroy notify from g_signal_connect_data, so each ItemChoice is deleted
// when its connection goes with the menu item.
void free_item_choice(gpointer data, GClosure* /*closure*/) noexcept { delete static_cast<ItemChoice*>(data); }

// Calls every menu listener of the application in order with the item's id. The try sits inside
// the loop, so a listener that throws does not stop the ones after it.
void on_item_activate(GtkMenuItem* /*item*/, gpointer data) noexcept {
  const auto* choice = static_cast<const ItemChoice*>(data);
  auto state = choice->app.lock();
  if (!state) return;
  AppHandle app(state);
  for (const auto& listener : app.menu_listeners()) {
    try {
      if (listener) listener(app, choice->id);
    } catch (...) {
      // A listener's failure stays with it; the toolkit must not see it.
    }
  }
}

// What the shell keeps for each tray icon until the application ends.
struct TraySlot {
  GObjectPtr<AppIndicator> indicator;
  GObjectPtr<GtkWidget> menu;  // a sunk reference of our own
};

// Returns the full path of the written PNG. The pixel buffer must hold exactly width × height × 4
// bytes: a 16 × 16 picture needs 1024. The folder is made private to the user (0700).
Expected<std::string> write_icon(const std::string& folder, const std::string& name, const context::Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return fail(std::string("the tray picture has no pixels"));
  }
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return fail("cannot make the folder " + folder);
  // The pixbuf borrows icon.rgba without copying it and frees nothing itself, so the icon must
  // outlive it. Rows are tightly packed, four bytes a pixel.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                        static_cast<int>(icon.width * 4), nullptr, nullptr));
  if (!pixbuf) return fail(std::string("the tray picture cannot be prepared"));
  const std::string path = folder + "/" + name + ".png";
  const std::string partial = path + ".part";
  GError* raw = nullptr;
  if (!gdk_pixbuf_save(pixbuf.get(), partial.c_str(), "png", &raw, nullptr)) {
    ErrorPtr error(raw);
    return fail("cannot write the tray picture: " + std::string(error ? error->message : "unknown error"));
  }
  // The PNG is written under a ".part" name and renamed, so the final name only appears once the
  // file is complete.
  if (g_rename(partial.c_str(), path.c_str()) != 0) return fail("cannot write the tray picture " + path);
  return path;
}

}  // namespace

// Decodes any format the gdk-pixbuf loaders know into tightly packed 8-bit RGBA.
Expected<context::Icon> image_from_bytes(std::span<const uint8_t> bytes) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* raw = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
  ErrorPtr write_error(raw);
  raw = nullptr;
  // The loader is closed even after a failed write. In that case close gets no error slot and ok
  // stays false, so the write's error is the one reported.
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &raw : nullptr) && ok;
  ErrorPtr close_error(raw);
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;  // owned by the loader
  if (!decoded) {
    const GError* why = write_error ? write_error.get() : close_error.get();
    return fail("the picture does not decode" + (why ? ": " + std::string(why->message) : std::string()));
  }
  // Adds an alpha channel when the picture has none, giving a new four-channel pixbuf either way.
  // The check below rejects anything that is not 8 bits a sample.
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4) {
    return fail(std::string("the picture cannot be read as 8-bit RGBA"));
  }
  context::Icon icon;
  icon.width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  icon.height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  const std::size_t row_bytes = std::size_t{icon.width} * 4;
  icon.rgba.resize(row_bytes * icon.height);
  // The pixbuf's stride may be wider than width × 4, so rows are copied one at a time and any
  // padding at their ends is left out.
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  for (uint32_t row = 0; row < icon.height; ++row) {
    std::memcpy(icon.rgba.data() + row * row_bytes, pixels + static_cast<std::ptrdiff_t>(row) * stride, row_bytes);
  }
  return icon;
}

// Builds the tray in this order: argument and thread checks, toolkit start, duplicate-id check,
// icon file, menu, then indicator. The icon is written to "<runtime
// dir>/<identifier>-tray/<id>.png", with "zelk" standing in for an empty identifier.
Expected<TrayIcon> build_tray(const AppHandle& app, TrayBuilder builder) {
  if (!app.valid()) return fail(std::string("no application"));
  const auto& state = app.state();
  if (!state->on_main_thread()) return fail(std::string("the tray is built on the main thread"));
  if (builder.id.empty()) return fail(std::string("a tray icon needs an id"));
  if (!builder.icon) return fail(std::string("a tray icon needs a picture"));
  if (auto started = gtk::ensure_toolkit(app.identifier()); !started) return fail(std::move(started.error()));

  const std::string slot_name = "tray:" + builder.id;
  // Tray icons are keyed "tray:<id>" among the application's backend slots, so a second icon with
  // the same id is refused.
  if (state->backend_slots.count(slot_name) != 0) return fail("a tray icon with the id " + builder.id + " exists");

  const std::string owner = app.identifier().empty() ? std::string("zelk") : app.identifier();
  const std::string folder = std::string(g_get_user_runtime_dir()) + "/" + owner + "-tray";
  const std::string& icon_name = builder.id;
  auto written = write_icon(folder, icon_name, *builder.icon);
  if (!written) return fail(std::move(written.error()));

  auto slot = std::make_shared<TraySlot>();
  // Sinking the floating reference gives the slot its own hold on the menu, which is then handed
  // to the indicator.
  slot->menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  if (builder.menu) {
    for (const auto& entry : builder.menu->entries) {
      GtkWidget* widget = nullptr;
      if (const auto* item = std::get_if<MenuItem>(&entry)) {
        widget = gtk_menu_item_new_with_label(item->text.c_str());
        // Each item gets its own ItemChoice, owned by this connection.
        g_signal_connect_data(widget, "activate", G_CALLBACK(&on_item_activate),
                              new ItemChoice{state, item->id}, &free_item_choice, GConnectFlags{});
      } else {
        widget = gtk_separator_menu_item_new();
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(slot->menu.get()), widget);
    }
  }
  gtk_widget_show_all(slot->menu.get());

  // The indicator looks up the icon by name in the folder, which is the file write_icon just made.
  slot->indicator.reset(app_indicator_new_with_path(builder.id.c_str(), icon_name.c_str(),
                                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str()));
  if (!slot->indicator) return fail(std::string("the tray icon cannot be created"));
  // The indicator offers no tooltip of its own; item hosts show the title instead.
  app_indicator_set_title(slot->indicator.get(), builder.tooltip.c_str());
  app_indicator_set_menu(slot->indicator.get(), GTK_MENU(slot->menu.get()));
  app_indicator_set_status(slot->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);

  // The slot is stored only after every step has succeeded; it then keeps the indicator and menu
  // alive with the application state.
  state->backend_slots.emplace(slot_name, slot);
  return TrayIcon{builder.id};
}

}  // namespace zelk::shell
