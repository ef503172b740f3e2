#include "platform/shell/gtk/page_provenance.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "platform/shell/dialog_texts.h"
#include "platform/shell/gtk/glib_ptr.h"
#include "platform/shell/gtk/registry.h"
#include "platform/shell/page_facts_message.h"

namespace zelk::shell::gtk {

namespace {

// A request waiting for its page's answer, or a question waiting for the
// user's.
struct Pending {
  std::weak_ptr<detail::AppState> app;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitPolicyDecision> decision;
  PageRequest request;
  std::function<void()> open;  // a question's Open
};

// The record of the web view, if its window is still there.
WindowRecord* record_of(const Pending& pending) {
  auto state = pending.app.lock();
  return state ? find_record(AppHandle(state), pending.view.get()) : nullptr;
}

std::unique_ptr<Pending> pending_for(WindowRecord& record) {
  auto pending = std::make_unique<Pending>();
  pending->app = record.app;
  pending->view.reset(WEBKIT_WEB_VIEW(g_object_ref(record.webview)));
  return pending;
}

void on_answer(GtkDialog* dialog, gint response, gpointer data) noexcept {
  try {
    const auto& pending = *static_cast<const Pending*>(data);
    WindowRecord* record = record_of(pending);
    if (record && record->asking == GTK_WIDGET(dialog)) record->asking = nullptr;
    if (record && response == GTK_RESPONSE_ACCEPT && pending.open) pending.open();
  } catch (...) {
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_pending(gpointer data, GClosure*) noexcept { delete static_cast<Pending*>(data); }

// A small modal question on that window: the address as plain text under the
// question, Cancel the default. A request that comes while the window's
// question is open is refused.
void ask_user(WindowRecord& record, std::unique_ptr<Pending> pending) {
  if (record.asking) return;
  const DialogTexts& texts = dialog_texts();
  const std::string question(texts.open_address_question), title(texts.open_address_title);
  GtkWidget* dialog =
      gtk_message_dialog_new(record.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", pending->request.url.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Modal to its own window only where that window has a group of its own.
  if (gtk_window_has_group(record.window)) {
    gtk_window_group_add_window(gtk_window_get_group(record.window), GTK_WINDOW(dialog));
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(texts.cancel_label).c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(texts.open_label).c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  record.asking = dialog;
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_answer), pending.release(), &free_pending,
                        GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

// The navigation again, as the user confirmed it; the web view's own load
// was refused already.
std::function<void()> confirmed_navigation(const WindowRecord& record, PageRequest request) {
  request.confirmed = true;
  return [app = record.app, label = record.label, request = std::move(request)] {
    auto state = app.lock();
    if (!state) return;
    WindowRecord* found = find_record(AppHandle(state), label);
    if (found && found->on_navigation) (void)found->on_navigation(WebView(AppHandle(state), label), request);
  };
}

void carry_out(WindowRecord& record, WebKitPolicyDecision* decision, const PageRequest& request,
               NavigationDecision answer) {
  if (answer == NavigationDecision::ask_page) {
    ask_page(record, decision, request);
    return;
  }
  answer == NavigationDecision::allow ? webkit_policy_decision_use(decision)
                                      : webkit_policy_decision_ignore(decision);
  if (answer != NavigationDecision::ask_user) return;
  auto pending = pending_for(record);
  pending->request = request;
  pending->open = confirmed_navigation(record, request);
  ask_user(record, std::move(pending));
}

void on_facts(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  try {
    PageRequest& request = pending->request;
    request.facts_known = true;
    GError* error = nullptr;
    GObjectPtr<WebKitUserMessage> reply(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error));
    g_clear_error(&error);
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(page_facts_reply_type))) {
      gboolean had_frame = TRUE, activated = FALSE, input = FALSE;
      g_variant_get(parameters, "(bbb)", &had_frame, &activated, &input);
      request.had_child_frame = had_frame != FALSE;
      request.activated = activated != FALSE;
      request.main_document_input = input != FALSE;
    }
    WindowRecord* record = record_of(*pending);
    auto state = record ? record->app.lock() : nullptr;
    NavigationDecision answer = NavigationDecision::refuse;
    if (state && record->on_navigation) {
      answer = record->on_navigation(WebView(AppHandle(state), record->label), request);
    }
    // The page has answered; it is not asked twice.
    if (answer == NavigationDecision::ask_page) answer = NavigationDecision::refuse;
    if (record) {
      carry_out(*record, pending->decision.get(), request, answer);
    } else {
      webkit_policy_decision_ignore(pending->decision.get());
    }
  } catch (...) {
    if (pending && pending->decision) webkit_policy_decision_ignore(pending->decision.get());
  }
}

gboolean on_window_open_message(WindowRecord& record, GVariant* parameters) {
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(main_window_open_type))) {
    gboolean starts = FALSE;
    g_variant_get(parameters, "(b)", &starts);
    record.in_main_window_open = starts != FALSE;
  }
  return TRUE;
}

gboolean on_main_document_message(WindowRecord& record, GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(main_document_type))) return TRUE;
  gboolean had_frame = TRUE, input = FALSE;
  GVariantIter* urls = nullptr;
  g_variant_get(parameters, "(bbas)", &had_frame, &input, &urls);
  record.main_had_frame = had_frame != FALSE;
  if (input) {
    record.main_input_at = g_get_monotonic_time();
    record.activated_urls.clear();
    const char* url = nullptr;
    while (urls && g_variant_iter_next(urls, "&s", &url)) record.activated_urls.emplace_back(url);
  }
  if (urls) g_variant_iter_free(urls);
  return TRUE;
}

}  // namespace

void ask_page(WindowRecord& record, WebKitPolicyDecision* decision, const PageRequest& request) {
  auto pending = pending_for(record);
  pending->decision.reset(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
  pending->request = request;
  const std::string name(page_facts_message_name);
  WebKitUserMessage* query =
      webkit_user_message_new(name.c_str(), g_variant_new(page_facts_query_type, request.url.c_str()));
  webkit_web_view_send_message_to_page(record.webview, query, nullptr, &on_facts, pending.release());
}

void decide_navigation(WindowRecord& record, WebKitPolicyDecision* decision, const PageRequest& request) {
  auto state = record.app.lock();
  NavigationDecision answer = NavigationDecision::refuse;
  if (state && record.on_navigation) {
    answer = record.on_navigation(WebView(AppHandle(state), record.label), request);
  }
  carry_out(record, decision, request, answer);
}

void ask_user_then(WindowRecord& record, std::string url, std::function<void()> open) {
  auto pending = pending_for(record);
  pending->request.url = std::move(url);
  pending->open = std::move(open);
  ask_user(record, std::move(pending));
}

void fill_told_facts(WindowRecord& record, PageRequest& request) {
  request.facts_known = true;
  request.had_child_frame = record.main_had_frame;
  const bool recent = record.main_input_at != 0 &&
                      g_get_monotonic_time() - record.main_input_at <= gint64(main_input_window_ms) * 1000;
  request.main_document_input = recent;
  // An activation is spent by the request it matches.
  auto found = std::ranges::find(record.activated_urls, request.url);
  if (recent && found != record.activated_urls.end()) {
    request.activated = true;
    record.activated_urls.clear();
  }
}

gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer user) noexcept {
  const char* name = webkit_user_message_get_name(message);
  if (!name) return FALSE;
  auto& record = *static_cast<WindowRecord*>(user);
  try {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (main_window_open_message_name == name) return on_window_open_message(record, parameters);
    if (main_document_message_name == name) return on_main_document_message(record, parameters);
  } catch (...) {
    return TRUE;
  }
  return FALSE;
}

}  // namespace zelk::shell::gtk
