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
  static void SetUpTestSuite() { ASSERT_TRUE(gtk::ensure_toolkit()); }

  void SetUp() override {
    make_app("https://zelk.app");
    make_view();
  }

  void make_app(const std::string& site_origin) {
    app_ = test::make_test_app(site_origin, [this](ipc::InvokeCall& call) {
      seen_.push_back({call.command, std::get<json>(call.payload), call.window_label});
      if (answer_) answer_(call);
    });
  }

  void make_view() {
    window_ = gtk_offscreen_window_new();
    content_ = webkit_user_content_manager_new();
    webview_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, nullptr));
    gtk::attach_call_channel(app_, "main", webview_, content_, "zelk-test");
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));
    gtk_widget_show_all(window_);
  }

  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    if (content_) g_object_unref(content_);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  void load(const char* html, const char* base) { test::load_html(webview_, html, base); }

  static void spin(const std::function<bool()>& done) { test::spin(done); }

  // Runs an async function body in the page; "ok:" + JSON of its value, or
  // "err:" + the type and text of what it threw.
  std::string page(const std::string& body) {
    const std::string wrapped = "try { return 'ok:' + JSON.stringify(await (async () => {" + body +
                                "})()); } catch (e) { return 'err:' + typeof e + ':' + String(e); }";
    auto result = test::run_in_page(webview_, wrapped);
    return result.ran ? result.text : "script failed: " + result.text;
  }

  AppHandle app_;
  GtkWidget* window_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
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

TEST_F(Channel, CallsWithoutTheKeyAreRefusedBeforeTheProgram) {
  load("<p>site</p>", site);
  // Straight to the handler, the refusal arrives as WebKit's own Error.
  const std::string refused = std::string("err:object:Error: ") + std::string(refused_call_text);
  for (const char* message : {R"('{"key":"00","command":"notify","args":{}}')", R"('{"command":"notify"}')",
                              R"({key: 'x', command: 'notify'})", "'not json'"}) {
    EXPECT_EQ(page(std::string("return await window.webkit.messageHandlers.zelkIpc.postMessage(") + message + ");"),
              refused)
        << message;
  }
  EXPECT_TRUE(seen_.empty());
  // The key is in no place a page can read.
  EXPECT_EQ(page("const d = Object.getOwnPropertyDescriptor(window, '__ZELK_IPC__');"
                 "return [d.enumerable, d.writable, d.configurable, String(d.value).includes('"
                 + call_channel_key() + "')];"),
            "ok:[false,false,false,false]");
}

TEST_F(Channel, CrossOriginFrameReachesTheHandlerButIsRefused) {
  load("<p>site</p>", site);
  const std::string frame =
      "<script>var h = window.webkit.messageHandlers.zelkIpc;"
      "parent.postMessage({ipc: typeof window.__ZELK_IPC__}, '*');"
      "h.postMessage('{\"key\":\"guess\",\"command\":\"notify\",\"args\":{}}').then("
      "v => parent.postMessage({v: String(v)}, '*'), e => parent.postMessage({e: String(e)}, '*'));</script>";
  const std::string body =
      "const got = []; const all = new Promise(r => addEventListener('message', ev => {"
      " got.push(ev.data); if (got.length == 2) r(got); }));"
      "const f = document.createElement('iframe'); f.src = 'data:text/html,' + encodeURIComponent(" +
      json(frame).dump() + "); document.body.appendChild(f); return await all;";
  EXPECT_EQ(page(body), std::string(R"(ok:[{"ipc":"undefined"},{"e":"Error: )") + std::string(refused_call_text) + "\"}]");
  EXPECT_TRUE(seen_.empty());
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
  if (window_) gtk_widget_destroy(window_);
  if (content_) g_object_unref(content_);
  make_app(site_origin);
  make_view();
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
