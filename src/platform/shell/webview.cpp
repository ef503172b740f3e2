/*
 * Converts between a window and its web view, turns a first page into the address the web view
 * loads, and fills in a WebviewWindowBuilder one setting at a time. A Window and a WebView are
 * tied only by sharing the same app handle and label. Each builder_ function takes the builder by
 * value, sets one field and returns it, so calls nest around new_webview_window_builder before the
 * result reaches build_webview_window. Nothing here touches the toolkit, and fields that are never
 * set keep their declared defaults.
 */
#include "platform/shell/webview.h"

#include <utility>

namespace zelk::shell {

// Only the app handle and label are copied, with no lookup, so the result can be made even for a
// window that is already gone.
Window window_of_webview(const WebView& webview) { return Window(webview.app_handle(), webview.label()); }
WebView webview_of_window(const Window& window) { return WebView(window.app_handle(), window.label()); }

std::string FirstPage::address() const {
  if (kind == Kind::external) return value;
  std::string_view path = value;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(asset_origin) + "/" + std::string(path);
}

WebviewWindowBuilder new_webview_window_builder(const AppHandle& app, std::string label, FirstPage first_page) {
  WebviewWindowBuilder builder;
  builder.app = app;
  builder.label = std::move(label);
  builder.first_page = std::move(first_page);
  return builder;
}

// Scripts are appended, so repeated calls keep every script in call order, duplicates included.
WebviewWindowBuilder builder_initialization_script(WebviewWindowBuilder builder, std::string script,
                                                   bool main_frame_only) {
  builder.scripts.push_back({std::move(script), main_frame_only});
  return builder;
}

WebviewWindowBuilder builder_title(WebviewWindowBuilder builder, std::string title) {
  builder.title = std::move(title);
  return builder;
}

// The size is stored as given, with no check against min_inner_size or for zero or negative
// values.
WebviewWindowBuilder builder_inner_size(WebviewWindowBuilder builder, double width, double height) {
  builder.inner_size = {width, height};
  return builder;
}

WebviewWindowBuilder builder_min_inner_size(WebviewWindowBuilder builder, double width, double height) {
  builder.min_inner_size = {width, height};
  return builder;
}

WebviewWindowBuilder builder_center(WebviewWindowBuilder builder) {
  builder.center = true;
  return builder;
}

WebviewWindowBuilder builder_zoom_hotkeys_enabled(WebviewWindowBuilder builder, bool enabled) {
  builder.zoom_hotkeys = enabled;
  return builder;
}

WebviewWindowBuilder builder_always_on_top(WebviewWindowBuilder builder, bool on_top) {
  builder.always_on_top = on_top;
  return builder;
}

WebviewWindowBuilder builder_visible_on_all_workspaces(WebviewWindowBuilder builder, bool visible) {
  builder.visible_on_all_workspaces = visible;
  return builder;
}

WebviewWindowBuilder builder_window_features(WebviewWindowBuilder builder, WindowFeatures features) {
  builder.features = std::move(features);
  return builder;
}

// A later call replaces the earlier handler; the builder holds one handler of each kind.
WebviewWindowBuilder builder_on_navigation(WebviewWindowBuilder builder, NavigationHandler handler) {
  builder.on_navigation = std::move(handler);
  return builder;
}

WebviewWindowBuilder builder_on_new_window(WebviewWindowBuilder builder, NewWindowHandler handler) {
  builder.on_new_window = std::move(handler);
  return builder;
}

WebviewWindowBuilder builder_on_page_load(WebviewWindowBuilder builder, PageLoadHandler handler) {
  builder.on_page_load = std::move(handler);
  return builder;
}

WebviewWindowBuilder builder_on_document_title_changed(WebviewWindowBuilder builder, DocumentTitleHandler handler) {
  builder.on_document_title_changed = std::move(handler);
  return builder;
}

WebviewWindowBuilder builder_on_download(WebviewWindowBuilder builder, DownloadHandler handler) {
  builder.on_download = std::move(handler);
  return builder;
}

WebviewWindowBuilder builder_on_media_request(WebviewWindowBuilder builder, MediaRequestHandler handler) {
  builder.on_media_request = std::move(handler);
  return builder;
}

WebviewWindowBuilder builder_mock_capture_devices(WebviewWindowBuilder builder, bool enabled) {
  builder.mock_capture_devices = enabled;
  return builder;
}

}  // namespace zelk::shell
