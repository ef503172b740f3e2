// show_notification end to end on a private session bus, with stand-in
// notification daemons that record what reached them.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "lib/notifications.h"
#include "lib/startup.h"
#include "platform/shell/app.h"
#include "platform/shell/plugins.h"
#include "platform/shell/runtime.h"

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

// One stand-in daemon on its own connection to the private bus.
struct StandIn {
  bool markup = true;                // advertises "body-markup"
  bool answers_capabilities = true;  // false: GetCapabilities is never answered
  GDBusConnection* connection = nullptr;
  std::vector<Shown> shown;
  int capability_asks = 0;
  std::vector<GDBusMethodInvocation*> unanswered;
};

void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) noexcept {
  auto& stand_in = *static_cast<StandIn*>(data);
  if (g_strcmp0(g_dbus_method_invocation_get_method_name(invocation), "GetCapabilities") == 0) {
    ++stand_in.capability_asks;
    if (!stand_in.answers_capabilities) {
      stand_in.unanswered.push_back(invocation);
      return;
    }
    const char* with_markup[] = {"body", "body-markup", "actions", nullptr};
    const char* plain[] = {"body", "actions", nullptr};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(^as)", stand_in.markup ? with_markup : plain));
    return;
  }
  const char *name = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
  guint32 replaces = 0;
  g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &name, &replaces, &icon, &title, &body, nullptr, nullptr, nullptr);
  stand_in.shown.push_back({name, title, body});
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

  // Every test starts with a daemon that reads bodies as markup, as dunst and
  // the other daemons of this desktop do.
  void SetUp() override { start(daemon_); }

  void TearDown() override {
    stop(daemon_);
    stop(other_);
  }

  // Connects the stand-in and has it own the daemon's name.
  void start(StandIn& stand_in) {
    GError* error = nullptr;
    stand_in.connection = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(stand_in.connection, nullptr) << error->message;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(daemon_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(stand_in.connection, "/org/freedesktop/Notifications", info->interfaces[0],
                                      &vtable, &stand_in, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* owned = g_dbus_connection_call_sync(
        stand_in.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    ASSERT_EQ(reply, 1u) << "the name is someone else's";  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    settle();
  }

  // Lets the program see the change of owner before the test goes on, as it
  // would long before a user's next notification: the program's connection
  // (the process's shared one) gets an answer from the bus only after every
  // signal the bus sent it before, and the loop then runs what they started.
  static void settle() {
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    GVariant* id = g_dbus_connection_call_sync(shared, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (id) g_variant_unref(id);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(shared);
  }

  // Leaves the bus, and with it the name.
  void stop(StandIn& stand_in) {
    if (!stand_in.connection) return;
    for (auto* invocation : stand_in.unanswered) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "gone");
    }
    stand_in.unanswered.clear();
    g_dbus_connection_close_sync(stand_in.connection, nullptr, nullptr);
    g_object_unref(stand_in.connection);
    stand_in.connection = nullptr;
  }

  std::vector<Shown> wait_for(std::size_t count, StandIn* stand_in = nullptr, int seconds = 10) {
    auto& shown = (stand_in ? *stand_in : daemon_).shown;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (shown.size() < count && std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(nullptr, FALSE);
    }
    return shown;
  }

  static inline GTestDBus* bus_ = nullptr;
  StandIn daemon_;
  StandIn other_;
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
  // Asked once for as long as the daemon stays, however many notifications follow.
  EXPECT_EQ(daemon_.capability_asks, 1);
}

TEST_F(ShowNotification, TheSameIdTwiceShowsTwo) {
  show_notification("same", "one", "", "");
  show_notification("same", "two", "", "");
  EXPECT_EQ(wait_for(2).size(), 2u);
}

TEST_F(ShowNotification, BodiesFollowTheDaemonThatOwnsTheName) {
  // Each daemon takes the name from the one before; a body shows as written
  // once the new daemon has been asked what it reads.
  const bool reads_markup[] = {false, true, false};
  StandIn daemons[std::size(reads_markup)];
  StandIn* owner = &daemon_;
  ASSERT_FALSE(wait_for(1, owner, 0).size());
  show_notification("m", "first", "<i>", "");
  ASSERT_EQ(wait_for(1).size(), 1u);
  for (std::size_t i = 0; i < std::size(reads_markup); ++i) {
    const std::string expected = reads_markup[i] ? "&lt;i&gt;" : "<i>";
    stop(*owner);
    daemons[i].markup = reads_markup[i];
    start(daemons[i]);
    owner = &daemons[i];
    // Until the answer has come, a body may go out escaped; a few tries are enough.
    bool right = false;
    for (std::size_t sent = 1; sent <= 20 && !right; ++sent) {
      show_notification("m", "t", "<i>", "");
      auto shown = wait_for(sent, owner);
      ASSERT_EQ(shown.size(), sent) << "daemon " << i;
      right = shown.back().body == expected;
    }
    EXPECT_TRUE(right) << "daemon " << i << " got " << owner->shown.back().body;
    // And from then on every body goes as this daemon reads it.
    show_notification("m", "t", "<i>", "");
    auto shown = wait_for(owner->shown.size() + 1, owner);
    EXPECT_EQ(shown.back().body, expected) << "daemon " << i;
    EXPECT_GE(owner->capability_asks, 1) << "daemon " << i;
  }
  stop(*owner);
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST_F(ShowNotification, ADaemonThatNeverTellsItsCapabilitiesHoldsNothingUp) {
  stop(daemon_);
  other_.answers_capabilities = false;
  other_.markup = false;
  start(other_);
  constexpr std::size_t count = 600;
  const int threads_before = thread_count();
  int most_threads = threads_before;
  for (std::size_t i = 0; i < count; ++i) {
    show_notification("n", "t" + std::to_string(i), "a <b> & c", "");
    most_threads = std::max(most_threads, thread_count());
  }
  // Work for the blocking pool queued behind them, as a page's permission question is.
  auto later = shell::spawn_blocking_job([] { return Ok{}; });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((other_.shown.size() < count || !later.is_finished()) && std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    most_threads = std::max(most_threads, thread_count());
  }
  EXPECT_TRUE(later.is_finished());
  ASSERT_EQ(other_.shown.size(), count);
  // With no answer, bodies go as for a daemon that reads markup.
  for (const auto& s : other_.shown) EXPECT_EQ(s.body, "a &lt;b&gt; &amp; c") << s.title;
  EXPECT_GE(other_.capability_asks, 1);
  EXPECT_LT(most_threads - threads_before, 16) << "threads at most: " << most_threads;
}

}  // namespace
}  // namespace zelk
