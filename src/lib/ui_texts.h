// The program's own user-interface words: the tray menu and the notifications
// it shows itself, in English and Italian. One table serves the whole process.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/locale.h"

namespace zelk {

// Entries keep their indexes in both tables, including those nothing reads yet.
struct UiTexts {
  std::string_view open_app_label;
  std::string_view settings_label;
  std::string_view check_for_updates_label;
  std::string_view restart_to_update_label;
  std::string_view hide_app_label;
  std::string_view hide_others_label;
  std::string_view show_all_label;
  std::string_view quit_app_label;
  std::string_view edit_menu_label;
  std::string_view undo_label;
  std::string_view redo_label;
  std::string_view cut_label;
  std::string_view copy_label;
  std::string_view paste_label;
  std::string_view select_all_label;
  std::string_view view_menu_label;
  std::string_view reload_label;
  std::string_view back_label;
  std::string_view forward_label;
  std::string_view home_label;
  std::string_view enter_full_screen_label;
  std::string_view window_menu_label;
  std::string_view minimize_label;
  std::string_view zoom_label;
  std::string_view close_window_label;
  std::string_view update_ready_title;
  std::string_view update_ready_body;
  std::string_view up_to_date_body;
  std::string_view update_check_failed_body;
  std::string_view download_complete_title;
  std::string_view download_complete_body;
  std::string_view notification_settings_label;
  std::string_view notifications_off_title;
  std::string_view notifications_off_body;
  std::string_view open_settings_label;
  std::string_view not_now_label;

  static constexpr size_t size = 36;
  // The entry at `index` (0 to 35).
  std::string_view at(size_t index) const;
};

extern const UiTexts english_ui_texts;
extern const UiTexts italian_ui_texts;

// The table for a language tag: Italian when its first two letters are "it" in
// any letter case, English otherwise (also for an empty or one-letter tag).
const UiTexts& texts_for_locale(std::string_view tag);

// The table for the system's first preferred language (English when it gives none).
const UiTexts& init_ui_texts();

// The table chosen for this process: chosen on the first call, from any thread,
// and the same for every later call.
const UiTexts& ui_texts_cell();

// The system's language, as the window shell reads it.
using shell::get_system_locale;
using shell::locale_name_to_tag;
using shell::system_locale_from;

}  // namespace zelk
