/*
 * Turns builder values into menu entries, menus and tray settings, checking ids only when an item
 * or a menu is built: an item must have an id, and a menu must not repeat one. The tray setters
 * change the builder in place and return it, so calls can be chained.
 */
#include "platform/shell/tray.h"

#include <set>
#include <utility>

namespace zelk::shell {

MenuItemBuilder new_menu_item(std::string id, std::string text) { return {std::move(id), std::move(text)}; }

Expected<MenuEntry> build_menu_item(MenuItemBuilder builder) {
  if (builder.id.empty()) return fail(std::string("a menu item needs an id"));
  return MenuEntry(MenuItem{std::move(builder.id), std::move(builder.text)});
}

MenuEntry new_menu_separator() { return MenuSeparator{}; }

MenuBuilder& menu_add_item(MenuBuilder& builder, MenuEntry entry) {
  builder.entries.push_back(std::move(entry));
  return builder;
}

Expected<Menu> build_menu(MenuBuilder builder) {
  // Separators have no id and are skipped; the first repeat ends the build, so items "a", "b", "a"
  // fail at the third with "two menu items with the id a".
  std::set<std::string> ids;
  for (const auto& entry : builder.entries) {
    const auto* item = std::get_if<MenuItem>(&entry);
    if (item && !ids.insert(item->id).second) return fail("two menu items with the id " + item->id);
  }
  return Menu{std::move(builder.entries)};
}

TrayBuilder new_tray_builder(std::string id) {
  TrayBuilder builder;
  builder.id = std::move(id);
  return builder;
}

// Each tray setter overwrites any earlier value, so the last call wins.
TrayBuilder& tray_menu(TrayBuilder& builder, Menu menu) {
  builder.menu = std::move(menu);
  return builder;
}

TrayBuilder& tray_tooltip(TrayBuilder& builder, std::string tooltip) {
  builder.tooltip = std::move(tooltip);
  return builder;
}

TrayBuilder& tray_icon(TrayBuilder& builder, context::Icon icon) {
  builder.icon = std::move(icon);
  return builder;
}

}  // namespace zelk::shell
