// Internal to the GTK backend: the page-call channel of one web view, and the
// web-process module that gives pages their call function.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/shell/app.h"

namespace zelk::shell::gtk {

// Takes the calls of the pages `webview` shows. They are checked against the
// application's permission checker with `label` as window and web-view label
// and the view's committed page as the caller; pages of `local_scheme` count
// as local. Main thread, before the first page loads.
void attach_call_channel(const AppHandle& app, const std::string& label, WebKitWebView* webview,
                         std::string_view local_scheme);

// Where the running program's web-process module lies: beside the program as
// installed, and at the same place in the build tree.
std::string call_function_folder();

// Has the web processes of `context` load the module in `folder`, so that the
// main frame of every page gets the call function. Before the context's first
// web view; without it, pages cannot call the program.
void load_call_function(WebKitWebContext* context, const std::string& folder);

}  // namespace zelk::shell::gtk
