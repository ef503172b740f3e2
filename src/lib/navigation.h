// What a window does with a navigation of its page and with a page's request
// for a new window. The decisions here are pure; navigation_policy and
// new_window_policy (navigation_policy.h) carry them out through the shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

enum class NavigationAction {
  allow,            // the navigation proceeds in the window
  deep_link,        // handle_deep_link, then refuse
  open_externally,  // the system opener gets the URL, then refuse
  refuse,           // refused without calling anything
};

// By the URL's scheme alone; host, path and query play no part.
// `asset_scheme` is the shell's scheme for its built-in pages.
// "file" URLs and text that does not parse as a URL are refused outright: a
// page must not be able to have a local path opened on its behalf.
NavigationAction decide_navigation(std::string_view url, std::string_view asset_scheme);

enum class NewWindowAction {
  pip,              // open_pip_window answers
  popup,            // a pop-up window built on "about:blank"
  open_externally,  // the opener gets the URL, the request is denied
  deny,             // denied without calling anything
};

// First match wins: a floating-call-window request; any "about" URL; a URL of
// the product site; http(s) from a pop-up window; otherwise the opener, except
// for "file" URLs and unparsable text, which are denied outright.
NewWindowAction decide_new_window(std::string_view url, bool is_popup);

// The label of the pop-up window numbered `number`.
std::string popup_label(uint32_t number);

}  // namespace zelk
