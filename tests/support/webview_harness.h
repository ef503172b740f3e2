// What the window tests share: an application with the program's grants,
// turning the GLib main loop until something happened, loading a page and
// running script in it. Needs a display (the tests run on one of their own).
#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "lib/capabilities.h"
#include "platform/shell/app.h"
#include "platform/shell/gtk/call_channel.h"
#include "platform/shell/gtk/toolkit.h"

namespace zelk::test {

// An application whose checker grants what the program's does for this site.
inline shell::AppHandle make_test_app(const std::string& site_origin, shell::CommandHandler handler) {
  context::AppContext ctx;
  ctx.config.identifier = "app.zelk.test";
  auto permissions = build_app_permissions(site_origin);
  EXPECT_TRUE(permissions);
  if (permissions) ctx.permissions = *permissions;
  auto built = shell::build_app(shell::new_app_builder().set_command_handler(std::move(handler)), std::move(ctx));
  EXPECT_TRUE(built);
  return built ? built->handle() : shell::AppHandle();
}

// Has the web views of the default context give pages the call function, as
// the program's own context does. Before the first web view.
inline void load_call_function() {
  shell::gtk::load_call_function(webkit_web_context_get_default(), ZELK_WEB_PROCESS_DIR);
}

// Turns the main loop until `done` answers true; fails the test after 60 s,
// a limit that only ends a hang (the tests run in parallel on busy machines).
inline void spin(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, TRUE);
  ASSERT_TRUE(done()) << "timed out";
}

// Loads `html` as if it came from `base` and waits until the load finished.
inline void load_html(WebKitWebView* view, const char* html, const char* base) {
  bool loaded = false;
  auto id = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                               if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                             }),
                             &loaded);
  webkit_web_view_load_html(view, html, base);
  spin([&] { return loaded; });
  g_signal_handler_disconnect(view, id);
}

struct ScriptResult {
  bool ran = false;  // false: the script failed, and text is WebKit's message
  std::string text;  // the value the function body returned, as a string
};

// Runs `body` as an async function in the page and waits for its value.
inline ScriptResult run_in_page(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    ScriptResult result;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* s = jsc_value_to_string(value);
          o->result = {true, s};
          g_free(s);
          g_object_unref(value);
        } else {
          o->result = {false, error->message};
          g_error_free(error);
        }
        o->done = true;
      },
      &out);
  spin([&] { return out.done; });
  return out.result;
}

}  // namespace zelk::test
