// Internal to the GTK backend: requests of a page to addresses the web view
// does not load itself (mailto:, zelk:, a custom scheme) go ahead only when
// the window's own page says, at decision time, that they are certainly its
// main document's (platform/shell/provenance.h). Otherwise the user is asked,
// in a dialog on that window only, or the request is refused. Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace zelk::shell::gtk {

struct WindowRecord;

// A navigation of the window's page to such an address: the decision is kept
// until the page has answered, then carried out or refused.
void decide_by_page_facts(WindowRecord& record, WebKitPolicyDecision* decision, std::string url, bool is_redirect);

// A new-window request for such an address, made with a user gesture. The
// page never gets a window for it, so "create" is answered at once and the
// request is carried out, asked about or dropped once the page has answered.
void open_by_page_facts(WindowRecord& record, std::string url);

// "user-message-received" of a web view: the main document's window.open
// saying that it starts or ends (platform/shell/page_facts_message.h).
gboolean on_window_open_message(WebKitWebView* webview, WebKitUserMessage* message, gpointer record) noexcept;

}  // namespace zelk::shell::gtk
