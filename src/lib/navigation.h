// What a window does with a navigation of its page and with a page's request
// for a new window. The decisions here are pure; navigation_policy and
// new_window_policy (navigation_policy.h) carry them out through the shell.
#pragma once

#include <cstdint>
#include <span>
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
// "file" URLs, URLs of the `file_schemes` (those the desktop serves as files,
// shell::local_file_schemes()) and text that does not parse as a URL are
// refused outright: a page must not be able to have a local path, or a share
// the desktop would mount, opened on its behalf.
NavigationAction decide_navigation(std::string_view url, std::string_view asset_scheme,
                                   std::span<const std::string> file_schemes);

enum class NewWindowAction {
  pip,              // open_pip_window answers
  popup,            // a pop-up window built on "about:blank"
  open_externally,  // the opener gets the URL, the request is denied
  deny,             // denied without calling anything
};

// First match wins: a floating-call-window request; any "about" URL; "file"
// URLs, URLs of the `file_schemes` and unparsable text are denied outright
// (before the site test, which does not look at the scheme of the www host);
// a URL of the product site; http(s) from a pop-up window; otherwise the opener.
NewWindowAction decide_new_window(std::string_view url, bool is_popup, std::span<const std::string> file_schemes);

// The label of the pop-up window numbered `number`.
std::string popup_label(uint32_t number);

}  // namespace zelk
