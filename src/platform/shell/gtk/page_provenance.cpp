/*
 * Decides whether a web view's navigation goes ahead, using facts about the page that asked for
 * it. decide_navigation asks the window's on_navigation handler, and carry_out acts on the answer.
 * An answer of ask_page sends a query to the page and parks the policy decision in a heap Pending
 * until on_facts gets the reply, fills in the request's facts and asks the handler again. An
 * answer of ask_user refuses the load and hands the URL to ask_about_address, with an action that
 * replays the navigation marked as confirmed. on_page_message keeps WindowRecord fields up to date
 * from the page's own messages, and fill_told_facts copies them into a request without a round
 * trip.
 */
#include "platform/shell/gtk/page_provenance.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/shell/gtk/address_question.h"
#include "platform/shell/gtk/glib_ptr.h"
#include "platform/shell/gtk/registry.h"
#include "platform/shell/page_facts_message.h"

namespace zelk::shell::gtk {

namespace {

// A navigation waiting for its page's answer.
struct Pending {
  // Held weakly, so a waiting navigation does not keep the app alive.
  std::weak_ptr<detail::AppState> app;
  // A reference of its own keeps the view alive until the reply comes and lets record_of find its
  // window by pointer.
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitPolicyDecision> decision;
  PageRequest request;
  std::uint64_t document = 0;  // the window's main document when it came
};

// The record of the web view, if its window is still there.
WindowRecord* record_of(const Pending& pending) {
  // If the app is gone or the view belongs to no window any more, this gives null, and on_facts
  // then refuses the navigation.
  auto state = pending.app.lock();
  return state ? find_record(AppHandle(state), pending.view.get()) : nullptr;
}

// The caller still has to set the decision and the request.
std::unique_ptr<Pending> pending_for(WindowRecord& record) {
  auto pending = std::make_unique<Pending>();
  pending->app = record.app;
  pending->view.reset(WEBKIT_WEB_VIEW(g_object_ref(record.webview)));
  pending->document = record.main_document;
  return pending;
}

// The navigation again, as the user confirmed it; the web view's own load
// was refused already.
AddressOpenAction confirmed_navigation(PageRequest request) {
  // The flag lets the handler tell this replay apart from the first, refused request.
  request.confirmed = true;
  return [request = std::move(request)](WindowRecord& record) {
    auto state = record.app.lock();
    // The handler's answer is dropped: there is no policy decision left to settle.
    if (state && record.on_navigation) (void)record.on_navigation(WebView(AppHandle(state), record.label), request);
  };
}

void carry_out(WindowRecord& record, WebKitPolicyDecision* decision, const PageRequest& request,
               NavigationDecision answer, std::uint64_t document) {
  // The decision is left unsettled here; on_facts settles it once the page replies.
  if (answer == NavigationDecision::ask_page) {
    ask_page(record, decision, request);
    return;
  }
  // ask_user also refuses the load now; it is started again only if the user confirms it.
  answer == NavigationDecision::allow ? webkit_policy_decision_use(decision)
                                      : webkit_policy_decision_ignore(decision);
  if (answer != NavigationDecision::ask_user) return;
  ask_about_address(record, request.url, confirmed_navigation(request), document);
}

void on_facts(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  // Takes back ownership of the Pending released in ask_page, so it and its references are freed
  // on every path.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  try {
    PageRequest& request = pending->request;
    // Set even when no usable reply comes, in which case the frame, activation and input fields
    // keep the values the request arrived with.
    request.facts_known = true;
    GError* error = nullptr;
    GObjectPtr<WebKitUserMessage> reply(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error));
    // A failed reply counts as no facts; the error itself is not used.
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
      carry_out(*record, pending->decision.get(), request, answer, pending->document);
    } else {
      // The window is gone, so the navigation is refused.
      webkit_policy_decision_ignore(pending->decision.get());
    }
  } catch (...) {
    // Any exception refuses the navigation rather than leaving the decision hanging.
    if (pending && pending->decision) webkit_policy_decision_ignore(pending->decision.get());
  }
}

// Always reports the message as handled, even if its parameters have the wrong type; the flag
// keeps its value until the page sends another message.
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
  // Only a report of input replaces the input time and the activated URLs; a message without input
  // keeps the earlier ones.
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
  // With no app or no handler, the navigation is refused.
  NavigationDecision answer = NavigationDecision::refuse;
  if (state && record.on_navigation) {
    answer = record.on_navigation(WebView(AppHandle(state), record.label), request);
  }
  carry_out(record, decision, request, answer, record.main_document);
}

void fill_told_facts(WindowRecord& record, PageRequest& request) {
  request.facts_known = true;
  request.had_child_frame = record.main_had_frame;
  // The limit is in milliseconds, while monotonic time is in microseconds: a limit of 1000 ms
  // allows a gap of up to 1,000,000.
  const bool recent = record.main_input_at != 0 &&
                      g_get_monotonic_time() - record.main_input_at <= gint64(main_input_window_ms) * 1000;
  request.main_document_input = recent;
  // An activation is spent by the request it matches.
  auto found = std::ranges::find(record.activated_urls, request.url);
  // A match clears the whole list, so a second request for the same URL within the time limit is
  // not counted as activated.
  if (recent && found != record.activated_urls.end()) {
    request.activated = true;
    record.activated_urls.clear();
  }
}

gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer user) noexcept {
  const char* name = webkit_user_message_get_name(message);
  // A message without a name is left to other handlers.
  if (!name) return FALSE;
  auto& record = *static_cast<WindowRecord*>(user);
  try {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (main_window_open_message_name == name) return on_window_open_message(record, parameters);
    if (main_document_message_name == name) return on_main_document_message(record, parameters);
  } catch (...) {
    return TRUE;
  }
  // Returning FALSE for names this code does not know leaves those messages to other handlers.
  return FALSE;
}

}  // namespace zelk::shell::gtk
