/*
 * Holds the English and Italian tables of interface words and picks one per process. The
 * entry_members table lists the UiTexts fields in declaration order, so at(index) reaches a field
 * by number. texts_for_locale maps a language tag to a table, and init_ui_texts applies it to the
 * system locale. ui_texts_cell caches that choice on its first call.
 */
#include "lib/ui_texts.h"

#include <iterator>

namespace zelk {

namespace {

// Pointers to members, in the struct's field order, so index i names the i-th field of any
// UiTexts. Adding a field means adding its pointer here at the same position, or at() returns the
// wrong entry.
constexpr std::string_view UiTexts::*entry_members[] = {
    &UiTexts::open_app_label,
    &UiTexts::settings_label,
    &UiTexts::check_for_updates_label,
    &UiTexts::restart_to_update_label,
    &UiTexts::hide_app_label,
    &UiTexts::hide_others_label,
    &UiTexts::show_all_label,
    &UiTexts::quit_app_label,
    &UiTexts::edit_menu_label,
    &UiTexts::undo_label,
    &UiTexts::redo_label,
    &UiTexts::cut_label,
    &UiTexts::copy_label,
    &UiTexts::paste_label,
    &UiTexts::select_all_label,
    &UiTexts::view_menu_label,
    &UiTexts::reload_label,
    &UiTexts::back_label,
    &UiTexts::forward_label,
    &UiTexts::home_label,
    &UiTexts::enter_full_screen_label,
    &UiTexts::window_menu_label,
    &UiTexts::minimize_label,
    &UiTexts::zoom_label,
    &UiTexts::close_window_label,
    &UiTexts::update_ready_title,
    &UiTexts::update_ready_body,
    &UiTexts::up_to_date_body,
    &UiTexts::update_check_failed_body,
    &UiTexts::download_complete_title,
    &UiTexts::download_complete_body,
    &UiTexts::notification_settings_label,
    &UiTexts::notifications_off_title,
    &UiTexts::notifications_off_body,
    &UiTexts::open_settings_label,
    &UiTexts::not_now_label,
};
// Catches a pointer left out or added twice when the count changes. It does not check that the
// order matches the struct.
static_assert(std::size(entry_members) == UiTexts::size);

}  // namespace

std::string_view UiTexts::at(size_t index) const {
  // Out-of-range indexes give an empty view instead of reading past the array. Example: at(7) is
  // quit_app_label, "Quit ZELK" in the English table, and at(36) is empty.
  return index < size ? this->*entry_members[index] : std::string_view();
}

// constinit makes both tables constant-initialised, so they are ready even if ui_texts_cell is
// first called during another file's static initialisation.
constinit const UiTexts english_ui_texts = {
    .open_app_label = "Open ZELK",
    .settings_label = "Settings…",
    .check_for_updates_label = "Check for Updates…",
    .restart_to_update_label = "Restart to Update",
    .hide_app_label = "Hide ZELK",
    .hide_others_label = "Hide Others",
    .show_all_label = "Show All",
    .quit_app_label = "Quit ZELK",
    .edit_menu_label = "Edit",
    .undo_label = "Undo",
    .redo_label = "Redo",
    .cut_label = "Cut",
    .copy_label = "Copy",
    .paste_label = "Paste",
    .select_all_label = "Select All",
    .view_menu_label = "View",
    .reload_label = "Reload",
    .back_label = "Back",
    .forward_label = "Forward",
    .home_label = "Home",
    .enter_full_screen_label = "Enter Full Screen",
    .window_menu_label = "Window",
    .minimize_label = "Minimize",
    .zoom_label = "Zoom",
    .close_window_label = "Close Window",
    .update_ready_title = "Update ready",
    .update_ready_body = "Click to restart ZELK on the new version.",
    .up_to_date_body = "You're on the latest version of ZELK.",
    .update_check_failed_body = "Couldn't check for updates.",
    .download_complete_title = "Download complete",
    .download_complete_body = "It’s in your Downloads folder.",
    .notification_settings_label = "Notification Settings…",
    .notifications_off_title = "ZELK notifications are turned off",
    .notifications_off_body = "Without notifications you won't see messages and calls while ZELK is in the background. You can turn them back on in System Settings.",
    .open_settings_label = "Open Settings",
    .not_now_label = "Not Now",
};

// Fills every field of the English table with the Italian words.
constinit const UiTexts italian_ui_texts = {
    .open_app_label = "Apri ZELK",
    .settings_label = "Impostazioni…",
    .check_for_updates_label = "Controlla aggiornamenti…",
    .restart_to_update_label = "Riavvia per aggiornare",
    .hide_app_label = "Nascondi ZELK",
    .hide_others_label = "Nascondi altre",
    .show_all_label = "Mostra tutte",
    .quit_app_label = "Esci da ZELK",
    .edit_menu_label = "Modifica",
    .undo_label = "Annulla",
    .redo_label = "Ripeti",
    .cut_label = "Taglia",
    .copy_label = "Copia",
    .paste_label = "Incolla",
    .select_all_label = "Seleziona tutto",
    .view_menu_label = "Vista",
    .reload_label = "Ricarica",
    .back_label = "Indietro",
    .forward_label = "Avanti",
    .home_label = "Home",
    .enter_full_screen_label = "Schermo intero",
    .window_menu_label = "Finestra",
    .minimize_label = "Contrai",
    .zoom_label = "Ridimensiona",
    .close_window_label = "Chiudi finestra",
    .update_ready_title = "Aggiornamento pronto",
    .update_ready_body = "Clicca per riavviare ZELK con la nuova versione.",
    .up_to_date_body = "Hai già l'ultima versione di ZELK.",
    .update_check_failed_body = "Non è stato possibile controllare gli aggiornamenti.",
    .download_complete_title = "Download completato",
    .download_complete_body = "È nella cartella Download.",
    .notification_settings_label = "Impostazioni notifiche…",
    .notifications_off_title = "Le notifiche di ZELK sono disattivate",
    .notifications_off_body = "Senza notifiche non vedrai messaggi e chiamate quando ZELK è in secondo piano. Puoi riattivarle in Impostazioni di Sistema.",
    .open_settings_label = "Apri Impostazioni",
    .not_now_label = "Non ora",
};

const UiTexts& texts_for_locale(std::string_view tag) {
  // Any tag that is_italian_tag rejects, including an empty one, selects English.
  return shell::is_italian_tag(tag) ? italian_ui_texts : english_ui_texts;
}

const UiTexts& init_ui_texts() {
  const std::optional<std::string> tag = get_system_locale();
  // With no system locale, "en" is passed, which chooses the English table.
  return texts_for_locale(tag ? *tag : "en");
}

const UiTexts& ui_texts_cell() {
  // A function-local static is initialised exactly once; concurrent first
  // readers wait for it.
  static const UiTexts& chosen = init_ui_texts();
  // A locale change after the first call has no effect, because the reference stays bound to the
  // table chosen first.
  return chosen;
}

}  // namespace zelk
