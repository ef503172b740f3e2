// Internal to the GTK backend: pages' requests for the camera and microphone,
// asked of the user in a dialog on the requesting window. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace zelk::shell::gtk {

// The web view's "permission-request" handler; `record` is the window's
// WindowRecord. Requests of any other kind are left to WebKit, which denies them.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer record) noexcept;

}  // namespace zelk::shell::gtk
