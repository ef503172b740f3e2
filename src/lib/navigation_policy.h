// The two decision handlers every window carries: navigations of its page and
// its page's requests for new windows. Main thread only.
#pragma once

#include <string>

#include "platform/shell/app.h"
#include "platform/shell/webview.h"

namespace zelk {

// Allows what the windows show themselves; hands zelk links to
// handle_deep_link and other schemes to the system opener, and refuses them.
shell::NavigationDecision navigation_policy(const shell::AppHandle& app, const std::string& url);

// The floating call window, a pop-up window, or the system opener (only for a
// request made with a user gesture) and deny.
shell::NewWindowResponse new_window_policy(const shell::AppHandle& app, bool is_popup,
                                           shell::NewWindowRequest& request);

// A pop-up window for the request, labelled from window_counter and built on
// "about:blank"; deny when it cannot be built.
shell::NewWindowResponse open_popup_window(const shell::AppHandle& app, shell::WindowFeatures features);

}  // namespace zelk
