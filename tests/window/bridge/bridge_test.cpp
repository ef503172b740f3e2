// The bridge script in WebKitGTK behind the real call channel, the way the
// program's windows run it. WebKitGTK has no documentPictureInPicture, so the
// floating-window emulation is the one installed here. Calls reach the
// program's own command handler unless a test gives an answer of its own.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/page_commands.h"
#include "lib/windows.h"
#include "platform/shell/app.h"
#include "platform/shell/gtk/call_channel.h"
#include "platform/shell/gtk/toolkit.h"
#include "../../support/webview_harness.h"

namespace zelk {
namespace {

using nlohmann::json;

// Each test gets a fresh app whose handler records every call, then either runs the real
// page-command handler or answers from answers_. The main view carries the prepared bridge script,
// injected into the top frame at document start.
class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(shell::gtk::ensure_toolkit());
    test::load_call_function();
  }

  void SetUp() override {
    // A call is recorded before it is answered, so calls that are refused still appear in sent_.
    app_ = test::make_test_app("https://zelk.app", [this](ipc::InvokeCall& call) {
      sent_.push_back(json::array({call.command, std::get<json>(call.payload)}));
      auto own = answers_.find(call.command);
      if (own == answers_.end()) {
        handle_page_command(call);
      } else if (own->second.is_object() && own->second.contains("error")) {
        call.responder.reject(own->second["error"].get<std::string>());
      } else {
        call.responder.resolve(own->second);
      }
    });
    // The view is built before the first load, so the channel and the script are in place for the
    // first document.
    webview_ = make_view(nullptr);
    load("<!doctype html><title>app</title><body><p>app</p></body>", "https://zelk.app/app.html");
  }

  void TearDown() override {
    // Destroying the windows also destroys their views. Draining the main loop afterwards keeps
    // pending callbacks of this test from running during the next one.
    for (auto* w : windows_) gtk_widget_destroy(w);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // A web view in a window of its own; pop-ups the page opens get one too.
  WebKitWebView* make_view(WebKitWebView* related) {
    WebKitWebView* view;
    // A view created for a page that opens a window gets no channel or script attached here, only
    // its window and the create handler.
    if (related) {
      view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
    } else {
      auto* content = webkit_user_content_manager_new();
      view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
      shell::gtk::attach_call_channel(app_, "main", view, "zelk-app");
      // The markers are filled in before injection, so the page never sees them.
      const std::string bridge = prepare_bridge_script(bridge_script(), "0.1.3", "windows");
      auto* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
      // The view holds its own reference to the content manager through the construction property,
      // so this local reference can be released.
      g_object_unref(content);
    }
    // The unary + turns the lambda without captures into a plain function pointer for G_CALLBACK.
    // Because every view, pop-ups included, connects this handler, windows opened from pop-ups
    // also get views.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView* from, WebKitNavigationAction*, gpointer self) {
                       return GTK_WIDGET(static_cast<Bridge*>(self)->make_view(from));
                     }),
                     this);
    // An offscreen window lets a view load and run pages without a display. windows_ keeps each
    // window so TearDown can destroy it.
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    windows_.push_back(window);
    return view;
  }

  void load(const char* html, const char* base) { test::load_html(webview_, html, base); }

  static void spin(const std::function<bool()>& done) { test::spin(done); }

  // How page code ended: {"ok": value}, {"rejected": reason} or {"threw": reason}.
  json outcome(const std::string& code) {
    // The indirect (0, eval) runs the code in global scope, and the code is passed as a JSON
    // string literal. JSON.stringify drops undefined, so undefined is reported as the text
    // 'undefined'. Errors and DOMExceptions become "Name: message", while any other thrown or
    // rejected value is kept as it is. A result that is not a promise is reported under
    // "returned".
    const std::string body =
        "const reason = (e) => (e instanceof Error || e instanceof DOMException ? e.name + ': ' + e.message : e);"
        "let result; try { result = (0, eval)(" + json(code).dump() + "); } catch (e) {"
        " return JSON.stringify({threw: reason(e)}); }"
        "if (!(result instanceof Promise)) return JSON.stringify({returned: result === undefined ? 'undefined' : result});"
        "try { const v = await result; return JSON.stringify({ok: v === undefined ? 'undefined' : v}); }"
        "catch (e) { return JSON.stringify({rejected: reason(e)}); }";
    auto result = test::run_in_page(webview_, body);
    // A single odd key makes any comparison fail while still showing the script's error text.
    if (!result.ran) return json({{"script failed", result.text}});
    return json::parse(result.text);
  }

  // What the page sent since `from`, as [command, args] pairs, permission
  // refreshes left out.
  json sent_since(std::size_t from) const {
    // These refreshes can arrive at any time, so dropping them keeps counts and positions stable.
    json out = json::array();
    for (std::size_t i = from; i < sent_.size(); ++i) {
      if (sent_[i][0] != "notification_permission") out.push_back(sent_[i]);
    }
    return out;
  }

  shell::AppHandle app_;
  WebKitWebView* webview_ = nullptr;
  std::vector<GtkWidget*> windows_;
  std::vector<json> sent_;
  std::map<std::string, json> answers_;
};

// The bridge converts arguments before sending. setBadge truncates '7.9' to 7, turns negative or
// non-numeric counts into 0, and Infinity becomes null in JSON, which the program rejects.
// setAppBadge sends 0 for the string '5'. notify turns id and title into strings, with body
// defaulting to "" and url to null.
TEST_F(Bridge, MembersSendTheirCommandsWithConvertedArguments) {
  const std::string badge_refused = "invalid args `count` for command `set_badge`: invalid type: null, expected i64";
  // sent: the [command, args] pairs as JSON text; end: how the call ended.
  struct Case {
    const char* code;
    const char* sent;
    json end;
  } cases[] = {
      {"__ZELK_DESKTOP__.setBadge('7.9')", R"([["set_badge",{"count":7}]])", {{"ok", nullptr}}},
      {"__ZELK_DESKTOP__.setBadge(-3)", R"([["set_badge",{"count":0}]])", {{"ok", nullptr}}},
      {"__ZELK_DESKTOP__.setBadge('abc')", R"([["set_badge",{"count":0}]])", {{"ok", nullptr}}},
      {"__ZELK_DESKTOP__.setBadge(Infinity)", R"([["set_badge",{"count":null}]])", {{"rejected", badge_refused}}},
      {"navigator.setAppBadge('5')", R"([["set_badge",{"count":0}]])", {{"ok", nullptr}}},
      {"navigator.setAppBadge(5)", R"([["set_badge",{"count":5}]])", {{"ok", nullptr}}},
      {"navigator.clearAppBadge()", R"([["set_badge",{"count":0}]])", {{"ok", nullptr}}},
      {"__ZELK_DESKTOP__.notify({ id: 7, title: 'Hi' })",
       R"([["notify",{"id":"7","title":"Hi","body":"","url":null}]])", {{"ok", nullptr}}},
      {"__ZELK_DESKTOP__.notify({ id: 'a', title: 3, body: 'B', url: 'https://zelk.app/x' })",
       R"([["notify",{"id":"a","title":"3","body":"B","url":"https://zelk.app/x"}]])", {{"ok", nullptr}}},
      {"__ZELK_DESKTOP__.openExternal('ftp://zelk.app/')", R"([["open_external_url",{"url":"ftp://zelk.app/"}]])",
       {{"rejected", "unsupported scheme"}}},
      {"__ZELK_DESKTOP__.openNotificationSettings()", R"([["open_notification_settings",{}]])", {{"ok", nullptr}}},
      {"__ZELK_DESKTOP__.requestNotificationPermission()", R"([["request_notification_permission",{}]])",
       {{"ok", "granted"}}},
      {"window.focus()", R"([["focus_window",{}]])", {{"returned", "undefined"}}},
  };
  for (const auto& c : cases) {
    // Counting from this point keeps earlier rows' calls out of this row's list.
    const auto before = sent_.size();
    json end = outcome(c.code);
    const json sent = json::parse(c.sent);
    // A call can be recorded after outcome returns, as with window.focus(), which returns at once.
    // So the test waits until the expected number of calls has arrived.
    spin([&] { return sent_since(before).size() >= sent.size(); });
    EXPECT_EQ(json({{"sent", sent_since(before)}, {"end", end}}), json({{"sent", sent}, {"end", c.end}})) << c.code;
  }
}

TEST_F(Bridge, PermissionIsRememberedOnlyForTheThreeWords) {
  answers_["notification_permission"] = "denied";
  EXPECT_EQ(outcome("__ZELK_DESKTOP__.notificationPermission().then(() => Notification.permission)"),
            json({{"ok", "denied"}}));
  answers_["notification_permission"] = "prompt";
  // "prompt" is not remembered, so the stored "denied" stays.
  EXPECT_EQ(outcome("__ZELK_DESKTOP__.notificationPermission()"), json({{"ok", "denied"}}));
  answers_["request_notification_permission"] = json{{"error", "no"}};
  // The failed request still resolves, with the remembered value, instead of rejecting.
  EXPECT_EQ(outcome("Notification.requestPermission().then(p => [p, Notification.permission])"),
            json::parse(R"({"ok":["denied","denied"]})"));
}

TEST_F(Bridge, NotificationsIdsLiveMapCloseAndClicks) {
  const auto before = sent_.size();
  // A tag becomes the id, while untagged notifications get generated ids. A later notification
  // with the same tag takes over clicks for that tag, so only r's handler runs, with r as the
  // target. The five expected sends are three notifies and two removes.
  json got = outcome(
      "(() => { const a = new Notification('A'); const t = new Notification('B', {tag: 'call', body: 5});"
      " const clicks = []; t.onclick = () => clicks.push('first');"
      " const r = new Notification('D', {tag: 'call'}); r.onclick = (e) => clicks.push(['second', e.target === r]);"
      " window.__zelkDesktopClick('call', 'https://zelk.app/x');"
      " a.close(); a.close();"
      " return [/^page-\\d+-\\d+$/.test(a._id), t._id, clicks]; })()");
  EXPECT_EQ(got, json::parse(R"({"returned":[true,"call",[["second",true]]]})"));
  spin([&] { return sent_since(before).size() >= 5; });
  json sent = sent_since(before);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1], json::parse(R"(["notify",{"id":"call","title":"B","body":"5","url":null}])"));
  EXPECT_EQ(sent[3][0], "remove_notification");
  EXPECT_EQ(sent[3], sent[4]);  // close() twice asks twice
  // The remove request carries the id that A's notify sent.
  EXPECT_EQ(sent[3][1]["id"], sent[0][1]["id"]);
}

TEST_F(Bridge, FloatingWindowEmulation) {
  // The emulated window must equal documentPictureInPicture.window and carry the emulation's hash.
  // pagehide listeners are recorded on the page for the final check.
  json opened = outcome(
      "window.documentPictureInPicture.requestWindow({width: 300, height: 200}).then(w => {"
      " window.__pip = w; window.__hidden = [];"
      " w.addEventListener('pagehide', (e) => window.__hidden.push(e.type));"
      " return [w === documentPictureInPicture.window, w.location.hash]; })");
  // ASSERT stops the test here, because the later steps need the window.
  ASSERT_EQ(opened, json::parse(R"({"ok":[true,"#zelk-pip"]})"));
  auto before = sent_.size();
  EXPECT_EQ(outcome("window.__pip.resizeTo(500, 400)"), json({{"returned", "undefined"}}));
  spin([&] { return !sent_since(before).empty(); });
  EXPECT_EQ(sent_since(before)[0][0], "resize_pip");
  before = sent_.size();
  // Each close() forwards close_pip again, with no check that the window is already closing.
  outcome("window.__pip.close(); window.__pip.close()");
  spin([&] { return sent_since(before).size() >= 2; });
  EXPECT_EQ(sent_since(before), json::parse(R"([["close_pip",{}],["close_pip",{}]])"));
  // The program's notice that the window is gone: listeners hear it once.
  EXPECT_EQ(outcome("window.__zelkPipGone(); window.__zelkPipGone(); [window.__hidden, documentPictureInPicture.window]"),
            json::parse(R"({"returned":[["pagehide"],null]})"));
}

}  // namespace
}  // namespace zelk
