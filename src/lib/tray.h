// The notification-area icon, its menu, and what each menu choice does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "lib/ui_texts.h"
#include "platform/shell/app.h"

namespace zelk {

// The tray picture: a 32 x 32 8-bit RGBA PNG built into the executable.
std::span<const uint8_t> tray_icon_image();

inline constexpr std::string_view tray_id = "zelk";
inline constexpr std::string_view tray_tooltip_text = "ZELK";

// One entry of the tray menu; an empty id is a separator.
struct TrayMenuEntry {
  std::string_view id;
  std::string_view text;
  bool separator() const noexcept { return id.empty(); }
};

// The menu in its order, with the texts of `texts`.
std::vector<TrayMenuEntry> tray_menu_entries(const UiTexts& texts);

// Builds the icon and its menu once; the first failure is the answer.
Status<> setup_tray(const shell::AppHandle& app);

// Builds the tray from these picture bytes instead of tray_icon_image.
Status<> setup_tray_with_image(const shell::AppHandle& app, std::span<const uint8_t> image);

enum class MenuAction {
  None,
  Open,
  CheckUpdates,
  NotificationSettings,
  Quit,
  Home,
  Back,
  Forward,
  Reload,
  Settings,
  RestartUpdate,
};

// The action of a menu item id, compared byte for byte.
MenuAction menu_action(std::string_view item_id);

// The application-wide menu listener. Every failure is dropped.
void handle_menu_event(const shell::AppHandle& app, const std::string& item_id);

}  // namespace zelk
