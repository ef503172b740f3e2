/*
 * Builds the notification-area icon and its menu, and turns a chosen menu item id into an action.
 * setup_tray_with_image reads the process-wide text table, lays out tray_menu_entries in order (an
 * empty id becomes a separator), builds the menu, decodes the picture and registers the tray,
 * stopping at the first failure. When a menu item is chosen, handle_menu_event maps the id through
 * the menu_ids table and runs the action on the main window, the update checker or the
 * application. Unknown ids do nothing.
 */
#include "lib/tray.h"

#include <utility>

#include "lib/links.h"
#include "lib/notifications.h"
#include "lib/update_checks.h"
#include "lib/windows.h"
#include "platform/shell/tray.h"

// The PNG bytes linked into the executable; tray_icon_image wraps them in a span without copying.
extern const unsigned char zelk_tray_icon_png[];
extern const std::size_t zelk_tray_icon_png_size;

namespace zelk {

namespace {

struct MenuIdAction {
  std::string_view id;
  MenuAction action;
};

// The tray menu carries the first four; the rest answer menus that carry them.
constexpr MenuIdAction menu_ids[] = {
    {"open", MenuAction::Open},
    {"check-updates", MenuAction::CheckUpdates},
    {"notification-settings", MenuAction::NotificationSettings},
    {"quit", MenuAction::Quit},
    {"home", MenuAction::Home},
    {"back", MenuAction::Back},
    {"forward", MenuAction::Forward},
    {"reload", MenuAction::Reload},
    {"settings", MenuAction::Settings},
    {"restart-update", MenuAction::RestartUpdate},
};

// Does nothing when the main window cannot be got or built.
void show_main(const shell::AppHandle& app) {
  if (auto window = get_or_create_main_window(app)) show_and_focus(window.value());
}

}  // namespace

std::span<const uint8_t> tray_icon_image() { return {zelk_tray_icon_png, zelk_tray_icon_png_size}; }

// The texts are views into a table that ui_texts_cell keeps for the whole process, so the returned
// entries stay valid after the call.
std::vector<TrayMenuEntry> tray_menu_entries(const UiTexts& texts) {
  return {
      {"open", texts.open_app_label},
      {},
      {"check-updates", texts.check_for_updates_label},
      {"notification-settings", texts.notification_settings_label},
      {},
      {"quit", texts.quit_app_label},
  };
}

Status<> setup_tray(const shell::AppHandle& app) { return setup_tray_with_image(app, tray_icon_image()); }

Status<> setup_tray_with_image(const shell::AppHandle& app, std::span<const uint8_t> image) {
  // The first read of the texts: this fixes the language for the process.
  const UiTexts& texts = ui_texts_cell();

  shell::MenuBuilder menu;
  for (const auto& entry : tray_menu_entries(texts)) {
    if (entry.separator()) {
      shell::menu_add_item(menu, shell::new_menu_separator());
      continue;
    }
    // The ids and texts are string_views, so they are copied into owned strings for the shell.
    auto item = shell::build_menu_item(shell::new_menu_item(std::string(entry.id), std::string(entry.text)));
    if (!item) return fail(std::move(item.error()));
    shell::menu_add_item(menu, std::move(item.value()));
  }
  auto built_menu = shell::build_menu(std::move(menu));
  if (!built_menu) return fail(std::move(built_menu.error()));

  auto picture = shell::image_from_bytes(image);
  if (!picture) return fail(std::move(picture.error()));

  auto tray = shell::new_tray_builder(std::string(tray_id));
  shell::tray_menu(tray, std::move(built_menu.value()));
  shell::tray_tooltip(tray, std::string(tray_tooltip_text));
  shell::tray_icon(tray, std::move(picture.value()));
  auto built = shell::build_tray(app, std::move(tray));
  if (!built) return fail(std::move(built.error()));
  // The shell keeps the icon; our handle goes here.
  return Ok{};
}

// A linear search over the ten known ids; for example "reload" gives Reload, and "" or any
// unlisted id gives None.
MenuAction menu_action(std::string_view item_id) {
  for (const auto& known : menu_ids) {
    if (known.id == item_id) return known.action;
  }
  return MenuAction::None;
}

// Back, Forward and Reload run page script through eval_in_main, which also brings the main window
// forward. Home and Settings go through navigate_main instead.
void handle_menu_event(const shell::AppHandle& app, const std::string& item_id) {
  switch (menu_action(item_id)) {
    case MenuAction::None:
      return;
    case MenuAction::Open:
      show_main(app);
      return;
    case MenuAction::CheckUpdates:
      spawn_update_check(app);
      return;
    case MenuAction::NotificationSettings:
      open_notification_settings_page();
      return;
    case MenuAction::Quit:
      (void)shell::exit_app(app, 0);
      return;
    case MenuAction::Home:
      navigate_main(app, "/workspace");
      return;
    case MenuAction::Back:
      eval_in_main(app, "history.back()");
      return;
    case MenuAction::Forward:
      eval_in_main(app, "history.forward()");
      return;
    case MenuAction::Reload:
      eval_in_main(app, "location.reload()");
      return;
    case MenuAction::Settings:
      navigate_main(app, "/settings");
      return;
    case MenuAction::RestartUpdate:
      // The last case, so it needs no return.
      shell::restart_app(app);
  }
}

}  // namespace zelk
