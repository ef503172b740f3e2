// Internal to the GTK backend: gathering the facts of a page's requests for
// the rule (platform/shell/request_rule.h) and carrying out its answer. The
// web process is asked about a navigation when the rule needs it; what it
// told beforehand serves a new-window request, which cannot wait. A question
// to the user is address_question.h's. Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/shell/request_rule.h"

namespace zelk::shell::gtk {

struct WindowRecord;

// A navigation of the window's page: the window's handler answers, and the
// decision is used, ignored, kept until the page has answered, or ignored
// and asked of the user.
void decide_navigation(WindowRecord& record, WebKitPolicyDecision* decision, const PageRequest& request);

// Keeps the decision until the page has said what it knows of the request.
void ask_page(WindowRecord& record, WebKitPolicyDecision* decision, const PageRequest& request);

// What the main document told beforehand, for a request that cannot wait
// for it (a new window); an activation that matches is spent.
void fill_told_facts(WindowRecord& record, PageRequest& request);

// "user-message-received" of a web view: the main document's window.open
// saying that it starts or ends, and the main document telling its frames
// and the user's input (platform/shell/page_facts_message.h).
gboolean on_page_message(WebKitWebView* webview, WebKitUserMessage* message, gpointer record) noexcept;

}  // namespace zelk::shell::gtk
