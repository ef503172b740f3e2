// The desktop's proxy settings as a GNOME session keeps them reach the client.
// GIO picks its proxy resolver once per process, at first use, so this runs in
// a binary of its own that sets the session up before the first request; the
// settings live in GSettings' memory back end, which this process alone sees.
#include "platform/http/http.h"

#include "../../support/python_server.h"
#include "platform/shell/gtk/glib_ptr.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace zelk::http;
using zelk::shell::gtk::GObjectPtr;

namespace {

TEST(DesktopProxy, TheGnomeSettingsProxyTheRequest) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);

  zelk::test::PythonServer proxy(ZELK_HTTP_TEST_SERVER, {}, "http", /*quiet=*/true);
  ASSERT_TRUE(proxy.ready());
  const std::string address = proxy.url("");
  const int port = std::stoi(address.substr(address.rfind(':') + 1));

  GObjectPtr<GSettings> settings(g_settings_new("org.gnome.system.proxy"));
  GObjectPtr<GSettings> http(g_settings_get_child(settings.get(), "http"));
  ASSERT_TRUE(g_settings_set_string(http.get(), "host", "127.0.0.1"));
  ASSERT_TRUE(g_settings_set_int(http.get(), "port", port));
  ASSERT_TRUE(g_settings_set_string(settings.get(), "mode", "manual"));

  Request r;
  r.url = "http://zelk-update.invalid/echo";
  r.timeout = std::chrono::seconds(60);
  auto res = get(r);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->header("X-Proxied"), "yes");
}

}  // namespace
