// Main-frame loads that never reached their server (WebKit's "load-failed").
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "platform/shell/gtk/webview_attach.h"
#include "platform/shell/unreachable.h"

namespace zelk::shell::gtk {

namespace {

struct Watch {
  std::weak_ptr<detail::AppState> app;
  std::string label;
  UnreachableHandler handler;
};

void release_watch(gpointer data, GClosure*) noexcept { delete static_cast<Watch*>(data); }

// A new navigation, a refusal by the navigation policy and a download all
// end the load they replace with a cancellation or a policy error; only a
// failure on the way to the server counts.
bool server_not_reached(const GError* error) {
  if (error->domain == G_RESOLVER_ERROR) return true;
  if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    return error->code == WEBKIT_NETWORK_ERROR_TRANSPORT || error->code == WEBKIT_NETWORK_ERROR_FAILED;
  }
  return false;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const gchar* uri, GError* error, gpointer data) noexcept {
  auto* watch = static_cast<Watch*>(data);
  if (!uri || !error || !server_not_reached(error)) return FALSE;
  auto state = watch->app.lock();
  if (!state) return FALSE;
  try {
    return watch->handler(WebView(AppHandle(state), watch->label), uri) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

}  // namespace

}  // namespace zelk::shell::gtk

namespace zelk::shell {

void on_unreachable_page(const AppHandle& app, UnreachableHandler handler) {
  gtk::add_webview_attacher(app, [handler = std::move(handler)](const AppHandle& owner, const std::string& label,
                                                                 WebKitWebView* webview, WebKitUserContentManager*) {
    auto* watch = new gtk::Watch{owner.state(), label, handler};
    g_signal_connect_data(webview, "load-failed", G_CALLBACK(gtk::on_load_failed), watch, &gtk::release_watch,
                          GConnectFlags(0));
  });
}

Status<> load_page(const WebView& webview, const FirstPage& page) {
  WebKitWebView* view = gtk::find_webkit_webview(webview.app_handle(), webview.label());
  if (!view) return fail("no window labelled " + webview.label());
  webkit_web_view_load_uri(view, page.address().c_str());
  return Ok{};
}

}  // namespace zelk::shell
