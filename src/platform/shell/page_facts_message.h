// What the program and its web processes say to each other about where a
// page's request comes from. Both sides include this; it needs nothing but
// the standard library.
#pragma once

#include <string_view>

namespace zelk::shell {

// The web view asks its page about one request, with "(s)": the request's
// address. The reply has the same name and "(bbb)": whether the main document
// has had a child frame since it committed, whether the user has just
// activated exactly that address in it (the activation is spent), and
// whether trusted input of the user reached it just before.
inline constexpr std::string_view page_facts_message_name = "zelk-page-facts";
inline constexpr const char* page_facts_query_type = "(s)";
inline constexpr const char* page_facts_reply_type = "(bbb)";

// How long trusted input, or an activation, of the main document counts: the
// request it starts reaches the web view within milliseconds, and the engine
// lends a gesture to a timer for up to a second.
inline constexpr int main_input_window_ms = 1000;
// For a main-frame load, which the engine does not tie to what started it,
// trusted input counts as long as browsers let a click start things.
inline constexpr int main_load_input_window_ms = 5000;

// A new-window request must be answered while the web process waits, so the
// main document tells the web view beforehand, with "(bbas)": whether it has
// had a child frame; whether this is the user's trusted input (a click or an
// Enter press it saw in its capture phase); and the addresses that input
// activates (a link's, or a form submission's).
inline constexpr std::string_view main_document_message_name = "zelk-main-document";
inline constexpr const char* main_document_type = "(bbas)";

// The main document's window.open tells the web view, with "(b)", when it
// starts (true) and ends (false). Window requests that arrive in between are
// the main document's own: frames run on the same thread and cannot call in
// the middle.
inline constexpr std::string_view main_window_open_message_name = "zelk-main-window-open";
inline constexpr const char* main_window_open_type = "(b)";

}  // namespace zelk::shell
