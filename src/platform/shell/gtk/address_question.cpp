#include "platform/shell/gtk/address_question.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/shell/dialog_texts.h"
#include "platform/shell/gtk/glib_ptr.h"
#include "platform/shell/gtk/registry.h"

namespace zelk::shell::gtk {

namespace {

// One question waiting for the user's answer.
struct Question {
  std::weak_ptr<detail::AppState> app;
  GObjectPtr<WebKitWebView> view;
  std::uint64_t document = 0;  // the main document the request was made under
  AddressOpenAction on_open;
};

// The record of the web view, if its window is still there.
WindowRecord* record_of(const Question& question) {
  auto state = question.app.lock();
  return state ? find_record(AppHandle(state), question.view.get()) : nullptr;
}

void on_answer(GtkDialog* dialog, gint response, gpointer data) noexcept {
  try {
    const auto& question = *static_cast<const Question*>(data);
    WindowRecord* record = record_of(question);
    if (record && record->asking == GTK_WIDGET(dialog)) record->asking = nullptr;
    // An answer given as the page moved on is not the new page's.
    if (record && record->main_document == question.document) {
      if (response != GTK_RESPONSE_ACCEPT) {
        record->cancelled_in_document = question.document;
      } else if (question.on_open) {
        question.on_open(*record);
      }
    }
  } catch (...) {
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_question(gpointer data, GClosure*) noexcept { delete static_cast<Question*>(data); }

// The address in a wrapping label of a bounded width under the question, so
// that the dialog fits on the screen whatever the page put in it. The user
// can select and copy it, as the dialog's own texts.
GtkWidget* address_label(const std::string& url) {
  GtkWidget* label = gtk_label_new(shown_address(url).c_str());
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_show(label);
  return label;
}

}  // namespace

void ask_about_address(WindowRecord& record, std::string url, AddressOpenAction on_open,
                       std::optional<std::uint64_t> from_document) {
  const std::uint64_t document = from_document.value_or(record.main_document);
  if (record.asking || document != record.main_document || record.cancelled_in_document == document) return;
  auto question = std::make_unique<Question>();
  question->app = record.app;
  question->view.reset(WEBKIT_WEB_VIEW(g_object_ref(record.webview)));
  question->document = document;
  question->on_open = std::move(on_open);
  const DialogTexts& texts = dialog_texts();
  const std::string text(texts.open_address_question), title(texts.open_address_title);
  GtkWidget* dialog =
      gtk_message_dialog_new(record.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), address_label(url),
                     FALSE, FALSE, 0);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Modal to its own window only where that window has a group of its own.
  if (gtk_window_has_group(record.window)) {
    gtk_window_group_add_window(gtk_window_get_group(record.window), GTK_WINDOW(dialog));
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(texts.cancel_label).c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(texts.open_label).c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  record.asking = dialog;
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_answer), question.release(), &free_question,
                        GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

// Destroying the dialog answers nothing: "response" is not sent.
void withdraw_address_question(WindowRecord& record) noexcept {
  GtkWidget* dialog = std::exchange(record.asking, nullptr);
  if (dialog) gtk_widget_destroy(dialog);
}

}  // namespace zelk::shell::gtk
