// The application's one web context: its data and cache folders under the
// XDG folders named after the identifier, the asset scheme that serves the
// built-in files, the web-process module that lets pages call the program,
// and downloads, which WebKitGTK reports per context.
#include <gio/gio.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/shell/backend.h"
#include "platform/shell/download_names.h"
#include "platform/shell/gtk/call_channel.h"
#include "platform/shell/gtk/registry.h"
#include "platform/shell/gtk/toolkit.h"

namespace zelk::shell::gtk {

namespace {

// The scheme handler's user data: the application, weakly, so a request that
// arrives while the application goes away answers an error.
struct SchemeData {
  std::weak_ptr<detail::AppState> app;
};

void free_scheme_data(gpointer data) noexcept { delete static_cast<SchemeData*>(data); }

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) noexcept {
  try {
    auto app = static_cast<SchemeData*>(data)->app.lock();
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!app || path == nullptr) return finish_not_found(request);
    auto asset = context::resolve_asset_request(app->context.assets, path);
    if (!asset) return finish_not_found(request);

    auto* bytes = new std::vector<uint8_t>(std::move(asset->bytes));
    const gsize size = bytes->size();
    GBytes* gbytes = g_bytes_new_with_free_func(
        bytes->data(), size, [](gpointer p) noexcept { delete static_cast<std::vector<uint8_t>*>(p); }, bytes);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
    g_bytes_unref(gbytes);

    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    // The page's own fetch reads the type from the headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  } catch (...) {
    finish_not_found(request);
  }
}

// One download's record, from its start to its end. It holds the handler of
// the window that started the download, so the download is seen through to
// its end even when that window closes first.
struct DownloadData {
  std::weak_ptr<detail::AppState> app;
  std::string label;
  DownloadHandler handler;
  std::string url;
  bool failed = false;
  // The private folder the download is written in, from its destination to its end.
  std::optional<DownloadArea> area;
};

void free_download_data(gpointer data, GClosure*) noexcept { delete static_cast<DownloadData*>(data); }

// Hands the event to the window's handler; true when there is none to ask.
bool tell_handler(DownloadData& data, DownloadEvent& event) {
  auto app = data.app.lock();
  if (!app || !data.handler) return true;
  return data.handler(WebView(AppHandle(std::move(app)), data.label), event);
}

// Where a download's record hangs on its WebKitDownload.
constexpr char download_data_key[] = "zelk-download";

void discard_area(DownloadData& data) {
  if (data.area) discard_download_area(*data.area);
  data.area.reset();
}

void refuse_download(WebKitDownload* download, DownloadData& data) {
  discard_area(data);
  webkit_download_cancel(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer user) noexcept {
  auto& data = *static_cast<DownloadData*>(user);
  try {
    const std::string folder = backend::download_folder();
    GFreePtr<gchar> base(g_path_get_basename(suggested != nullptr && *suggested ? suggested : "download"));
    auto free = first_free_name(folder, base.get());
    if (!free) {
      refuse_download(download, data);
      return TRUE;
    }
    GFreePtr<gchar> proposed(g_build_filename(folder.c_str(), free->name.c_str(), nullptr));
    DownloadEvent event = DownloadRequested{data.url, proposed.get()};
    if (!tell_handler(data, event)) {
      refuse_download(download, data);
      return TRUE;
    }
    const auto& destination = std::get<DownloadRequested>(event).destination;
    // Left alone, the destination keeps its place in the numbering: the
    // download takes the proposed name or, if that is taken by then, the next.
    GFreePtr<gchar> target_folder(g_path_get_dirname(destination.c_str()));
    GFreePtr<gchar> target_name(g_path_get_basename(destination.c_str()));
    auto area = destination == proposed.get() ? open_download_area(folder, base.get(), free->number)
                                              : open_download_area(target_folder.get(), target_name.get(), 0);
    if (!area) {
      refuse_download(download, data);
      return TRUE;
    }
    data.area = std::move(*area);
    GFreePtr<gchar> uri(g_filename_to_uri(data.area->file.c_str(), nullptr, nullptr));
    if (!uri) {
      refuse_download(download, data);
      return TRUE;
    }
    // The private folder is new and empty: nothing there to overwrite.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
  } catch (...) {
    refuse_download(download, data);
  }
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer user) noexcept {
  auto& data = *static_cast<DownloadData*>(user);
  data.failed = true;
  discard_area(data);
}

// The engine reports an HTTP/1.0 body cut short by a clean close as
// finished; only the length its response announced tells.
bool arrived_whole(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  SoupMessageHeaders* headers = response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (headers == nullptr) return true;
  std::optional<std::uint64_t> announced;
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    announced = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
  }
  const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
  return body_arrived_whole(announced, coding != nullptr ? coding : "",
                            webkit_download_get_received_data_length(download));
}

void forget_download(DownloadData& data, WebKitDownload* download) {
  auto app = data.app.lock();
  Registry* reg = app ? existing_registry(AppHandle(std::move(app))) : nullptr;
  if (reg == nullptr) return;
  auto& list = reg->downloads;
  std::erase_if(list, [download](const auto& held) { return held.get() == download; });
}

void on_download_finished(WebKitDownload* download, gpointer user) noexcept {
  try {
    auto& data = *static_cast<DownloadData*>(user);
    DownloadFinished finished{data.url, std::nullopt, false};
    if (!data.failed && data.area && !arrived_whole(download)) discard_area(data);
    if (!data.failed && data.area) {
      // A complete file with no free name to take stays in its private
      // folder rather than be lost.
      auto moved = move_to_free_name(*data.area);
      if (moved) {
        finished.path = std::move(*moved);
        finished.success = true;
      }
      data.area.reset();
    }
    DownloadEvent event = std::move(finished);
    (void)tell_handler(data, event);
    forget_download(data, download);
  } catch (...) {
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer user) noexcept {
  try {
    auto* scheme = static_cast<SchemeData*>(user);
    auto app = scheme->app.lock();
    WebKitWebView* view = webkit_download_get_web_view(download);
    WindowRecord* record = app && view ? find_record(AppHandle(app), view) : nullptr;
    if (!record) return;  // downloads of no window of ours go their own way
    auto* data = new DownloadData{scheme->app, record->label, record->on_download, "", false, std::nullopt};
    if (WebKitURIRequest* request = webkit_download_get_request(download)) {
      if (const char* uri = webkit_uri_request_get_uri(request)) data->url = uri;
    }
    // Held until it finishes, so the program's end can still cancel it.
    g_object_set_data(G_OBJECT(download), download_data_key, data);
    registry(AppHandle(app)).downloads.emplace_back(GObjectPtr<WebKitDownload>(
        static_cast<WebKitDownload*>(g_object_ref(download))));
    // Each signal gets its own connection; the data goes with the last one.
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
    g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), data, &free_download_data,
                          GConnectFlags(0));
  } catch (...) {
  }
}

std::string app_folder(const char* base, const std::string& identifier) {
  GFreePtr<gchar> path(g_build_filename(base, identifier.c_str(), nullptr));
  return path.get();
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(const AppHandle& app) {
  const std::string data_dir = app_folder(g_get_user_data_dir(), app.identifier());
  const std::string cache_dir = app_folder(g_get_user_cache_dir(), app.identifier());
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  load_call_function(context.get(), call_function_folder());

  const std::string scheme(asset_scheme);
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), &serve_asset,
                                         new SchemeData{app.state()}, &free_scheme_data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  // Secure, so the launch page is a secure context; CORS-enabled, so its probe
  // of the site may leave it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  g_signal_connect_data(context.get(), "download-started", G_CALLBACK(on_download_started),
                        new SchemeData{app.state()},
                        [](gpointer data, GClosure*) noexcept { delete static_cast<SchemeData*>(data); },
                        GConnectFlags(0));
  return context;
}

WebKitWebContext* app_web_context(const AppHandle& app) {
  auto& reg = registry(app);
  if (!reg.context) reg.context = make_web_context(app);
  return reg.context.get();
}

}  // namespace zelk::shell::gtk

namespace zelk::shell::backend {

std::string download_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return dir != nullptr ? dir : g_get_home_dir();
}

void end_downloads(const AppHandle& app) {
  gtk::Registry* reg = gtk::existing_registry(app);
  if (reg == nullptr) return;
  // Taken whole: a cancel may finish its download at once, which takes it
  // off the list.
  auto running = std::move(reg->downloads);
  for (const auto& download : running) {
    auto* data = static_cast<gtk::DownloadData*>(g_object_get_data(G_OBJECT(download.get()), gtk::download_data_key));
    webkit_download_cancel(download.get());
    // The engine may answer the cancel after the process has ended.
    if (data != nullptr) gtk::discard_area(*data);
  }
}

}  // namespace zelk::shell::backend
