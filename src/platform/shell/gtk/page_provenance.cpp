#include "platform/shell/gtk/page_provenance.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/shell/gtk/address_question.h"
#include "platform/shell/gtk/glib_ptr.h"
#include "platform/shell/gtk/registry.h"
#include "platform/shell/page_facts_message.h"
#include "platform/shell/provenance.h"

namespace zelk::shell::gtk {

namespace {

// One request waiting for its page's answer, then perhaps for the user's.
struct Pending {
  std::weak_ptr<detail::AppState> app;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitPolicyDecision> decision;  // none for a new-window request
  std::string url;
  bool is_redirect = false;
  std::string view_uri;  // the web view's address when the request came
  std::uint64_t document = 0;  // the window's main document when the request came
};

// The record of the web view, if its window is still there.
WindowRecord* record_of(const Pending& pending) {
  auto state = pending.app.lock();
  return state ? find_record(AppHandle(state), pending.view.get()) : nullptr;
}

// What the window's handlers do with the request; the navigation itself was
// refused already.
void carry_out(WindowRecord& record, const Pending& pending) {
  auto state = record.app.lock();
  if (!state) return;
  WebView webview(AppHandle(state), record.label);
  if (pending.decision) {
    if (record.on_navigation) (void)record.on_navigation(webview, pending.url);
    return;
  }
  if (!record.on_new_window) return;
  NewWindowRequest request;
  request.url = pending.url;
  request.user_gesture = true;  // only such requests wait for the page
  // No window is built for an address the web view does not load.
  (void)record.on_new_window(webview, request);
}

void on_facts(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  try {
    PageFacts facts;
    GError* error = nullptr;
    GObjectPtr<WebKitUserMessage> reply(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error));
    g_clear_error(&error);
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(page_facts_reply_type))) {
      gboolean had_frame = TRUE, activated = FALSE;
      g_variant_get(parameters, "(bb)", &had_frame, &activated);
      facts.had_child_frame = had_frame != FALSE;
      facts.activated = activated != FALSE;
    }
    facts.main_frame_uri = pending->view_uri;
    WindowRecord* record = record_of(*pending);
    const bool certain = is_main_documents_request(facts, pending->url, pending->is_redirect);
    if (pending->decision) {
      bool allow = false;
      if (record && certain && record->on_navigation) {
        auto state = record->app.lock();
        allow = state && record->on_navigation(WebView(AppHandle(state), record->label), pending->url) ==
                             NavigationDecision::allow;
      }
      allow ? webkit_policy_decision_use(pending->decision.get())
            : webkit_policy_decision_ignore(pending->decision.get());
      if (!record || certain) return;
    } else if (!record) {
      return;
    } else if (certain) {
      carry_out(*record, *pending);
      return;
    }
    if (uncertain_request(pending->url) == UncertainRequest::ask_user) {
      std::shared_ptr<const Pending> asked(std::move(pending));
      ask_about_address(
          *record, asked->url, [asked](WindowRecord& asking) { carry_out(asking, *asked); }, asked->document);
    }
  } catch (...) {
    if (pending && pending->decision) webkit_policy_decision_ignore(pending->decision.get());
  }
}

void ask_page(WindowRecord& record, std::unique_ptr<Pending> pending) {
  const std::string name(page_facts_message_name);
  WebKitUserMessage* query =
      webkit_user_message_new(name.c_str(), g_variant_new(page_facts_query_type, pending->url.c_str()));
  webkit_web_view_send_message_to_page(record.webview, query, nullptr, &on_facts, pending.release());
}

std::unique_ptr<Pending> pending_for(WindowRecord& record, std::string url) {
  auto pending = std::make_unique<Pending>();
  pending->app = record.app;
  pending->view.reset(WEBKIT_WEB_VIEW(g_object_ref(record.webview)));
  pending->url = std::move(url);
  pending->document = record.main_document;
  return pending;
}

}  // namespace

void decide_by_page_facts(WindowRecord& record, WebKitPolicyDecision* decision, std::string url, bool is_redirect) {
  auto pending = pending_for(record, std::move(url));
  pending->decision.reset(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
  pending->is_redirect = is_redirect;
  // WebKit moves the view's address to a redirect's target when it asks
  // about the main frame's redirect, and only then.
  if (const char* uri = webkit_web_view_get_uri(record.webview)) pending->view_uri = uri;
  ask_page(record, std::move(pending));
}

void open_by_page_facts(WindowRecord& record, std::string url) { ask_page(record, pending_for(record, std::move(url))); }

gboolean on_window_open_message(WebKitWebView*, WebKitUserMessage* message, gpointer user) noexcept {
  const char* name = webkit_user_message_get_name(message);
  if (!name || main_window_open_message_name != name) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(main_window_open_type))) {
    gboolean starts = FALSE;
    g_variant_get(parameters, "(b)", &starts);
    static_cast<WindowRecord*>(user)->in_main_window_open = starts != FALSE;
  }
  return TRUE;
}

}  // namespace zelk::shell::gtk
