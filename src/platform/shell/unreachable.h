// Loads of a window's main frame that never reached their server, and the
// way to send the window to another page instead of the engine's error page.
#pragma once

#include <functional>
#include <string>

#include "common/expected.h"
#include "platform/shell/app.h"
#include "platform/shell/webview.h"

namespace zelk::shell {

// Called when a load of the window's main frame ends because its server could
// not be reached (the name did not resolve, the connection was refused or
// broke), with the address that was being loaded. A load the program or the
// page stopped, or that became a download, is no such failure. The handler
// answers true when it has sent the window elsewhere; otherwise the engine
// shows its own error page.
using UnreachableHandler = std::function<bool(const WebView& webview, const std::string& url)>;

// For every web view built after the call. Main thread.
void on_unreachable_page(const AppHandle& app, UnreachableHandler handler);

// Starts loading `page` in the web view's main frame. Main thread.
Status<> load_page(const WebView& webview, const FirstPage& page);

}  // namespace zelk::shell
