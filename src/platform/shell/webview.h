// Web-view windows as the program builds them: a builder with its settings and
// per-window handlers, lookups by label, scripts run in a page. Plain C++ only;
// the GTK backend (gtk/webview_window.cpp) carries them out. Every function
// here runs on the main thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/expected.h"
#include "platform/shell/app.h"
#include "platform/shell/request_rule.h"
#include "platform/shell/window.h"

namespace zelk::shell {

// The scheme under which the shell serves the built-in files, e.g.
// "zelk-app://localhost/index.html". Pages of this scheme count as local.
inline constexpr std::string_view asset_scheme = "zelk-app";
inline constexpr std::string_view asset_origin = "zelk-app://localhost";

// The web view of the window with the same label: one per window.
class WebView {
 public:
  WebView(AppHandle app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  const std::string& label() const noexcept { return label_; }
  const AppHandle& app_handle() const noexcept { return app_; }

 private:
  AppHandle app_;
  std::string label_;
};

Window window_of_webview(const WebView& webview);
WebView webview_of_window(const Window& window);

// A window's first page: one of the built-in files, by its path in the asset
// scheme ("index.html"), or an external address ("about:blank", "https://...").
struct FirstPage {
  enum class Kind { asset, external };
  Kind kind = Kind::asset;
  std::string value;

  static FirstPage asset(std::string path) { return {Kind::asset, std::move(path)}; }
  static FirstPage external(std::string url) { return {Kind::external, std::move(url)}; }
  // The address the web view loads.
  std::string address() const;
};

// What the window does with a navigation: the handler answers with the rule's
// verdict (request_rule.h) and has carried out any road but the view's.
enum class NavigationDecision {
  allow,     // the web view loads it
  refuse,    // the web view does not (what the request was for may be done)
  ask_page,  // call again once the page's facts are in the request
  ask_user,  // call again, `confirmed`, if the user answers Open
};

// Called for each navigation of a frame of the window's page, with what the
// window knows about it; and as each load of the main frame starts
// (RequestKind::main_frame_load), where allow means its start is certain.
using NavigationHandler = std::function<NavigationDecision(const WebView& webview, const PageRequest& request)>;

// Position and inner size a page asked for with its new-window request, in
// logical pixels, and the hand-over of the new web view to the requesting page.
struct WindowFeatures {
  std::optional<double> x, y, width, height;
  // The requesting web view (toolkit object, owned). A window built for the
  // request must be built with these features so the page gets it.
  std::shared_ptr<void> opener;
};

struct NewWindowRequest {
  // Its address, user gesture and facts; `page.kind` is new_window.
  PageRequest page;
  WindowFeatures features;
};

struct NewWindowDeny {};
struct NewWindowCreate {
  Window window;
  // The new window is certain (request_rule.h) for its whole life, or not.
  bool certain = true;
};
using NewWindowResponse = std::variant<NewWindowDeny, NewWindowCreate>;

// Called when a page of the window asks for a new window. Without a handler
// every such request is denied.
using NewWindowHandler = std::function<NewWindowResponse(const WebView& webview, NewWindowRequest& request)>;

enum class PageLoadStage { started, finished };
struct PageLoadEvent {
  PageLoadStage stage;
  std::string url;
};
using PageLoadHandler = std::function<void(const WebView& webview, const PageLoadEvent& event)>;

using DocumentTitleHandler = std::function<void(const WebView& webview, const std::string& title)>;

struct DownloadRequested {
  std::string url;
  std::string destination;  // a path; the handler may change it
};
struct DownloadFinished {
  std::string url;
  std::optional<std::string> path;
  bool success = false;
};
using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;
// Answers true to let the download go on.
using DownloadHandler = std::function<bool(const WebView& webview, DownloadEvent& event)>;

// A page's request for its user's camera or microphone (getUserMedia).
struct MediaRequest {
  std::string origin;  // the asking page's origin as text, "https://host[:port]"
  bool camera = false;
  bool microphone = false;
};
enum class MediaRequestAnswer {
  ask_user,  // a dialog on the window asks; the answer holds for the origin until exit
  deny,
};
// Without a handler every such request is denied, as is every other kind of
// permission request.
using MediaRequestHandler = std::function<MediaRequestAnswer(const WebView& webview, const MediaRequest& request)>;

struct PageScript {
  std::string source;
  bool main_frame_only = true;
};

struct WebviewWindowBuilder {
  AppHandle app;
  std::string label;
  FirstPage first_page;
  std::vector<PageScript> scripts;  // in the order added
  std::optional<std::string> title;
  std::optional<std::pair<double, double>> inner_size;      // logical pixels
  std::optional<std::pair<double, double>> min_inner_size;  // logical pixels
  bool center = false;
  bool zoom_hotkeys = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  std::optional<WindowFeatures> features;
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  PageLoadHandler on_page_load;
  DocumentTitleHandler on_document_title_changed;
  DownloadHandler on_download;
  MediaRequestHandler on_media_request;
  // WebKit's stand-in camera and microphone in place of real devices.
  bool mock_capture_devices = false;
  // For a window built for a page's request: runs once the request's window
  // features, which the web view learns only after the window exists, have
  // been applied.
  std::function<void(const Window&)> on_request_features_applied;
};

WebviewWindowBuilder new_webview_window_builder(const AppHandle& app, std::string label, FirstPage first_page);
WebviewWindowBuilder builder_initialization_script(WebviewWindowBuilder builder, std::string script,
                                                   bool main_frame_only);
WebviewWindowBuilder builder_title(WebviewWindowBuilder builder, std::string title);
WebviewWindowBuilder builder_inner_size(WebviewWindowBuilder builder, double width, double height);
WebviewWindowBuilder builder_min_inner_size(WebviewWindowBuilder builder, double width, double height);
WebviewWindowBuilder builder_center(WebviewWindowBuilder builder);
WebviewWindowBuilder builder_zoom_hotkeys_enabled(WebviewWindowBuilder builder, bool enabled);
WebviewWindowBuilder builder_always_on_top(WebviewWindowBuilder builder, bool on_top);
WebviewWindowBuilder builder_visible_on_all_workspaces(WebviewWindowBuilder builder, bool visible);
WebviewWindowBuilder builder_window_features(WebviewWindowBuilder builder, WindowFeatures features);
// A request of the web view's page with what its window knows now: its
// certainty and that of its document's load; no page facts.
PageRequest page_request_of(const WebView& webview, RequestKind kind, std::string url);

// Asks the user, on the web view's window, whether its page may open `url`;
// `open` runs on Open. Nothing happens without the window.
void ask_user_then(const WebView& webview, std::string url, std::function<void()> open);

WebviewWindowBuilder builder_on_navigation(WebviewWindowBuilder builder, NavigationHandler handler);
WebviewWindowBuilder builder_on_new_window(WebviewWindowBuilder builder, NewWindowHandler handler);
WebviewWindowBuilder builder_on_page_load(WebviewWindowBuilder builder, PageLoadHandler handler);
WebviewWindowBuilder builder_on_document_title_changed(WebviewWindowBuilder builder, DocumentTitleHandler handler);
WebviewWindowBuilder builder_on_download(WebviewWindowBuilder builder, DownloadHandler handler);
WebviewWindowBuilder builder_on_media_request(WebviewWindowBuilder builder, MediaRequestHandler handler);
WebviewWindowBuilder builder_mock_capture_devices(WebviewWindowBuilder builder, bool enabled);

// Creates the window and its web view and starts loading the first page.
// Page scripts run in this order: those of the shell itself (web-view
// attachers), the services' page scripts in the order the services were
// added, then the builder's. Fails on a label already in use, off the main
// thread, or when the toolkit or the web view cannot be started.
Expected<Window> build_webview_window(WebviewWindowBuilder builder);

// The open window with that label, or none. From another thread the call
// waits for the main thread's answer (none once the event loop has ended).
std::optional<Window> get_webview_window(const AppHandle& app, std::string_view label);
// The open windows, in the order they were built; waits like get_webview_window.
std::vector<Window> list_webview_windows(const AppHandle& app);

// Runs the script in the web view's current document. At once on the main
// thread (an error when the window is gone), posted from any other thread.
Status<> eval_script(const WebView& webview, std::string script);

// Size, position and state of a window in physical pixels.
struct WindowGeometry {
  uint32_t width = 0, height = 0;  // inner size
  int32_t x = 0, y = 0;            // outer top-left corner
  int32_t prev_x = 0, prev_y = 0;  // outer top-left corner before the last maximize
  bool maximized = false;
  bool visible = false;
  bool decorated = true;
  bool fullscreen = false;
};

// The geometry of an open window, or none; waits like get_webview_window.
// Under Wayland a window cannot learn or choose its place on the screen, so
// x, y, prev_x and prev_y stay 0 there and a remembered place is not put back;
// under X11 both work.
std::optional<WindowGeometry> window_geometry(const AppHandle& app, std::string_view label);

}  // namespace zelk::shell
