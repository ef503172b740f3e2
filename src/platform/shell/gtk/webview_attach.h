// Internal to the GTK backend: pieces of the shell that attach themselves to
// every web view the shell builds (the page-call channel, for one), before the
// services' page scripts and the window's own are added and before the first
// page loads. Scripts an attacher adds to the content manager therefore run
// first in each document.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/shell/app.h"

namespace zelk::shell::gtk {

using WebViewAttacher = std::function<void(const AppHandle& app, const std::string& label, WebKitWebView* webview,
                                           WebKitUserContentManager* content)>;

// Attachers run in the order added, on the main thread, for each web view
// built after the call.
void add_webview_attacher(const AppHandle& app, WebViewAttacher attacher);

// The web view of the open window with that label, or null. Main thread.
WebKitWebView* find_webkit_webview(const AppHandle& app, const std::string& label);

// The application's one web context (built on first use). Main thread.
WebKitWebContext* app_web_context(const AppHandle& app);

}  // namespace zelk::shell::gtk
