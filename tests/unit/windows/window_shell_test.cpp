// Windows through the real GTK shell and WebKitGTK: run under Xvfb with a
// session bus (scripts/test.sh) and private XDG folders.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json_string.h"
#include "lib/context.h"
#include "lib/launch_return.h"
#include "lib/site.h"
#include "lib/windows.h"
#include "platform/shell/gtk/registry.h"
#include "platform/shell/plugins.h"
#include "platform/shell/unreachable.h"
#include "platform/shell/webview.h"
#include "platform/shell/window_state.h"

namespace zelk::shell {
namespace {

using Body = std::function<void(const AppHandle& app)>;

// Spins the main loop until `done` holds or `seconds` pass; answers `done`.
// The limit only ends a hang: window tests run in parallel on busy machines.
bool spin_until(const std::function<bool()>& done, double seconds = 60) {
  // The deadline uses the steady clock, so changes to the wall clock neither shorten nor stretch
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // A blocking g_main_context_iteration sleeps until some source fires. This 10 ms timer, which
  // keeps returning G_SOURCE_CONTINUE, wakes the loop often enough for `done` and the deadline to
  // be checked even when the page is idle.
  guint ticker = g_timeout_add(10, [](gpointer) noexcept -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = false;
  while (!(ok = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  // The ticker is removed before returning so it does not keep waking the loop for later waits or
  // for the application's own loop.
  g_source_remove(ticker);
  return ok;
}

// The predicate never holds, so this always runs the loop for the full time. That lets late events
// arrive, so a test can check that nothing more happened.
void spin_for(double seconds) {
  spin_until([] { return false; }, seconds);
}

// The identifier names the config folder, which is why `state_file` below ends in
// "app.zelk.windowtest". The version text is dereferenced without a check, so it must stay
// parseable.
context::AppContext test_context() {
  context::AppContext context;
  context.config.identifier = "app.zelk.windowtest";
  context.assets = prepare_asset_table();
  context.package.version = *semver::parse_version("0.1.3");
  return context;
}

// Builds an application, runs `body` as its setup step and ends the loop.
void run_app_with(const Body& body, AppBuilder builder = new_app_builder()) {
  // The hook holds `body` by reference, which works because run_event_loop below runs the whole
  // setup inside this call. After the body returns, exit_app ends the loop; its result is ignored.
  builder = std::move(builder).set_setup_hook([&body](const AppHandle& app) -> Status<> {
    body(app);
    (void)exit_app(app, 0);
    return Ok{};
  });
  // If the build fails, the ASSERT returns from this helper and the body never runs.
  auto app = build_app(std::move(builder), test_context());
  ASSERT_TRUE(app) << app.error();
  // This blocks until the exit requested in the setup hook; run events are ignored.
  run_event_loop(*app, [](const AppHandle&, RunEvent) {});
}

// Records each title a window's page sets.
struct Titles {
  // Titles are kept in arrival order with repeats, which is what lets a test count how many times
  // "bounce" was set.
  std::vector<std::string> seen;
  DocumentTitleHandler handler() {
    // The handler captures `this`, so each Titles object is declared outside run_app_with and
    // lives longer than the window that reports to it.
    return [this](const WebView&, const std::string& title) { seen.push_back(title); };
  }
  // Looks through every title seen, not only the latest, so a title that was later replaced still
  // counts.
  bool has(const std::string& title) const {
    for (const auto& t : seen) {
      if (t == title) return true;
    }
    return false;
  }
  // Before any title arrives this answers an empty string, so predicates such as find('|') or
  // starts_with stay false instead of failing.
  std::string last() const { return seen.empty() ? "" : seen.back(); }
};

// Every reserved character is percent-escaped, for example "<" becomes "%3C", so the HTML cannot
// end the URL early. The returned string is exactly the URL that navigation handlers later
// receive, which is why a test can compare against it.
std::string data_page(const std::string& html) {
  char* escaped = g_uri_escape_string(html.c_str(), nullptr, TRUE);
  std::string url = "data:text/html," + std::string(escaped);
  g_free(escaped);
  return url;
}

// This answers nullptr for a label with no record, and callers pass it straight to GTK.
GtkWindow* gtk_window_of(const AppHandle& app, const std::string& label) {
  auto* record = gtk::find_record(app, label);
  return record ? record->window : nullptr;
}

// A file that is missing or unreadable gives an empty string rather than an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own HOME and XDG folders, so window-state files and WebKit data never pass
// between tests that run in parallel.
class WindowShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, which is why the buffer is passed through data(). Only
    // the cache folder is created here; tests that need the config folder create it themselves.
    std::string pattern = ::testing::TempDir() + "zelk-window-XXXXXX";
    home_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    ::mkdir((home_ + "/cache").c_str(), 0700);
  }
  // The path is wrapped in single quotes for the shell, so the whole temporary tree is removed.
  void TearDown() override { std::system(("rm -rf '" + home_ + "'").c_str()); }
  // This is the config home, then the identifier from test_context, then the state file name.
  std::string state_file() const { return home_ + "/config/app.zelk.windowtest/.window-state.json"; }
  std::string home_;
};

// The expected "ABCD|D" shows the order: the attacher's A, the plugin's B, then the builder's C
// and D all run before the page's first script. Only D reaches the iframe, so a `true`
// initialization script stays in the top frame.
TEST_F(WindowShell, PageScriptsRunFirstInTheirOrderAndOnlyWhereAsked) {
  // The plugin takes effect only through add_plugin on the app builder passed at the end of this
  // test.
  Plugin service;
  service.name = "test-service";
  service.page_scripts = {"window.order=(window.order||'')+'B';"};
  Titles titles;
  run_app_with(
      [&](const AppHandle& app) {
        // The attacher receives each webview's content manager, so script A is added to every
        // window built after this call.
        gtk::add_webview_attacher(app, [](const AppHandle&, const std::string&, WebKitWebView*,
                                          WebKitUserContentManager* content) {
          auto* script = webkit_user_script_new("window.order=(window.order||'')+'A';",
                                                WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
          webkit_user_content_manager_add_script(content, script);
          // The content manager keeps its own reference, so the local one is dropped right after
          // adding.
          webkit_user_script_unref(script);
        });
        // The page's own first script sees what ran before it; the frame
        // reports what ran in it.
        auto page = data_page(
            "<script>var first=window.order;</script>"
            "<iframe srcdoc=\"<script>parent.sub=window.order||'none'</script>\"></iframe>"
            "<script>window.onload=function(){document.title=first+'|'+sub}</script>");
        auto b = new_webview_window_builder(app, "scripts", FirstPage::external(page));
        b = builder_initialization_script(std::move(b), "window.order=(window.order||'')+'C';", true);
        b = builder_initialization_script(std::move(b), "window.order=(window.order||'')+'D';", false);
        b = builder_on_document_title_changed(std::move(b), titles.handler());
        ASSERT_TRUE(build_webview_window(std::move(b)));
        // The page's title is set only in onload with a '|', so waiting for that character waits
        // for the whole document, iframe included.
        EXPECT_TRUE(spin_until([&] { return titles.last().find('|') != std::string::npos; })) << titles.last();
        EXPECT_EQ(titles.last(), "ABCD|D");
      },
      new_app_builder().add_plugin(service));
}

// The launch page is loaded through the built-in asset scheme. On load it fetches three paths and
// writes each response's status and content type, then isSecureContext and its own address, into
// the title.
TEST_F(WindowShell, TheAssetSchemeServesTheBuiltInFilesWithTheirTypes) {
  Titles titles;
  run_app_with([&](const AppHandle& app) {
    auto b = new_webview_window_builder(app, "assets", FirstPage::asset("index.html"));
    // A probe that fails at once keeps the launch page where it is.
    b = builder_initialization_script(std::move(b), "window.__ZELK_START__='http://127.0.0.1:9/x';", true);
    // Per the expected title, an unknown path like "/no/such/page" is still answered 200 with
    // text/html. The scheme also counts as a secure context.
    b = builder_initialization_script(std::move(b), R"(
      addEventListener('load', function () {
        Promise.all(['icon.png', '/no/such/page', 'index.html'].map(function (p) { return fetch(p); }))
          .then(function (rs) {
            document.title = rs.map(function (r) { return r.status + ' ' + r.headers.get('content-type'); })
              .join(',') + ',' + isSecureContext + ',' + location.href;
          }, function (e) { document.title = 'failed ' + e; });
      });)",
                                      true);
    b = builder_on_document_title_changed(std::move(b), titles.handler());
    ASSERT_TRUE(build_webview_window(std::move(b)));
    // The script writes the title only once, joined with commas, so a comma means all three
    // fetches have settled.
    EXPECT_TRUE(spin_until([&] { return titles.last().find(',') != std::string::npos; }));
    EXPECT_EQ(titles.last(), "200 image/png,200 text/html,200 text/html,true,zelk-app://localhost/index.html");
  });
}

TEST_F(WindowShell, NavigationsAskTheHandlerAndARefusalStaysOnThePage) {
  Titles titles;
  std::vector<std::string> asked;
  run_app_with([&](const AppHandle& app) {
    auto page = data_page(
        "<script>window.onload=function(){location.href='https://refused.invalid/';"
        "setTimeout(function(){document.title='still here'},300)}</script>");
    auto b = new_webview_window_builder(app, "nav", FirstPage::external(page));
    // The handler is called both at the start of each main-frame load and for each navigation.
    // Only the navigations are recorded: the first data page and the script's jump.
    b = builder_on_navigation(std::move(b), [&](const WebView& view, const PageRequest& request) {
      EXPECT_EQ(view.label(), "nav");
      // A load's start asks only whether it is certain.
      if (request.kind == RequestKind::main_frame_load) return NavigationDecision::allow;
      const std::string& url = request.url;
      asked.push_back(url);
      // Only data: URLs may load. Refusing the jump leaves the current page alive, so its timer
      // can still set "still here".
      return url.starts_with("data:") ? NavigationDecision::allow : NavigationDecision::refuse;
    });
    b = builder_on_document_title_changed(std::move(b), titles.handler());
    ASSERT_TRUE(build_webview_window(std::move(b)));
    EXPECT_TRUE(spin_until([&] { return titles.has("still here"); }));
    // Exactly two entries means the main_frame_load calls were not recorded and no other
    // navigation was asked about.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], page);
    EXPECT_EQ(asked[1], "https://refused.invalid/");
  });
}

TEST_F(WindowShell, LoadsThatNeverReachTheirServerGoToTheHandler) {
  // Each case names a target, whether the navigation handler refuses it, and whether the
  // unreachable-page handler should hear of it.
  const struct {
    std::string name;
    std::string page;
    bool refused_by_policy;
    bool reported;
  } cases[] = {
      // Nothing listens on the port inside the test's own network.
      {"refused", "http://127.0.0.1:47690/refused", false, true},
      {"unresolved", "http://unreachable.invalid/x", false, true},
      // A navigation the policy refuses ends its load too, but reached nothing.
      {"policy", "http://127.0.0.1:47690/policy", true, false},
  };
  // Each case builds a fresh application with its own Titles and report list, so one case cannot
  // affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Titles titles;
    std::vector<std::string> reported;
    run_app_with([&](const AppHandle& app) {
      // The handler receives the failed address. Loading a replacement page and answering true
      // keeps the engine's error page from showing.
      on_unreachable_page(app, [&](const WebView& view, const std::string& url) {
        reported.push_back(url);
        // Answering true keeps the engine's error page away.
        return load_page(view, FirstPage::external(data_page("<title>instead</title>"))).has_value();
      });
      // to_json_string turns the address into a quoted JavaScript string. The 3-second "waited"
      // title ends the wait in the case where no replacement page ever loads.
      auto start = data_page("<script>location.href=" + to_json_string(c.page) +
                             ";setTimeout(function(){document.title='waited'},3000)</script>");
      auto b = new_webview_window_builder(app, "far", FirstPage::external(start));
      b = builder_on_navigation(std::move(b), [&](const WebView&, const PageRequest& request) {
        // Only the target itself is refused, and only in the policy case; the starting data page
        // is always allowed.
        return c.refused_by_policy && request.url == c.page ? NavigationDecision::refuse : NavigationDecision::allow;
      });
      b = builder_on_document_title_changed(std::move(b), titles.handler());
      ASSERT_TRUE(build_webview_window(std::move(b)));
      // Either title ends the wait: "instead" from a replacement page, or "waited" from the start
      // page's timer.
      EXPECT_TRUE(spin_until([&] { return titles.has("instead") || titles.has("waited"); }));
    });
    // A reported case must name the target exactly once; the policy case must report nothing.
    EXPECT_EQ(reported, c.reported ? std::vector<std::string>{c.page} : std::vector<std::string>{});
    EXPECT_EQ(titles.has("instead"), c.reported);
  }
}

TEST_F(WindowShell, AnAddressThatFailsAgainSoonAfterItWasHandedBackWaitsAndGoesWithItsWindow) {
  const std::string page = "http://127.0.0.1:47690/again";
  // The bounce page sets its title and then jumps to an address nobody answers. The handler loads
  // it again, so without a wait this would repeat forever.
  const std::string bounce = data_page("<script>document.title='bounce';location.href=" + to_json_string(page) +
                                       "</script>");
  std::vector<std::string> reported;
  Titles titles;
  run_app_with([&](const AppHandle& app) {
    on_unreachable_page(app, [&](const WebView& view, const std::string& url) {
      reported.push_back(url);
      return load_page(view, FirstPage::external(bounce)).has_value();
    });
    auto b = new_webview_window_builder(app, "far", FirstPage::external(bounce));
    b = builder_on_document_title_changed(std::move(b), titles.handler());
    ASSERT_TRUE(build_webview_window(std::move(b)));
    // The first failure is handed back at once; the second, right after, waits.
    ASSERT_TRUE(spin_until([&] { return std::count(titles.seen.begin(), titles.seen.end(), "bounce") >= 2; }));
    // Two seconds after the second failure there is still only one report, which shows that the
    // repeat is held back.
    spin_for(2);
    EXPECT_EQ(reported, std::vector<std::string>{page});
    // The window is destroyed while the second failure is still waiting.
    ASSERT_TRUE(send_window_message(Window(app, "far"), DestroyWindow{}));
    // Destruction finishes in the loop, so the window's absence is waited for rather than checked
    // at once.
    ASSERT_TRUE(spin_until([&] { return !get_webview_window(app, "far"); }));
    // Past the wait: nothing is handed back for a window that is gone.
    spin_for(16);
    EXPECT_EQ(reported, std::vector<std::string>{page});
  });
}

// A start address in the launch page's query is taken only when it is on the site. Any other
// query, a different origin, a script URL or text that is not a URL leaves the default start.
TEST_F(WindowShell, TheLaunchPageTakesAnotherStartOnlyOnTheSite) {
  const std::string site = site_origin().origin().serialize();
  const std::string start = start_url().href();
  const struct {
    std::string query;
    std::string start;
  } cases[] = {
      {"", start},
      {"?start=" + site + "/settings%3Fa%3D1", site + "/settings?a=1"},
      // Anything that reaches the launch page's query is taken only on the site.
      {"?start=https%3A%2F%2Fexample.com%2Fsettings", start},
      {"?start=javascript%3Aalert(1)", start},
      {"?start=not%20a%20url", start},
      {"?other=" + site + "/settings", start},
  };
  // Each case runs in its own application, so every launch page starts fresh.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Titles titles;
    run_app_with([&](const AppHandle& app) {
      auto b = new_webview_window_builder(app, "launch", FirstPage::asset("index.html" + c.query));
      // The default start is set first, and the launch-target script then replaces it from the
      // query only when it qualifies.
      b = builder_initialization_script(std::move(b), start_url_script(), true);
      b = builder_initialization_script(std::move(b), launch_target_script(site_origin()), true);
      // The launch page sets its own title first; this one follows it.
      b = builder_initialization_script(
          std::move(b), "setTimeout(function(){document.title='start '+window.__ZELK_START__},0)", true);
      b = builder_on_document_title_changed(std::move(b), titles.handler());
      ASSERT_TRUE(build_webview_window(std::move(b)));
      EXPECT_TRUE(spin_until([&] { return titles.last().starts_with("start "); }));
    });
    // The check comes after the loop ends, on the last title that was recorded.
    EXPECT_EQ(titles.last(), "start " + c.start);
  }
}

TEST_F(WindowShell, NewWindowRequestsAreDeniedWithoutAHandlerAndHandedOverWithOne) {
  Titles titles;
  std::vector<std::string> requested;
  // window.open returns null when the request is denied, so the title shows whether a window was
  // handed to the page.
  const auto page = data_page(
      "<script>window.onload=function(){var w=window.open('about:blank#x');"
      "document.title=(w?'opened':'none')}</script>");
  run_app_with([&](const AppHandle& app) {
    // This window has no new-window handler.
    auto denied = new_webview_window_builder(app, "plain", FirstPage::external(page));
    denied = builder_on_document_title_changed(std::move(denied), titles.handler());
    ASSERT_TRUE(build_webview_window(std::move(denied)));
    EXPECT_TRUE(spin_until([&] { return titles.has("none"); }));
    // With no handler the request is denied and no second window appears.
    EXPECT_EQ(list_webview_windows(app).size(), 1u);

    auto opener = new_webview_window_builder(app, "opener", FirstPage::external(page));
    opener = builder_on_document_title_changed(std::move(opener), titles.handler());
    // The handler builds the popup itself and copies the requested window features. Handing the
    // built window back gives window.open a real window; if the build fails, the request is
    // denied.
    opener = builder_on_new_window(std::move(opener), [&](const WebView&, NewWindowRequest& request) {
      requested.push_back(request.page.url);
      auto b = new_webview_window_builder(app, "popup-0", FirstPage::external("about:blank"));
      b = builder_window_features(std::move(b), request.features);
      auto built = build_webview_window(std::move(b));
      if (!built) return NewWindowResponse(NewWindowDeny{});
      return NewWindowResponse(NewWindowCreate{*built});
    });
    ASSERT_TRUE(build_webview_window(std::move(opener)));
    EXPECT_TRUE(spin_until([&] { return titles.has("opened"); }));
    // The request carries the address the page asked for, fragment included.
    EXPECT_EQ(requested, std::vector<std::string>{"about:blank#x"});
    EXPECT_TRUE(get_webview_window(app, "popup-0"));
    auto* popup = gtk::find_webkit_webview(app, "popup-0");
    ASSERT_NE(popup, nullptr);
    // The popup was built on about:blank, but once handed over it ends up at the requested
    // address.
    EXPECT_TRUE(spin_until([&] {
      const char* uri = webkit_web_view_get_uri(popup);
      return uri && std::string(uri) == "about:blank#x";
    }));
  });
}

TEST_F(WindowShell, CloseRequestsReachTheListenersWhichMayRefuseThem) {
  std::vector<std::string> events;
  // One listener serves every window. Only "keep" vetoes its close request; destruction events are
  // recorded for all windows.
  auto listener = [&](const Window& window, WindowEvent& event) {
    if (event.kind() == WindowEventKind::close_requested) {
      events.push_back("close " + window.label());
      if (window.label() == "keep") event.prevent_close();
    }
    if (event.kind() == WindowEventKind::destroyed) events.push_back("destroyed " + window.label());
  };
  run_app_with(
      [&](const AppHandle& app) {
        for (const char* label : {"keep", "go"}) {
          ASSERT_TRUE(build_webview_window(new_webview_window_builder(app, label, FirstPage::external("about:blank"))));
        }
        // A second window with a label already in use is refused.
        EXPECT_FALSE(build_webview_window(new_webview_window_builder(app, "go", FirstPage::external("about:blank"))));
        ASSERT_TRUE(send_window_message(Window(app, "keep"), CloseWindow{}));
        ASSERT_TRUE(send_window_message(Window(app, "go"), CloseWindow{}));
        EXPECT_TRUE(spin_until([&] { return !get_webview_window(app, "go"); }));
        EXPECT_TRUE(get_webview_window(app, "keep"));
        // "keep" was asked to close but stayed, so it has no destroyed entry, while "go" was both
        // asked and destroyed, in that order.
        EXPECT_EQ(events, (std::vector<std::string>{"close keep", "close go", "destroyed go"}));

        events.clear();
        // DestroyWindow skips the close request, so the veto never runs and only the destruction
        // is reported.
        ASSERT_TRUE(send_window_message(Window(app, "keep"), DestroyWindow{}));
        EXPECT_TRUE(spin_until([&] { return !get_webview_window(app, "keep"); }));
        EXPECT_EQ(events, std::vector<std::string>{"destroyed keep"});
        EXPECT_TRUE(list_webview_windows(app).empty());
        // Messages and scripts for a window that is gone are dropped or refused.
        EXPECT_TRUE(send_window_message(Window(app, "keep"), ShowWindow{}));
        // A script has nowhere to run once its window is gone, so evaluation fails here even
        // though the ShowWindow message above was accepted.
        EXPECT_FALSE(eval_script(WebView(app, "keep"), "1"));
      },
      new_app_builder().add_window_listener(listener));
}

TEST_F(WindowShell, WindowMessagesChangeTheWindow) {
  run_app_with([&](const AppHandle& app) {
    auto b = new_webview_window_builder(app, "w", FirstPage::external("about:blank"));
    b = builder_inner_size(std::move(b), 640, 480);
    b = builder_title(std::move(b), "first");
    ASSERT_TRUE(build_webview_window(std::move(b)));
    Window w(app, "w");
    GtkWindow* gw = gtk_window_of(app, "w");
    EXPECT_STREQ(gtk_window_get_title(gw), "first");
    // Geometry is reported in device pixels, so logical sizes are multiplied by the scale. For
    // example, at scale 2 a width of 700 reads as 1400.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gw));

    ASSERT_TRUE(send_window_message(w, SetWindowTitle{"second"}));
    EXPECT_STREQ(gtk_window_get_title(gw), "second");
    ASSERT_TRUE(send_window_message(w, SetWindowSize{700, 500}));
    ASSERT_TRUE(send_window_message(w, SetWindowPosition{40, 50}));
    // Size and position are applied by the window system after the message, so the check waits for
    // them.
    EXPECT_TRUE(spin_until([&] {
      auto g = window_geometry(app, "w");
      return g && g->width == 700u * scale && g->height == 500u * scale && g->x == 40 * scale && g->y == 50 * scale;
    }));
    ASSERT_TRUE(send_window_message(w, HideWindow{}));
    // Visibility, unlike size, is read back at once without spinning the loop.
    EXPECT_FALSE(window_geometry(app, "w")->visible);
    ASSERT_TRUE(send_window_message(w, ShowWindow{}));
    EXPECT_TRUE(window_geometry(app, "w")->visible);
    // The badge count message is accepted on this shell.
    EXPECT_TRUE(send_window_message(w, SetBadgeCount{3}));
  });
}

// The synthetic key press is sent straight to the widget, not through the display server, so
// window focus plays no part.
void send_key(GtkWindow* window, guint keyval, GdkModifierType state) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free releases the event's window, so a reference is taken for it here.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->key.keyval = keyval;
  event->key.state = state;
  event->key.time = GDK_CURRENT_TIME;
  gtk_widget_event(GTK_WIDGET(window), event);
  gdk_event_free(event);
}

void send_scroll(WebKitWebView* view, GdkScrollDirection direction, GdkModifierType state) {
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  // This takes a reference for the same reason as in send_key; the scroll goes to the webview, not
  // the top-level window.
  event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
  event->scroll.direction = direction;
  event->scroll.state = state;
  gtk_widget_event(GTK_WIDGET(view), event);
  gdk_event_free(event);
}

TEST_F(WindowShell, ZoomShortcutsChangeThePageZoomOnlyWhereSwitchedOn) {
  run_app_with([&](const AppHandle& app) {
    for (auto [label, on] : {std::pair{"zoom", true}, std::pair{"fixed", false}}) {
      auto b = new_webview_window_builder(app, label, FirstPage::external("about:blank"));
      ASSERT_TRUE(build_webview_window(builder_zoom_hotkeys_enabled(std::move(b), on)));
    }
    // The short spin lets the new windows settle before events are sent to them.
    spin_for(0.3);
    for (const char* label : {"zoom", "fixed"}) {
      SCOPED_TRACE(label);
      const bool on = std::string(label) == "zoom";
      GtkWindow* window = gtk_window_of(app, label);
      WebKitWebView* view = gtk::find_webkit_webview(app, label);
      // Ctrl with plus and then with equal each steps up one level: 1.0 goes to 1.1, then to 1.25.
      send_key(window, GDK_KEY_plus, GDK_CONTROL_MASK);
      send_key(window, GDK_KEY_equal, GDK_CONTROL_MASK);
      EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), on ? 1.25 : 1.0);
      // Ctrl with minus steps back from 1.25 to 1.1.
      send_key(window, GDK_KEY_minus, GDK_CONTROL_MASK);
      EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), on ? 1.1 : 1.0);
      // Ctrl with 0 resets to 1.0 in both windows; in "fixed" the zoom never left 1.0.
      send_key(window, GDK_KEY_0, GDK_CONTROL_MASK);
      EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 1.0);
      send_key(window, GDK_KEY_plus, GdkModifierType(0));  // no Ctrl: the page's key
      EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 1.0);
      // Ctrl with a downward scroll zooms out one level, from 1.0 to 0.9; the upward scroll then
      // returns to 1.0.
      send_scroll(view, GDK_SCROLL_DOWN, GDK_CONTROL_MASK);
      EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), on ? 0.9 : 1.0);
      send_scroll(view, GDK_SCROLL_UP, GDK_CONTROL_MASK);
      EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 1.0);
    }
  });
}

TEST_F(WindowShell, TheWindowStateServiceRestoresAndRemembersOnlyFilteredWindows) {
  ::mkdir((home_ + "/config").c_str(), 0700);
  ::mkdir((home_ + "/config/app.zelk.windowtest").c_str(), 0700);
  // This geometry is written before the application starts, so the plugin must restore it over the
  // builder's own size and centering.
  WindowGeometry remembered{};
  remembered.width = 900;
  remembered.height = 650;
  remembered.x = 123;
  remembered.y = 77;
  remembered.visible = true;
  remembered.decorated = true;
  ASSERT_TRUE(write_file_atomically(state_file(), serialize_window_states({{"main", remembered}})));
  // The filter admits only "main", so "other" is neither restored nor saved.
  auto builder = new_app_builder().add_plugin(
      window_state_plugin(WindowStateFlags::all, [](std::string_view label) { return label == "main"; }));
  int scale = 1;
  run_app_with(
      [&](const AppHandle& app) {
        for (const char* label : {"main", "other"}) {
          auto b = new_webview_window_builder(app, label, FirstPage::external("about:blank"));
          // Both windows ask for 1280 by 840, centered. Only "main" should end up with the
          // remembered values instead.
          b = builder_inner_size(std::move(b), 1280, 840);
          ASSERT_TRUE(build_webview_window(builder_center(std::move(b))));
        }
        scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window_of(app, "main")));
        EXPECT_TRUE(spin_until([&] {
          auto g = window_geometry(app, "main");
          // The restored values are compared unscaled, unlike the builder's size on the next line,
          // which is multiplied by the scale.
          return g && g->width == 900u && g->height == 650u && g->x == 123 && g->y == 77;
        })) << read_file(state_file());
        EXPECT_EQ(window_geometry(app, "other")->width, 1280u * scale);
        // Where the window is at the end is what the next start gets.
        ASSERT_TRUE(send_window_message(Window(app, "main"), SetWindowPosition{200, 150}));
        // The move is waited for so that the state saved at exit includes it.
        EXPECT_TRUE(spin_until([&] { return window_geometry(app, "main")->x == 200 * scale; }));
      },
      std::move(builder));
  // The file is read after the loop has ended. It holds only "main", with the new position and the
  // remembered width still in place.
  auto saved = parse_window_states(read_file(state_file()));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  const auto& main = saved->at("main");
  EXPECT_EQ(main.x, 200 * scale);
  EXPECT_EQ(main.y, 150 * scale);
  EXPECT_EQ(main.width, 900u);
  EXPECT_TRUE(main.visible);
}

TEST_F(WindowShell, ADamagedStateFileIsIgnoredAndReplacedAtTheEnd) {
  ::mkdir((home_ + "/config").c_str(), 0700);
  ::mkdir((home_ + "/config/app.zelk.windowtest").c_str(), 0700);
  { std::ofstream(state_file()) << "{\"main\": {\"width\": 9"; }
  auto builder = new_app_builder().add_plugin(
      window_state_plugin(WindowStateFlags::all, [](std::string_view label) { return label == "main"; }));
  run_app_with(
      [&](const AppHandle& app) {
        auto b = new_webview_window_builder(app, "main", FirstPage::external("about:blank"));
        ASSERT_TRUE(build_webview_window(builder_inner_size(std::move(b), 800, 600)));
        spin_for(0.2);
      },
      std::move(builder));
  // At the end the damaged text has been replaced by a valid file that records "main".
  auto saved = parse_window_states(read_file(state_file()));
  ASSERT_TRUE(saved) << read_file(state_file());
  EXPECT_EQ(saved->count("main"), 1u);
}

TEST_F(WindowShell, DownloadsAskTheHandlerWhereToGoAndReportTheirEnd) {
  std::vector<std::string> seen;
  const std::string target = home_ + "/saved.txt";
  run_app_with([&](const AppHandle& app) {
    auto b = new_webview_window_builder(app, "dl", FirstPage::external("about:blank"));
    // The handler receives a variant. The requested event lets it choose where the file goes; the
    // finished event reports the URL, the path if any, and whether it succeeded.
    b = builder_on_download(std::move(b), [&](const WebView& view, DownloadEvent& event) {
      if (auto* requested = std::get_if<DownloadRequested>(&event)) {
        seen.push_back("requested " + view.label() + " " + requested->url);
        requested->destination = target;
      } else if (auto* finished = std::get_if<DownloadFinished>(&event)) {
        seen.push_back("finished " + finished->url + " " + finished->path.value_or("-") + " " +
                       (finished->success ? "ok" : "failed"));
      }
      return true;
    });
    ASSERT_TRUE(build_webview_window(std::move(b)));
    // The download is started directly through WebKit, with no page involved.
    webkit_web_view_download_uri(gtk::find_webkit_webview(app, "dl"), "data:text/plain,hello");
    // The wait ends once both the requested and finished events have arrived.
    EXPECT_TRUE(spin_until([&] { return seen.size() >= 2; }));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"requested dl data:text/plain,hello",
                                            "finished data:text/plain,hello " + target + " ok"}));
  // The file holds the data URL's body, which shows that the chosen destination was used.
  EXPECT_EQ(read_file(target), "hello");
}

// The program's own windows on the real shell.

TEST_F(WindowShell, TheMainWindowIsBuiltOnceHidesOnCloseAndComesBackForScripts) {
  std::vector<std::string> titles;
  run_app_with(
      [&](const AppHandle& app) {
        auto first = zelk::get_or_create_main_window(app);
        ASSERT_TRUE(first) << first.error();
        // The second call returns the existing window rather than building another, so only one
        // window is listed.
        auto again = zelk::get_or_create_main_window(app);
        ASSERT_TRUE(again);
        EXPECT_EQ(list_webview_windows(app).size(), 1u);
        GtkWindow* gw = gtk_window_of(app, "main");
        EXPECT_STREQ(gtk_window_get_title(gw), "ZELK");
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
        // The main window is 1280 by 840 logical pixels, reported in device pixels.
        EXPECT_EQ(window_geometry(app, "main")->width, 1280u * scale);
        EXPECT_EQ(window_geometry(app, "main")->height, 840u * scale);
        WebKitWebView* view = gtk::find_webkit_webview(app, "main");
        // The wait ends only when the built-in index page has finished loading, so later scripts
        // run in a loaded page.
        EXPECT_TRUE(spin_until([&] {
          const char* uri = webkit_web_view_get_uri(view);
          return uri && std::string(uri) == "zelk-app://localhost/index.html" && !webkit_web_view_is_loading(view);
        }));

        // A close only hides it.
        ASSERT_TRUE(send_window_message(*first, CloseWindow{}));
        // Close is handled in the loop, and it must only hide the window, which the next line
        // confirms still exists.
        EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(gw)); }));
        EXPECT_TRUE(get_webview_window(app, "main"));

        // A script from another thread shows the window and runs in its page;
        // the page's title becomes the window's, a blank one gives "ZELK".
        std::thread([app] { zelk::eval_in_main(app, "document.title='from a thread'"); }).join();
        // The thread has already joined, so the script is queued for the main loop, and the check
        // waits for it to run there.
        EXPECT_TRUE(spin_until([&] { return std::string(gtk_window_get_title(gw)) == "from a thread"; }));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(gw)));
        // The ideographic space counts as blank, so the window title falls back to "ZELK".
        zelk::eval_in_main(app, "document.title='\\u3000'");
        EXPECT_TRUE(spin_until([&] { return std::string(gtk_window_get_title(gw)) == "ZELK"; }));

        // The end of a floating call window is told to the main page.
        zelk::eval_in_main(app, "window.__zelkPipGone=function(){document.title='pip gone'}");
        // This is built as one of the program's own windows, so closing it is reported to the main
        // page.
        auto pip = zelk::build_app_window(app, "pip-0", FirstPage::external("about:blank"));
        ASSERT_TRUE(build_webview_window(std::move(pip)));
        ASSERT_TRUE(send_window_message(Window(app, "pip-0"), HideWindow{}));
        // Both windows are hidden first, so the final check can show that the notice did not bring
        // the main window back.
        ASSERT_TRUE(send_window_message(Window(app, "main"), HideWindow{}));
        ASSERT_TRUE(send_window_message(Window(app, "pip-0"), CloseWindow{}));
        EXPECT_TRUE(spin_until([&] { return std::string(gtk_window_get_title(gw)) == "pip gone"; }));
        EXPECT_FALSE(get_webview_window(app, "pip-0"));
        // Not shown for that.
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gw)));
      },
      new_app_builder().add_window_listener(&zelk::on_window_event));
}

}  // namespace
}  // namespace zelk::shell
