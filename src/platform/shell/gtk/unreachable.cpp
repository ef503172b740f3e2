// Main-frame loads that never reached their server (WebKit's "load-failed").
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "platform/shell/gtk/webview_attach.h"
#include "platform/shell/unreachable.h"

namespace zelk::shell::gtk {

namespace {

// The launch page retries a site it cannot reach every 15 s. An address that
// fails again sooner than that after it was handed back (the site answers its
// probe but not this page) is handed back once that period is over, so that
// the window does not go round between the two as fast as the network allows.
constexpr gint64 repeat_period_us = 15 * G_USEC_PER_SEC;

struct Watch {
  std::weak_ptr<detail::AppState> app;
  std::string label;
  UnreachableHandler handler;
  std::string handed_back;
  gint64 handed_back_at = 0;
  // An address waiting to be handed back, and the timeout that does it.
  std::string waiting;
  guint pause = 0;
};

void end_pause(Watch* watch) noexcept {
  if (watch->pause) g_source_remove(watch->pause);
  watch->pause = 0;
}

void release_watch(gpointer data, GClosure*) noexcept {
  auto* watch = static_cast<Watch*>(data);
  end_pause(watch);
  delete watch;
}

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

bool hand_back(Watch* watch, const char* url) noexcept {
  auto state = watch->app.lock();
  if (!state) return false;
  try {
    if (!watch->handler(WebView(AppHandle(state), watch->label), url)) return false;
    watch->handed_back = url;
    watch->handed_back_at = g_get_monotonic_time();
    return true;
  } catch (...) {
    return false;
  }
}

gboolean on_pause_over(gpointer data) noexcept {
  auto* watch = static_cast<Watch*>(data);
  watch->pause = 0;
  const std::string url = std::move(watch->waiting);
  hand_back(watch, url.c_str());
  return G_SOURCE_REMOVE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const gchar* uri, GError* error, gpointer data) noexcept {
  auto* watch = static_cast<Watch*>(data);
  if (!uri || !error || !server_not_reached(error)) return FALSE;
  const gint64 since = g_get_monotonic_time() - watch->handed_back_at;
  if (uri != watch->handed_back || since >= repeat_period_us) return hand_back(watch, uri) ? TRUE : FALSE;
  // The page that handed the load over stays shown until then.
  end_pause(watch);
  try {
    watch->waiting = uri;
  } catch (...) {
    return FALSE;
  }
  watch->pause = g_timeout_add(guint((repeat_period_us - since) / 1000), &on_pause_over, watch);
  return TRUE;
}

// Any other load (the user's, a link's) replaces the one that was waiting.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  if (event == WEBKIT_LOAD_STARTED) end_pause(static_cast<Watch*>(data));
}

void on_destroy(GtkWidget*, gpointer data) noexcept { end_pause(static_cast<Watch*>(data)); }

}  // namespace

}  // namespace zelk::shell::gtk

namespace zelk::shell {

void on_unreachable_page(const AppHandle& app, UnreachableHandler handler) {
  gtk::add_webview_attacher(app, [handler = std::move(handler)](const AppHandle& owner, const std::string& label,
                                                                 WebKitWebView* webview, WebKitUserContentManager*) {
    auto* watch = new gtk::Watch{owner.state(), label, handler};
    g_signal_connect_data(webview, "load-failed", G_CALLBACK(gtk::on_load_failed), watch, &gtk::release_watch,
                          GConnectFlags(0));
    g_signal_connect(webview, "load-changed", G_CALLBACK(gtk::on_load_changed), watch);
    g_signal_connect(webview, "destroy", G_CALLBACK(gtk::on_destroy), watch);
  });
}

Status<> load_page(const WebView& webview, const FirstPage& page) {
  WebKitWebView* view = gtk::find_webkit_webview(webview.app_handle(), webview.label());
  if (!view) return fail("no window labelled " + webview.label());
  webkit_web_view_load_uri(view, page.address().c_str());
  return Ok{};
}

}  // namespace zelk::shell
