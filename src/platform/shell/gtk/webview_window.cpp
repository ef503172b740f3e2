// Web-view windows on GTK 3 and WebKitGTK: one GtkWindow holding one
// WebKitWebView each, their handlers, the window messages and the zoom
// shortcuts. Everything here runs on the main thread.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "platform/shell/gtk/address_question.h"
#include "platform/shell/gtk/launcher_badge.h"
#include "platform/shell/gtk/media_requests.h"
#include "platform/shell/gtk/page_provenance.h"
#include "platform/shell/gtk/registry.h"
#include "platform/shell/gtk/toolkit.h"
#include "platform/shell/page_facts_message.h"
#include "platform/shell/plugins.h"
#include "platform/shell/window_state.h"
#include "platform/shell/zoom.h"

namespace zelk::shell::gtk {

namespace {

constexpr std::string_view registry_slot = "webview-windows";

AppHandle app_of(const WindowRecord& record) { return AppHandle(record.app.lock()); }

WebView webview_of(const WindowRecord& record) { return WebView(app_of(record), record.label); }

// A request of the record's page with what the window knows of itself.
PageRequest request_of(const WindowRecord& record, RequestKind kind, std::string url) {
  PageRequest request;
  request.kind = kind;
  request.url = std::move(url);
  request.window_certain = record.window_certain;
  request.load_certain = record.load_certain;
  return request;
}

// --- window events --------------------------------------------------------

void deliver_event(WindowRecord& record, WindowEvent& event) {
  auto state = record.app.lock();
  if (!state) return;
  AppHandle app(state);
  Window window(app, record.label);
  // A listener may build or close windows; the list itself does not change.
  for (const auto& listener : app.window_listeners()) {
    try {
      if (listener) listener(window, event);
    } catch (...) {
    }
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer user) noexcept {
  WindowEvent event(WindowEventKind::close_requested);
  deliver_event(*static_cast<WindowRecord*>(user), event);
  return event.close_prevented() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer user) noexcept {
  auto* record = static_cast<WindowRecord*>(user);
  auto state = record->app.lock();
  withdraw_address_question(*record);
  // Nothing of the web view may call back into a record that is going away.
  if (record->webview) g_signal_handlers_disconnect_by_data(record->webview, record);
  g_signal_handlers_disconnect_by_data(record->window, record);
  WindowEvent event(WindowEventKind::destroyed);
  deliver_event(*record, event);
  if (!state) return;
  if (Registry* reg = existing_registry(AppHandle(state))) {
    auto& list = reg->windows;
    list.erase(std::remove_if(list.begin(), list.end(), [record](const auto& r) { return r.get() == record; }),
               list.end());
  }
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer user) noexcept {
  WindowEvent event(WindowEventKind::focused);
  deliver_event(*static_cast<WindowRecord*>(user), event);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer user) noexcept {
  WindowEvent event(WindowEventKind::unfocused);
  deliver_event(*static_cast<WindowRecord*>(user), event);
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer user) noexcept {
  auto* record = static_cast<WindowRecord*>(user);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  const bool moved = x != record->last_x || y != record->last_y;
  const bool resized = w != record->last_width || h != record->last_height;
  record->last_x = x;
  record->last_y = y;
  record->last_width = w;
  record->last_height = h;
  if (!record->maximized && !record->fullscreen) {
    record->normal_x = x;
    record->normal_y = y;
  }
  if (moved) {
    WindowEvent event(WindowEventKind::moved);
    deliver_event(*record, event);
  }
  if (resized) {
    WindowEvent event(WindowEventKind::resized);
    deliver_event(*record, event);
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer user) noexcept {
  auto* record = static_cast<WindowRecord*>(user);
  const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (maximized && !record->maximized) {
    record->prev_x = record->normal_x;
    record->prev_y = record->normal_y;
  }
  record->maximized = maximized;
  record->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// --- zoom -----------------------------------------------------------------

void zoom(WindowRecord& record, ZoomStep step) {
  const double level = webkit_web_view_get_zoom_level(record.webview);
  webkit_web_view_set_zoom_level(record.webview, next_zoom_level(level, step));
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer user) noexcept {
  auto* record = static_cast<WindowRecord*>(user);
  if (!record->zoom_hotkeys || (event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  if ((event->state & (GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      zoom(*record, ZoomStep::in);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      zoom(*record, ZoomStep::out);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      zoom(*record, ZoomStep::reset);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer user) noexcept {
  auto* record = static_cast<WindowRecord*>(user);
  if (!record->zoom_hotkeys || (event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  double dy = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP: dy = -1; break;
    case GDK_SCROLL_DOWN: dy = 1; break;
    case GDK_SCROLL_SMOOTH: dy = event->delta_y; break;
    default: return FALSE;
  }
  if (dy < 0) zoom(*record, ZoomStep::in);
  if (dy > 0) zoom(*record, ZoomStep::out);
  return TRUE;  // never scroll the page while Ctrl is held
}

// --- web view handlers ----------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user) noexcept {
  auto* record = static_cast<WindowRecord*>(user);
  // A link that targets a new window goes on to "create", as window.open
  // does; the new-window handler decides both there, once.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !record->on_navigation) return FALSE;
  try {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    PageRequest page = request_of(*record, RequestKind::navigation, uri ? uri : "");
    page.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    page.is_redirect = webkit_navigation_action_is_redirect(action) != FALSE;
    // A redirect belongs to the load under way.
    if (page.is_redirect) page.load_certain = record->provisional_certain;
    // WebKit moves the view's address to a redirect's target when it asks
    // about the main frame's redirect, and only then.
    if (const char* view_uri = webkit_web_view_get_uri(record->webview)) page.main_frame_uri = view_uri;
    decide_navigation(*record, decision, page);
  } catch (...) {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void release_webview(void* p) noexcept { g_object_unref(static_cast<GObject*>(p)); }

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer user) noexcept {
  auto* record = static_cast<WindowRecord*>(user);
  if (!record->on_new_window) return nullptr;
  try {
    NewWindowRequest request;
    WebKitURIRequest* uri_request = webkit_navigation_action_get_request(action);
    const char* uri = uri_request ? webkit_uri_request_get_uri(uri_request) : nullptr;
    // window.open() without an address asks for the blank page, which WebKit
    // reports as no address at all.
    request.page = request_of(*record, RequestKind::new_window, uri && *uri ? uri : "about:blank");
    request.page.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    request.page.in_main_window_open = record->in_main_window_open;
    // "create" is answered while the web process waits: it cannot be asked.
    fill_told_facts(*record, request.page);
    request.features.opener = std::shared_ptr<void>(g_object_ref(view), &release_webview);
    const std::string label = record->label;  // the handler may close this window
    auto state = record->app.lock();
    if (!state) return nullptr;
    NewWindowResponse response = record->on_new_window(WebView(AppHandle(state), label), request);
    auto* create = std::get_if<NewWindowCreate>(&response);
    if (!create) return nullptr;
    WindowRecord* created = find_record(AppHandle(state), create->window.label());
    // WebKit accepts only a web view related to the requesting one.
    if (!created || created->related_to != view) return nullptr;
    created->window_certain = create->certain;
    return GTK_WIDGET(created->webview);
  } catch (...) {
    return nullptr;
  }
}

// The page closes its window: window.close() in it, or its opener's
// w.close(). Only a window made for a page's request is the page's to close;
// it closes as if the user had closed it.
void on_close(WebKitWebView*, gpointer user) noexcept {
  auto* record = static_cast<WindowRecord*>(user);
  if (!record->related_to) return;
  WindowEvent event(WindowEventKind::close_requested);
  deliver_event(*record, event);
  if (!event.close_prevented()) gtk_widget_destroy(GTK_WIDGET(record->window));
}

// WebKit hands a view made for a page's request the window features only
// after "create" has returned; they are applied here, before the page shows.
void on_ready_to_show(WebKitWebView* view, gpointer user) noexcept {
  auto* record = static_cast<WindowRecord*>(user);
  try {
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    // WebKit reports a feature the page left out as 0.
    if (geometry.width > 0 && geometry.height > 0) gtk_window_resize(record->window, geometry.width, geometry.height);
    if (geometry.x != 0 || geometry.y != 0) gtk_window_move(record->window, geometry.x, geometry.y);
    // The hook sees the window's size and place before it is on screen, when
    // GTK answers with what it will ask for rather than what it had.
    GtkWidget* window = GTK_WIDGET(record->window);
    auto state = record->app.lock();
    if (state && record->on_request_features_applied) {
      auto hook = record->on_request_features_applied;
      g_object_ref(window);  // the hook may destroy the window
      hook(Window(AppHandle(state), record->label));
      if (!gtk_widget_in_destruction(window)) gtk_widget_show(window);
      g_object_unref(window);
      return;
    }
    gtk_widget_show(window);
  } catch (...) {
  }
}

// Whether the main-frame load that starts at `url` is certain, from what the
// main document told beforehand: the engine does not say who started it.
void note_load_start(WindowRecord& record, std::string url) {
  record.awaiting_load_start = false;
  PageRequest request = request_of(record, RequestKind::main_frame_load, std::move(url));
  request.by_program = record.load_by_program;
  request.facts_known = true;
  request.had_child_frame = record.main_had_frame;
  request.main_document_input = record.main_input_at != 0 && g_get_monotonic_time() - record.main_input_at <=
                                                                 gint64(main_load_input_window_ms) * 1000;
  auto state = record.app.lock();
  record.provisional_certain = state && record.on_navigation &&
                               record.on_navigation(WebView(AppHandle(state), record.label), request) ==
                                   NavigationDecision::allow;
}

// The view's address still shows the last document when a load starts; the
// main resource's request is the first to carry the load's own address.
void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                              gpointer user) noexcept {
  auto* record = static_cast<WindowRecord*>(user);
  if (!record->awaiting_load_start || resource != webkit_web_view_get_main_resource(view)) return;
  try {
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    note_load_start(*record, uri ? uri : "");
  } catch (...) {
    record->provisional_certain = false;
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer user) noexcept {
  auto* record = static_cast<WindowRecord*>(user);
  // Uncertain until its address is known; a redirect decided before then
  // does not pass.
  if (load == WEBKIT_LOAD_STARTED) {
    record->load_by_program = std::exchange(record->first_load, false);
    record->awaiting_load_start = true;
    record->provisional_certain = false;
  }
  // A new main document, as certain as its load: nothing it told is known yet.
  if (load == WEBKIT_LOAD_COMMITTED) {
    try {
      // A page restored from the back-forward cache loads no resource.
      const char* uri = webkit_web_view_get_uri(view);
      if (record->awaiting_load_start) note_load_start(*record, uri ? uri : "");
    } catch (...) {
      record->provisional_certain = false;
    }
    record->load_certain = record->provisional_certain;
    record->main_had_frame = true;
    record->main_input_at = 0;
    record->activated_urls.clear();
    ++record->main_document;
    withdraw_address_question(*record);
  }
  if (!record->on_page_load) return;
  if (load != WEBKIT_LOAD_STARTED && load != WEBKIT_LOAD_FINISHED) return;
  try {
    const char* uri = webkit_web_view_get_uri(view);
    PageLoadEvent event{load == WEBKIT_LOAD_STARTED ? PageLoadStage::started : PageLoadStage::finished,
                        uri ? uri : ""};
    record->on_page_load(webview_of(*record), event);
  } catch (...) {
  }
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer user) noexcept {
  auto* record = static_cast<WindowRecord*>(user);
  if (!record->on_document_title_changed) return;
  try {
    const char* title = webkit_web_view_get_title(view);
    record->on_document_title_changed(webview_of(*record), title ? title : "");
  } catch (...) {
  }
}

// --- window messages ------------------------------------------------------

int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void carry_out(WindowRecord& record, WindowMessage& message) {
  GtkWindow* w = record.window;
  std::visit(Overloaded{
                 [&](UnminimizeWindow&) { gtk_window_deiconify(w); },
                 [&](ShowWindow&) { gtk_widget_show(GTK_WIDGET(w)); },
                 [&](HideWindow&) { gtk_widget_hide(GTK_WIDGET(w)); },
                 // As if the user closed it: the listeners may refuse.
                 [&](CloseWindow&) { gtk_window_close(w); },
                 [&](DestroyWindow&) { gtk_widget_destroy(GTK_WIDGET(w)); },
                 [&](SetWindowTitle& m) { gtk_window_set_title(w, m.title.c_str()); },
                 [&](SetWindowSize& m) {
                   gtk_window_resize(w, std::max(1, static_cast<int>(std::lround(m.width))),
                                     std::max(1, static_cast<int>(std::lround(m.height))));
                 },
                 [&](SetWindowPosition& m) {
                   gtk_window_move(w, static_cast<int>(std::lround(m.x)), static_cast<int>(std::lround(m.y)));
                 },
                 [&](SetWindowPhysicalPosition& m) {
                   const double scale = scale_of(w);
                   gtk_window_move(w, static_cast<int>(std::floor(m.x / scale)),
                                   static_cast<int>(std::floor(m.y / scale)));
                 },
                 [&](SetWindowFocus&) { gtk_window_present(w); },
                 // The desktops GTK serves have no per-window badge.
                 [&](SetBadgeCount& m) { gtk::show_launcher_badge(app_of(record), m.count); },
                 [&](MainThreadTask&) {},
             },
             message);
}

void install_sink(const AppHandle& app) {
  set_window_message_sink(app, [](const AppHandle& handle, const std::string& label, WindowMessage& message) {
    if (WindowRecord* record = find_record(handle, label)) carry_out(*record, message);
  });
}

// --- building -------------------------------------------------------------

// Whether a rectangle (logical pixels) shows on some monitor.
bool on_some_monitor(GtkWindow* window, int x, int y, int w, int h) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (x < area.x + area.width && x + w > area.x && y < area.y + area.height && y + h > area.y) return true;
  }
  return false;
}

// Puts a remembered state back before the window is first shown; answers
// whether the window is to be shown.
bool restore_state(const AppHandle& app, WindowRecord& record) {
  auto remembered = remembered_window_state(app, record.label);
  if (!remembered) return true;
  auto settings = plugin_state<WindowStateSettings>(app, plugin_names::window_state);
  const WindowStateFlags flags = settings ? settings->flags : WindowStateFlags::all;
  const auto& g = *remembered;
  const int scale = scale_of(record.window);
  const int w = static_cast<int>(g.width / static_cast<uint32_t>(scale));
  const int h = static_cast<int>(g.height / static_cast<uint32_t>(scale));
  if (has_flag(flags, WindowStateFlags::size) && w > 0 && h > 0) gtk_window_resize(record.window, w, h);
  if (has_flag(flags, WindowStateFlags::position)) {
    const int x = g.x / scale, y = g.y / scale;
    int cw = 0, ch = 0;
    gtk_window_get_size(record.window, &cw, &ch);
    // A place no monitor shows any more keeps the builder's placement.
    if (on_some_monitor(record.window, x, y, cw, ch)) {
      gtk_window_set_position(record.window, GTK_WIN_POS_NONE);
      gtk_window_move(record.window, x, y);
      record.normal_x = x;
      record.normal_y = y;
    }
    record.prev_x = g.prev_x / scale;
    record.prev_y = g.prev_y / scale;
  }
  if (has_flag(flags, WindowStateFlags::decorations)) gtk_window_set_decorated(record.window, g.decorated);
  if (has_flag(flags, WindowStateFlags::maximized) && g.maximized) gtk_window_maximize(record.window);
  if (has_flag(flags, WindowStateFlags::fullscreen) && g.fullscreen) gtk_window_fullscreen(record.window);
  return !has_flag(flags, WindowStateFlags::visible) || g.visible;
}

}  // namespace

Registry::~Registry() {
  auto records = std::move(windows);
  for (auto& record : records) {
    g_signal_handlers_disconnect_by_data(record->webview, record.get());
    g_signal_handlers_disconnect_by_data(record->window, record.get());
    gtk_widget_destroy(GTK_WIDGET(record->window));
  }
}

Registry* existing_registry(const AppHandle& app) {
  if (!app.valid()) return nullptr;
  auto& slots = app.state()->backend_slots;
  auto it = slots.find(registry_slot);
  return it == slots.end() ? nullptr : static_cast<Registry*>(it->second.get());
}

Registry& registry(const AppHandle& app) {
  if (Registry* existing = existing_registry(app)) return *existing;
  auto made = std::make_shared<Registry>();
  Registry& reg = *made;
  app.state()->backend_slots.emplace(std::string(registry_slot), std::move(made));
  install_sink(app);
  return reg;
}

WindowRecord* find_record(const AppHandle& app, std::string_view label) {
  Registry* reg = existing_registry(app);
  if (!reg) return nullptr;
  for (auto& record : reg->windows) {
    if (record->label == label) return record.get();
  }
  return nullptr;
}

WindowRecord* find_record(const AppHandle& app, WebKitWebView* webview) {
  Registry* reg = existing_registry(app);
  if (!reg) return nullptr;
  for (auto& record : reg->windows) {
    if (record->webview == webview) return record.get();
  }
  return nullptr;
}

void add_webview_attacher(const AppHandle& app, WebViewAttacher attacher) {
  registry(app).attachers.push_back(std::move(attacher));
}

WebKitWebView* find_webkit_webview(const AppHandle& app, const std::string& label) {
  WindowRecord* record = find_record(app, label);
  return record ? record->webview : nullptr;
}

}  // namespace zelk::shell::gtk

namespace zelk::shell {

using gtk::WindowRecord;

Expected<Window> build_webview_window(WebviewWindowBuilder builder) {
  const AppHandle& app = builder.app;
  if (!app.valid()) return fail(std::string("no application"));
  if (!app.state()->on_main_thread()) return fail(std::string("windows are built on the main thread"));
  if (auto started = gtk::ensure_toolkit(app.identifier()); !started) return fail(std::move(started.error()));
  auto& reg = gtk::registry(app);
  if (gtk::find_record(app, builder.label)) return fail("a window labelled " + builder.label + " already exists");

  WebKitWebContext* context = gtk::app_web_context(app);
  gtk::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  WebKitWebView* opener = nullptr;
  if (builder.features && builder.features->opener) opener = static_cast<WebKitWebView*>(builder.features->opener.get());
  // A window made for a page's request shares the requesting view's process.
  GtkWidget* view_widget =
      opener ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager",
                                       content.get(), nullptr))
             : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content.get(), nullptr));
  if (!view_widget) return fail(std::string("the web view cannot be created"));
  auto* webview = WEBKIT_WEB_VIEW(view_widget);
  // Every window.open reaches the new-window handler, which decides; WebKit's
  // own blocker would drop those made without a click before it is asked.
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // Calls need it where WebKitGTK was built with WebRTC; Debian 12's was not.
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, builder.mock_capture_devices ? TRUE : FALSE);

  auto record = std::make_unique<WindowRecord>();
  record->app = app.state();
  record->label = builder.label;
  record->webview = webview;
  record->related_to = opener;
  record->zoom_hotkeys = builder.zoom_hotkeys;
  record->on_navigation = std::move(builder.on_navigation);
  record->on_new_window = std::move(builder.on_new_window);
  record->on_page_load = std::move(builder.on_page_load);
  record->on_document_title_changed = std::move(builder.on_document_title_changed);
  record->on_download = std::move(builder.on_download);
  record->on_media_request = std::move(builder.on_media_request);
  record->on_request_features_applied = std::move(builder.on_request_features_applied);

  // Page scripts: the shell's own pieces, the services', then the window's.
  for (const auto& attach : reg.attachers) {
    if (attach) attach(app, builder.label, webview, content.get());
  }
  auto add_script = [&](const std::string& source, bool main_frame_only) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  };
  for (const auto& plugin : app.plugins()) {
    for (const auto& source : plugin.page_scripts) add_script(source, true);
  }
  for (const auto& script : builder.scripts) add_script(script.source, script.main_frame_only);

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  record->window = window;
  // A group of its own: a modal dialog of this window (it joins the group of
  // the window it belongs to) then blocks this window alone, not every window
  // of the program as in GTK's default group. The window holds the group.
  gtk::GObjectPtr<GtkWindowGroup> group(gtk_window_group_new());
  gtk_window_group_add_window(group.get(), window);
  gtk_window_set_title(window, builder.title ? builder.title->c_str() : "");
  if (const auto& icon = app.context().default_window_icon; icon && !icon->rgba.empty()) {
    gtk::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr));
    // The icon data lives in the context for the life of the application.
    if (pixbuf) gtk_window_set_icon(window, pixbuf.get());
  }
  double width = 800, height = 600;
  if (builder.inner_size) std::tie(width, height) = *builder.inner_size;
  if (builder.features && builder.features->width) width = *builder.features->width;
  if (builder.features && builder.features->height) height = *builder.features->height;
  gtk_window_set_default_size(window, std::max(1, static_cast<int>(std::lround(width))),
                              std::max(1, static_cast<int>(std::lround(height))));
  if (builder.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(builder.min_inner_size->first));
    hints.min_height = static_cast<int>(std::lround(builder.min_inner_size->second));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (builder.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (builder.features && builder.features->x && builder.features->y) {
    gtk_window_move(window, static_cast<int>(std::lround(*builder.features->x)),
                    static_cast<int>(std::lround(*builder.features->y)));
  }
  if (builder.always_on_top) gtk_window_set_keep_above(window, TRUE);
  if (builder.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  WindowRecord* r = record.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk::on_delete), r);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk::on_destroy), r);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(gtk::on_focus_in), r);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(gtk::on_focus_out), r);
  g_signal_connect(window, "configure-event", G_CALLBACK(gtk::on_configure), r);
  g_signal_connect(window, "window-state-event", G_CALLBACK(gtk::on_window_state), r);
  g_signal_connect(window, "key-press-event", G_CALLBACK(gtk::on_key_press), r);
  g_signal_connect(webview, "scroll-event", G_CALLBACK(gtk::on_scroll), r);
  g_signal_connect(webview, "decide-policy", G_CALLBACK(gtk::on_decide_policy), r);
  g_signal_connect(webview, "create", G_CALLBACK(gtk::on_create), r);
  g_signal_connect(webview, "load-changed", G_CALLBACK(gtk::on_load_changed), r);
  g_signal_connect(webview, "close", G_CALLBACK(gtk::on_close), r);
  g_signal_connect(webview, "notify::title", G_CALLBACK(gtk::on_title), r);
  g_signal_connect(webview, "resource-load-started", G_CALLBACK(gtk::on_resource_load_started), r);
  g_signal_connect(webview, "permission-request", G_CALLBACK(gtk::on_permission_request), r);
  g_signal_connect(webview, "user-message-received", G_CALLBACK(gtk::on_page_message), r);
  if (opener) g_signal_connect(webview, "ready-to-show", G_CALLBACK(gtk::on_ready_to_show), r);
  reg.windows.push_back(std::move(record));

  const bool show = gtk::restore_state(app, *r);
  gtk_widget_show(view_widget);
  // A window made for a page's request shows once WebKit has handed over
  // the request's features (on_ready_to_show).
  if (show && !opener) gtk_widget_show(GTK_WIDGET(window));
  // A view made for a page's request gets its page from WebKit itself.
  if (!opener) webkit_web_view_load_uri(webview, builder.first_page.address().c_str());
  return Window(app, builder.label);
}

PageRequest page_request_of(const WebView& webview, RequestKind kind, std::string url) {
  if (const gtk::WindowRecord* record = gtk::find_record(webview.app_handle(), webview.label())) {
    return gtk::request_of(*record, kind, std::move(url));
  }
  PageRequest request;  // no window: nothing is certain
  request.kind = kind;
  request.url = std::move(url);
  return request;
}

void ask_user_then(const WebView& webview, std::string url, std::function<void()> open) {
  if (gtk::WindowRecord* record = gtk::find_record(webview.app_handle(), webview.label())) {
    gtk::ask_about_address(*record, std::move(url), [open = std::move(open)](gtk::WindowRecord&) { open(); });
  }
}

std::optional<Window> get_webview_window(const AppHandle& app, std::string_view label) {
  if (!app.valid()) return std::nullopt;
  if (!app.state()->on_main_thread()) {
    // The registry is the main thread's; other threads ask it and wait.
    auto found = query_main_thread(app, [app, key = std::string(label)]() { return get_webview_window(app, key); });
    return found ? *found : std::nullopt;
  }
  if (!gtk::find_record(app, label)) return std::nullopt;
  return Window(app, std::string(label));
}

std::vector<Window> list_webview_windows(const AppHandle& app) {
  if (!app.valid()) return {};
  if (!app.state()->on_main_thread()) {
    auto found = query_main_thread(app, [app]() { return list_webview_windows(app); });
    return found ? *found : std::vector<Window>{};
  }
  std::vector<Window> windows;
  if (gtk::Registry* reg = gtk::existing_registry(app)) {
    for (const auto& record : reg->windows) windows.emplace_back(app, record->label);
  }
  return windows;
}

Status<> eval_script(const WebView& webview, std::string script) {
  const AppHandle& app = webview.app_handle();
  if (!app.valid()) return fail(std::string("no application"));
  auto run = [app, label = webview.label(), script = std::move(script)]() -> Status<> {
    WebKitWebView* view = gtk::find_webkit_webview(app, label);
    if (!view) return fail("no window labelled " + label);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return Ok{};
  };
  if (app.state()->on_main_thread()) return run();
  return run_on_main_thread(app, [run = std::move(run)]() mutable { (void)run(); });
}

std::optional<WindowGeometry> window_geometry(const AppHandle& app, std::string_view label) {
  if (!app.valid()) return std::nullopt;
  if (!app.state()->on_main_thread()) {
    auto found = query_main_thread(app, [app, key = std::string(label)]() { return window_geometry(app, key); });
    return found ? *found : std::nullopt;
  }
  WindowRecord* record = gtk::find_record(app, label);
  if (!record) return std::nullopt;
  GtkWindow* w = record->window;
  const int scale = gtk::scale_of(w);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w, &x, &y);
  gtk_window_get_size(w, &width, &height);
  WindowGeometry g;
  g.width = static_cast<uint32_t>(std::max(0, width)) * static_cast<uint32_t>(scale);
  g.height = static_cast<uint32_t>(std::max(0, height)) * static_cast<uint32_t>(scale);
  g.x = x * scale;
  g.y = y * scale;
  g.prev_x = record->prev_x * scale;
  g.prev_y = record->prev_y * scale;
  g.maximized = gtk_window_is_maximized(w);
  g.visible = gtk_widget_get_visible(GTK_WIDGET(w));
  g.decorated = gtk_window_get_decorated(w);
  g.fullscreen = record->fullscreen;
  return g;
}

}  // namespace zelk::shell
