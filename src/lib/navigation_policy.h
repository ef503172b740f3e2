// The two decision handlers every window carries: navigations of its page and
// its page's requests for new windows. Main thread only.
#pragma once

#include <string>

#include "platform/shell/app.h"
#include "platform/shell/webview.h"

namespace zelk {

// Carries out the rule's answer (platform/shell/request_rule.h): allows what
// the windows show themselves; hands zelk links to handle_deep_link and other
// schemes to the system opener, and refuses them.
shell::NavigationDecision navigation_policy(const shell::AppHandle& app, bool is_popup,
                                            const shell::PageRequest& request);

// The floating call window, a pop-up window, or the system opener and deny,
// as the rule answers; the window built is as certain as the request.
shell::NewWindowResponse new_window_policy(const shell::AppHandle& app, bool is_popup,
                                           shell::NewWindowRequest& request);

// The page's open_external_url: carried out in a certain window, asked of
// the user otherwise.
void open_external_url_for(const shell::AppHandle& app, const shell::WebView& webview, std::string url);

// A pop-up window for the request, labelled from window_counter and built on
// "about:blank"; deny when it cannot be built.
shell::NewWindowResponse open_popup_window(const shell::AppHandle& app, shell::WindowFeatures features);

}  // namespace zelk
