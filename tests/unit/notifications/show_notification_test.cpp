// show_notification end to end on a private session bus, with a stand-in
// notification daemon that records what reached it. The stand-in reads bodies
// as markup, as dunst and the other daemons of this desktop do.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/notifications.h"
#include "lib/startup.h"
#include "platform/shell/app.h"
#include "platform/shell/plugins.h"

namespace zelk {
namespace {

struct Shown {
  std::string app_name, title, body;
};

const char* const daemon_xml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method></interface></node>";

// How often any stand-in of this process was asked for its capabilities.
int capability_asks = 0;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) noexcept {
  if (g_strcmp0(g_dbus_method_invocation_get_method_name(invocation), "GetCapabilities") == 0) {
    ++capability_asks;
    const char* capabilities[] = {"body", "body-markup", "actions", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    return;
  }
  const char *name = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
  guint32 replaces = 0;
  g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &name, &replaces, &icon, &title, &body, nullptr, nullptr, nullptr);
  static_cast<std::vector<Shown>*>(data)->push_back({name, title, body});
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
}

class ShowNotification : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    context::AppContext ctx;
    ctx.config.identifier = "app.zelk.test";
    ctx.config.product_name = "ZELK";
    auto app = shell::build_app(shell::new_app_builder().add_plugin(shell::notification_plugin()), std::move(ctx));
    ASSERT_TRUE(app);
    global_app_handle().set(app->handle());
  }

  void SetUp() override {
    GError* error = nullptr;
    daemon_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(daemon_, nullptr) << error->message;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(daemon_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(daemon_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                      &shown_, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* owned = g_dbus_connection_call_sync(
        daemon_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);
  }

  void TearDown() override { g_object_unref(daemon_); }

  std::vector<Shown> wait_for(std::size_t count) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown_.size() < count && std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(nullptr, FALSE);
    }
    return shown_;
  }

  static inline GTestDBus* bus_ = nullptr;
  GDBusConnection* daemon_ = nullptr;
  std::vector<Shown> shown_;
};

std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST_F(ShowNotification, CutsTitleAndBodyByScalarValues) {
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, four bytes, one scalar value
  const std::string e_acute = "e\xCC\x81";         // e + U+0301: one visible letter, two scalar values
  struct Case {
    std::string title, body, shown_title, shown_body;
  } cases[] = {
      {repeat("a", 250), "b", repeat("a", 200), "b"},
      {"t", repeat("\xC3\xA9", 1000), "t", repeat("\xC3\xA9", 1000)},
      {"t", repeat("b", 1001), "t", repeat("b", 1000)},
      {repeat(astral, 200), "", repeat(astral, 200), ""},
      {repeat(astral, 201), "", repeat(astral, 200), ""},
      {repeat("x", 199) + e_acute, "", repeat("x", 199) + "e", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) show_notification("id", c.title, c.body, "https://zelk.app/");
  auto shown = wait_for(std::size(cases));
  ASSERT_EQ(shown.size(), std::size(cases));
  // Each delivery runs on its own pool thread, so they may arrive in any order.
  for (const auto& c : cases) {
    bool found = false;
    for (const auto& s : shown) found |= s.title == c.shown_title && s.body == c.shown_body && s.app_name == "ZELK";
    EXPECT_TRUE(found) << c.title.size() << " bytes of title, " << c.body.size() << " of body";
  }
}

TEST_F(ShowNotification, ABodyShowsAsWrittenWhereTheDaemonReadsMarkup) {
  const std::string text = "a < b & <b>c</b> &amp; \"q\"";
  show_notification("m", text, text, "");
  show_notification("m", "", "<i>", "");
  auto shown = wait_for(2);
  ASSERT_EQ(shown.size(), 2u);
  bool found = false;
  for (const auto& s : shown) {
    if (s.body == "&lt;i&gt;") continue;
    found = true;
    // The title is never markup, so it goes as it is.
    EXPECT_EQ(s.title, text);
    EXPECT_EQ(s.body, "a &lt; b &amp; &lt;b&gt;c&lt;/b&gt; &amp;amp; \"q\"");
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(shown[0].body == "&lt;i&gt;" || shown[1].body == "&lt;i&gt;");
  // Asked once for the whole process, however many notifications follow.
  EXPECT_EQ(capability_asks, 1);
}

TEST_F(ShowNotification, TheSameIdTwiceShowsTwo) {
  show_notification("same", "one", "", "");
  show_notification("same", "two", "", "");
  EXPECT_EQ(wait_for(2).size(), 2u);
}

}  // namespace
}  // namespace zelk
