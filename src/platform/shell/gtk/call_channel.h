// Internal to the GTK backend: attaches the page-call channel to one web view.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/shell/app.h"

namespace zelk::shell::gtk {

// Registers the call handler on `content` (the web view's own content
// manager) and adds the invoke script for the main frame at document start.
// Must run before any other script is added to `content` and before the first
// page loads, so that the invoke script runs first in every document. Calls
// are checked against the application's permission checker with `label` as
// window and web-view label; pages of `local_scheme` count as local. Main
// thread.
void attach_call_channel(const AppHandle& app, const std::string& label, WebKitWebView* webview,
                         WebKitUserContentManager* content, std::string_view local_scheme);

}  // namespace zelk::shell::gtk
