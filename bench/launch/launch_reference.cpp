// launch_reference OFFLINE_DIR START_URL
// One window, one web view, the launch page and its icon served from a custom
// scheme, nothing else. Writes "load-finished" to $BENCH_EVENTS at each
// finished load, as the test build of the client does.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Filled in main before the main loop starts, and only read by serve afterwards.
std::map<std::string, std::pair<std::string, std::string>> files;  // path -> (bytes, type)

// A path that was not loaded falls back to index.html, so every bench: request gets an answer. The
// stream reads the map's bytes in place, which holds because files is not changed once main has
// filled it.
void serve(WebKitURISchemeRequest* request, gpointer) noexcept {
  auto it = files.find(webkit_uri_scheme_request_get_path(request));
  if (it == files.end()) it = files.find("/index.html");
  GInputStream* stream =
      g_memory_input_stream_new_from_data(it->second.first.data(), static_cast<gssize>(it->second.first.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(it->second.first.size()),
                                   it->second.second.c_str());
  g_object_unref(stream);
}

// Each finished load appends one line. The file is opened with O_APPEND and closed per event, so
// lines from separate loads add up, and a failed open is ignored without output.
void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* path = g_getenv("BENCH_EVENTS");
  if (!path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::write(fd, "load-finished\n", 14);
  ::close(fd);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with status 2 before GTK is touched.
  if (argc != 3) {
    g_printerr("usage: launch_reference OFFLINE_DIR START_URL\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  // A missing file reads as empty bytes rather than stopping the program.
  files["/index.html"] = {read_file(std::string(argv[1]) + "/index.html"), "text/html"};
  files["/icon.png"] = {read_file(std::string(argv[1]) + "/icon.png"), "image/png"};

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", &serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // START_URL reaches the page as window.__ZELK_START__, set by a script injected into the top
  // frame at document start so it exists before the page's own scripts run.
  std::string start = std::string("window.__ZELK_START__ = \"") + argv[2] + "\";";
  WebKitUserScript* script = webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_widget_show_all(window);
  // Loading begins before gtk_main, and on_load reports the finish once the loop is running.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_main();
  return 0;
}
