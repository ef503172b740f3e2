// What the program and its web processes say to each other about where a
// page's request comes from. Both sides include this; it needs nothing but
// the standard library.
#pragma once

#include <string_view>

namespace zelk::shell {

// The web view asks its page about one request, with "(s)": the request's
// address. The reply has the same name and "(bb)": whether the main document
// has had a child frame since it committed, and whether the user has just
// activated exactly that address in it (the activation is spent).
inline constexpr std::string_view page_facts_message_name = "zelk-page-facts";
inline constexpr const char* page_facts_query_type = "(s)";
inline constexpr const char* page_facts_reply_type = "(bb)";

// The main document's window.open tells the web view, with "(b)", when it
// starts (true) and ends (false). Window requests that arrive in between are
// the main document's own: frames run on the same thread and cannot call in
// the middle.
inline constexpr std::string_view main_window_open_message_name = "zelk-main-window-open";
inline constexpr const char* main_window_open_type = "(b)";

}  // namespace zelk::shell
