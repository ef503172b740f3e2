// Internal to the GTK backend: the windows the shell has built for one
// application, kept in the application's backend slot. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app_state.h"
#include "platform/shell/gtk/glib_ptr.h"
#include "platform/shell/gtk/webview_attach.h"
#include "platform/shell/webview.h"

namespace zelk::shell::gtk {

struct WindowRecord {
  std::weak_ptr<detail::AppState> app;
  std::string label;
  GtkWindow* window = nullptr;       // owned by GTK as a toplevel
  WebKitWebView* webview = nullptr;  // owned by the window
  const void* related_to = nullptr;  // the requesting web view, for identity only
  bool zoom_hotkeys = false;
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  PageLoadHandler on_page_load;
  DocumentTitleHandler on_document_title_changed;
  DownloadHandler on_download;
  MediaRequestHandler on_media_request;
  std::function<void(const Window&)> on_request_features_applied;
  // The page's main document is inside its window.open: window requests
  // that come now are its own (platform/shell/page_facts_message.h).
  bool in_main_window_open = false;
  // Opened by the program, or by a request certainly its opener's main
  // document's own; never certain again once not (request_rule.h).
  bool window_certain = true;
  // Whether the main document's load started certainly, and the load that is
  // under way; the window's first load is the program's (or the request's
  // that made the window, and as certain as it).
  bool load_certain = true;
  bool provisional_certain = true;
  bool first_load = true;
  bool load_by_program = false;      // the load under way is the window's first
  bool awaiting_load_start = false;  // its address is not known yet
  // What the web process last told of the main document, for the requests
  // it cannot be asked about (page_facts_message.h): whether it has had a
  // child frame (true until told otherwise after each commit), when trusted
  // input last reached it, and the addresses that input activated.
  bool main_had_frame = true;
  gint64 main_input_at = 0;  // monotonic, microseconds; 0 for none
  std::vector<std::string> activated_urls;
  // Counts the documents the main frame has committed, back-forward
  // restores included: a request, a question or an answer belongs to the
  // main document it was made under, and lapses once another one is there.
  std::uint64_t main_document = 0;
  // The open question about an address a page asked for, if any; one at a
  // time per window.
  GtkWidget* asking = nullptr;
  // The main document under which the user last cancelled such a question:
  // it is not asked again while that document stays.
  std::optional<std::uint64_t> cancelled_in_document;
  // Kept from window-state and configure events for the geometry query.
  bool maximized = false;
  bool fullscreen = false;
  int normal_x = 0, normal_y = 0;  // logical, last seen while neither maximized nor full screen
  int prev_x = 0, prev_y = 0;      // logical, before the last maximize
  int last_x = 0, last_y = 0, last_width = 0, last_height = 0;
};

struct Registry {
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  // The application is gone: so are its windows, without events.
  ~Registry();

  GObjectPtr<WebKitWebContext> context;
  std::vector<std::unique_ptr<WindowRecord>> windows;  // in build order
  std::vector<WebViewAttacher> attachers;
  // Downloads from their start to their finish.
  std::vector<GObjectPtr<WebKitDownload>> downloads;
};

// The application's registry, made on first use.
Registry& registry(const AppHandle& app);
// Null when the application has no registry yet.
Registry* existing_registry(const AppHandle& app);

WindowRecord* find_record(const AppHandle& app, std::string_view label);
WindowRecord* find_record(const AppHandle& app, WebKitWebView* webview);

// Builds the web context with its data folders, asset scheme and downloads.
GObjectPtr<WebKitWebContext> make_web_context(const AppHandle& app);

}  // namespace zelk::shell::gtk
