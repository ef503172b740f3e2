// The page-call channel on a real WebKitWebView: who gets through to the
// program, and how answers settle the page's promise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ipc/invoke.h"
#include "platform/shell/app.h"
#include "platform/shell/call_channel.h"
#include "platform/shell/gtk/call_channel.h"
#include "platform/shell/gtk/toolkit.h"
#include "../../support/webview_harness.h"

namespace zelk::shell {
namespace {

using nlohmann::json;

constexpr const char* site = "https://zelk.app/";

struct Seen {
  std::string command;
  json args;
  std::string window_label;
};

class Channel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk::ensure_toolkit());
    test::load_call_function();
  }

  void SetUp() override {
    make_app("https://zelk.app");
    webview_ = add_view(nullptr, "main");
  }

  void make_app(const std::string& site_origin) {
    app_ = test::make_test_app(site_origin, [this](ipc::InvokeCall& call) {
      seen_.push_back({call.command, std::get<json>(call.payload), call.window_label});
      if (answer_) answer_(call);
    });
  }

  // A web view in a window of its own with the call channel under `label`;
  // with `opener`, the view WebKit asks for when that view's page opens a window.
  WebKitWebView* add_view(WebKitWebView* opener, const std::string& label) {
    auto* view = WEBKIT_WEB_VIEW(opener ? webkit_web_view_new_with_related_view(opener) : webkit_web_view_new());
    gtk::attach_call_channel(app_, label, view, "zelk-test");
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    windows_.push_back(window);
    return view;
  }

  void close_views() {
    for (auto* window : windows_) gtk_widget_destroy(window);
    windows_.clear();
  }

  void TearDown() override {
    close_views();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  void load(const char* html, const char* base) { test::load_html(webview_, html, base); }
  void load_into(WebKitWebView* view, const char* html, const char* base) { test::load_html(view, html, base); }

  static void spin(const std::function<bool()>& done) { test::spin(done); }

  // Runs an async function body in the page; "ok:" + JSON of its value, or
  // "err:" + the type and text of what it threw.
  std::string page(const std::string& body, WebKitWebView* view = nullptr) {
    const std::string wrapped = "try { return 'ok:' + JSON.stringify(await (async () => {" + body +
                                "})()); } catch (e) { return 'err:' + typeof e + ':' + String(e); }";
    auto result = test::run_in_page(view ? view : webview_, wrapped);
    return result.ran ? result.text : "script failed: " + result.text;
  }

  AppHandle app_;
  std::vector<GtkWidget*> windows_;
  WebKitWebView* webview_ = nullptr;
  std::vector<Seen> seen_;
  std::function<void(ipc::InvokeCall&)> answer_;
};

TEST_F(Channel, KeyedCallsReachTheProgramAndAnswersSettleThePromise) {
  load("<p>site</p>", site);
  answer_ = [](ipc::InvokeCall& call) {
    const auto& args = std::get<json>(call.payload);
    if (args.contains("fail")) {
      call.responder.reject(args["fail"].get<std::string>());
    } else if (args.contains("later")) {
      // Answered from another thread, after the handler has returned.
      std::thread([r = call.responder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r.resolve("from a worker");
      }).detach();
    } else if (!args.contains("drop")) {
      call.responder.resolve(json{{"echo", args}});
    }
  };
  struct Case {
    const char* call;
    std::string answer;
  } cases[] = {
      {"__ZELK_IPC__('notify', {id: 'a', n: [1, 2.5, null]})", R"(ok:{"echo":{"id":"a","n":[1,2.5,null]}})"},
      {"__ZELK_IPC__('notify')", R"(ok:{"echo":null})"},
      {"__ZELK_IPC__('notify', {fail: 'no luck'})", "err:string:no luck"},
      {"__ZELK_IPC__('notify', {later: 1})", R"(ok:"from a worker")"},
      {"__ZELK_IPC__('notify', {drop: 1})", std::string("err:string:").append(dropped_call_text)},
      {"__ZELK_IPC__('evil', {})", "err:string:Command evil not allowed by ACL"},
      {"__ZELK_IPC__('Notify', {})", "err:string:Command Notify not allowed by ACL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page(std::string("return await window.") + c.call + ";"), c.answer) << c.call;
  }
  ASSERT_EQ(seen_.size(), 5u);  // the two refused names never reached the program
  EXPECT_EQ(seen_[0].window_label, "main");
  EXPECT_EQ(seen_[0].command, "notify");
}

TEST_F(Channel, TheCallFunctionIsTheOnlyRoadAndStaysInPlace) {
  load("<p>site</p>", site);
  EXPECT_EQ(page("const d = Object.getOwnPropertyDescriptor(window, '__ZELK_IPC__');"
                 "window.__ZELK_IPC__ = () => 'replaced';"
                 "return [typeof d.value, d.enumerable, d.writable, d.configurable,"
                 "        typeof (window.webkit && window.webkit.messageHandlers), window.__ZELK_IPC__ === d.value];"),
            R"(ok:["function",false,false,false,"undefined",true])");
  // Arguments that have no JSON form throw to the caller, as JSON.stringify does.
  EXPECT_EQ(page("const a = {}; a.self = a; return await window.__ZELK_IPC__('notify', a);"),
            "err:object:TypeError: JSON.stringify cannot serialize cyclic structures.");
  // So does a command name with no string form.
  EXPECT_EQ(page("return await window.__ZELK_IPC__(Symbol('notify'), {});").rfind("err:object:TypeError: ", 0), 0u);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(Channel, FramesGetNoCallFunction) {
  load("<p>site</p>", site);
  const std::string frame =
      "<script>parent.postMessage({ipc: typeof window.__ZELK_IPC__, "
      "handlers: typeof (window.webkit && window.webkit.messageHandlers)}, '*');</script>";
  const std::string body =
      "const got = new Promise(r => addEventListener('message', ev => r(ev.data)));"
      "const f = document.createElement('iframe'); f.src = 'data:text/html,' + encodeURIComponent(" +
      json(frame).dump() + "); document.body.appendChild(f); return await got;";
  EXPECT_EQ(page(body), R"(ok:{"ipc":"undefined","handlers":"undefined"})");
  EXPECT_TRUE(seen_.empty());
}

// WebKit runs a window a page opens on its opener's page scripts and message
// handlers; its calls still reach the program as its own window's.
TEST_F(Channel, AWindowThePageOpensCallsAsItself) {
  answer_ = [](ipc::InvokeCall& call) { call.responder.resolve(nullptr); };
  for (const char* label : {"popup-1", "pip-1"}) {
    SCOPED_TRACE(label);
    close_views();
    seen_.clear();
    webview_ = add_view(nullptr, "main");
    load("<p>site</p>", site);
    WebKitWebView* opened = nullptr;
    std::function<GtkWidget*(WebKitWebView*)> open = [&](WebKitWebView* from) {
      opened = add_view(from, label);
      return GTK_WIDGET(opened);
    };
    g_signal_connect(webview_, "create", G_CALLBACK(+[](WebKitWebView* from, WebKitNavigationAction*, gpointer d) {
                       return (*static_cast<decltype(open)*>(d))(from);
                     }),
                     &open);
    page("window.open('', '_blank', 'popup'); return 0;");
    spin([&] { return opened != nullptr; });
    load_into(opened, "<p>opened</p>", "https://zelk.app/opened");
    const std::string answer = page("return await window.__ZELK_IPC__('set_badge', {count: 1});", opened);
    if (std::string(label) == "pip-1") {
      EXPECT_EQ(answer, "err:string:Command set_badge not allowed by ACL");
      EXPECT_TRUE(seen_.empty());
    } else {
      EXPECT_EQ(answer, "ok:null");
      ASSERT_EQ(seen_.size(), 1u);
      EXPECT_EQ(seen_[0].window_label, label);
    }
    // The opener still calls as the main window.
    seen_.clear();
    EXPECT_EQ(page("return await window.__ZELK_IPC__('set_badge', {count: 2});"), "ok:null");
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].window_label, "main");
  }
}

// A function speaks only for the document it was made for, while that
// document is its window's current one. Kept by a script of another document
// or window past that point, it is refused as a foreign page is, and nothing
// reaches the program; the site's own document still calls.
TEST_F(Channel, AFunctionKeptPastItsDocumentIsRefused) {
  answer_ = [](ipc::InvokeCall& call) { call.responder.resolve(nullptr); };
  struct Case {
    const char* name;
    const char* keep;    // run in the foreign page once its pop-up is open on about:blank
    bool site_in_popup;  // which window then shows the site; the other one calls
  } cases[] = {
      // The pop-up's first about:blank is the opener's origin until the site comes.
      {"the pop-up's first document", "window.kept = w.__ZELK_IPC__;", true},
      // The foreign page leaves its own function in its pop-up, then the site comes.
      {"the main window's foreign page", "w.kept = window.__ZELK_IPC__;", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close_views();
    seen_.clear();
    webview_ = add_view(nullptr, "main");
    load("<p>foreign</p>", "https://evil.example/");
    WebKitWebView* opened = nullptr;
    std::function<GtkWidget*(WebKitWebView*)> open = [&](WebKitWebView* from) {
      opened = add_view(from, "popup-1");
      return GTK_WIDGET(opened);
    };
    g_signal_connect(webview_, "create", G_CALLBACK(+[](WebKitWebView* from, WebKitNavigationAction*, gpointer d) {
                       return (*static_cast<decltype(open)*>(d))(from);
                     }),
                     &open);
    ASSERT_EQ(page("window.w = window.open('', '_blank', 'popup'); return 0;"), "ok:0");
    spin([&] { return opened != nullptr; });
    ASSERT_EQ(page(std::string(c.keep) + "return typeof (window.kept || w.kept);"), R"(ok:"function")");

    WebKitWebView* site_view = c.site_in_popup ? opened : webview_;
    WebKitWebView* caller = c.site_in_popup ? webview_ : opened;
    load_into(site_view, "<p>site</p>", "https://zelk.app/workspace");
    EXPECT_EQ(page("return await kept('set_badge', {count: 1});", caller),
              "err:string:Command set_badge not allowed by ACL");
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(page("return await window.__ZELK_IPC__('set_badge', {count: 2});", site_view), "ok:null");
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.back().window_label, c.site_in_popup ? "popup-1" : "main");
  }
}

TEST_F(Channel, PagesOfAnotherOriginAreRefusedByTheChecker) {
  for (const char* base : {"https://evil.example/", "http://zelk.app/", "about:blank"}) {
    load("<p>other</p>", base);
    EXPECT_EQ(page("return await window.__ZELK_IPC__('notify', {});"), "err:string:Command notify not allowed by ACL")
        << base;
  }
  EXPECT_TRUE(seen_.empty());
}

// A server that takes connections and never answers, so a navigation to it
// stays provisional for as long as the test needs.
struct SilentServer {
  int fd = -1;
  int port = 0;
  SilentServer() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 8);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd); }
};

TEST_F(Channel, APageLeavingForTheSiteIsStillJudgedAsItself) {
  SilentServer server;
  const std::string site_origin = "http://127.0.0.1:" + std::to_string(server.port);
  close_views();
  make_app(site_origin);
  webview_ = add_view(nullptr, "main");
  load("<p>other</p>", "https://evil.example/");
  // While the navigation to the site is under way (the server never
  // answers), the old document is still there and can call.
  page("location.assign('" + site_origin + "/workspace'); return 0;");
  spin([&] { return webkit_web_view_is_loading(webview_); });
  EXPECT_EQ(page("return await window.__ZELK_IPC__('notify', {});"), "err:string:Command notify not allowed by ACL");
  EXPECT_TRUE(seen_.empty());
}

}  // namespace
}  // namespace zelk::shell
