// The notification-area icon and its menu. Menu choices reach the
// application's menu listeners by item id, on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/expected.h"
#include "platform/context/context.h"
#include "platform/shell/app.h"

namespace zelk::shell {

// A plain text item: enabled, no accelerator, check mark or picture.
struct MenuItem {
  std::string id;
  std::string text;
};
struct MenuSeparator {};
using MenuEntry = std::variant<MenuItem, MenuSeparator>;

struct MenuItemBuilder {
  std::string id;
  std::string text;
};
MenuItemBuilder new_menu_item(std::string id, std::string text);
// An empty id could never be told apart from a missing one.
Expected<MenuEntry> build_menu_item(MenuItemBuilder builder);
MenuEntry new_menu_separator();

struct Menu {
  std::vector<MenuEntry> entries;
};
struct MenuBuilder {
  std::vector<MenuEntry> entries;
};
MenuBuilder& menu_add_item(MenuBuilder& builder, MenuEntry entry);
// Two items with one id would make a choice ambiguous: refused.
Expected<Menu> build_menu(MenuBuilder builder);

// An RGBA picture from encoded bytes (PNG and the other formats GdkPixbuf
// reads); bytes that do not decode are an error.
Expected<context::Icon> image_from_bytes(std::span<const uint8_t> bytes);

struct TrayBuilder {
  std::string id;
  std::optional<Menu> menu;
  std::string tooltip;
  std::optional<context::Icon> icon;
};
TrayBuilder new_tray_builder(std::string id);
TrayBuilder& tray_menu(TrayBuilder& builder, Menu menu);
TrayBuilder& tray_tooltip(TrayBuilder& builder, std::string tooltip);
TrayBuilder& tray_icon(TrayBuilder& builder, context::Icon icon);

// The program's handle of a built tray icon. The shell keeps the icon for the
// life of the application, so dropping this handle changes nothing.
struct TrayIcon {
  std::string id;
};

// Main thread only. Shows the icon with its menu; the toolkit is started when
// it has not been yet.
Expected<TrayIcon> build_tray(const AppHandle& app, TrayBuilder builder);

}  // namespace zelk::shell
