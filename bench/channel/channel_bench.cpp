// Round trip of set_badge from the page's call to its promise settling,
// through the web-process module's message to the view, the permission
// checker and dispatch_command, against
// a bare script-message-with-reply echo on the same web view in the same run.
// Needs a display: xvfb-run -a build/bench/channel/channel_bench
#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "lib/capabilities.h"
#include "lib/page_commands.h"
#include "platform/shell/app.h"
#include "platform/shell/gtk/call_channel.h"
#include "platform/shell/gtk/toolkit.h"

namespace {

using namespace zelk;

// Shell app handle and web view that both benchmarks share. It is built once by page() and kept
// for the whole run.
struct Page {
  shell::AppHandle app;
  WebKitWebView* webview = nullptr;
};

// Answers each echo message with the very value it received, so the bare benchmark times only
// WebKit's message-with-reply round trip. Returning TRUE marks the message as handled.
gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) noexcept {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// Runs the default main context, blocking for events, until the flag is set. The flag must be set
// by a callback dispatched on this context, or the loop never ends.
void spin_until(const bool& done) {
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

Page& page() {
  // Built on first use in a function-local static, so the toolkit, the call function, the app and
  // the loaded page are set up once however many benchmarks run.
  static Page p = [] {
    Page made;
    if (!shell::gtk::ensure_toolkit()) std::abort();
    // Loaded into the default web context before the web view below is made, since the view is
    // created without a context of its own.
    shell::gtk::load_call_function(webkit_web_context_get_default(), ZELK_WEB_PROCESS_DIR);
    context::AppContext ctx;
    ctx.config.identifier = "app.zelk.bench";
    ctx.permissions = *build_app_permissions("https://zelk.app");
    auto app = shell::build_app(shell::new_app_builder().set_command_handler(&handle_page_command), std::move(ctx));
    if (!app) std::abort();
    made.app = app->handle();
    auto* content = webkit_user_content_manager_new();
    made.webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    // The echo handler is registered on the same content manager as the call channel, so both
    // benchmarks use one view and one web process.
    shell::gtk::attach_call_channel(made.app, "main", made.webview, "zelk-app");
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(echo), nullptr);
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(made.webview));
    gtk_widget_show_all(window);
    bool loaded = false;
    g_signal_connect(made.webview, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(made.webview, "<p>bench</p>", "https://zelk.app/");
    spin_until(loaded);
    return made;
  }();
  return p;
}

// Runs `calls` awaited one after another in the page; answers when all settled.
void run_in_page(const std::string& one_call, int calls) {
  // Each call is awaited before the next, so an iteration times calls round trips one after
  // another, not overlapping ones. i is in scope for a one_call that uses it, as the set_badge
  // count does.
  const std::string body = "for (let i = 0; i < " + std::to_string(calls) + "; ++i) { await " + one_call +
                           "; } return 0;";
  bool done = false;
  webkit_web_view_call_async_javascript_function(
      page().webview, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A failed or rejected script aborts the run, so no time is reported for calls that did
        // not settle.
        if (!value) {
          std::fprintf(stderr, "page script failed: %s\n", error->message);
          std::abort();
        }
        g_object_unref(value);
        *static_cast<bool*>(data) = true;
      },
      &done);
  spin_until(done);
}

constexpr int calls_per_iteration = 100;

void round_trips(benchmark::State& state, const char* one_call) {
  page();
  for (auto _ : state) run_in_page(one_call, calls_per_iteration);
  // Items are counted per call: with 100 calls per iteration, items per second reads as round
  // trips per second.
  state.SetItemsProcessed(state.iterations() * calls_per_iteration);
}

void BM_BareEcho(benchmark::State& state) {
  round_trips(state, "window.webkit.messageHandlers.echo.postMessage('{\"count\":3}')");
}
void BM_SetBadgeRoundTrip(benchmark::State& state) { round_trips(state, "window.__ZELK_IPC__('set_badge', {count: i})"); }

// Each benchmark is registered twice in alternating order, so drift across the run shows on both
// sides. Real time is used because the work happens in the web process and on the main loop, not
// in this thread's CPU time.
BENCHMARK(BM_BareEcho)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SetBadgeRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareEcho)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SetBadgeRoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
