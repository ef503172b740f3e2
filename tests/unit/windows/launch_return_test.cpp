#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/launch_return.h"

namespace zelk {
namespace {

url::Url parsed(const std::string& text) { return url::Url::parse(text).value(); }

TEST(LaunchReturn, OnlySiteAddressesGoBackToTheLaunchPage) {
  const url::Url site = parsed("https://zelk.app");
  const struct {
    std::string target;
    std::optional<std::string> page;
  } cases[] = {
      {"https://zelk.app/settings", "index.html?start=https%3A%2F%2Fzelk.app%2Fsettings"},
      // Query and fragment travel whole, so the retry lands on the same address.
      {"https://zelk.app/a?x=1&y=%2F#top", "index.html?start=https%3A%2F%2Fzelk.app%2Fa%3Fx%3D1%26y%3D%252F%23top"},
      {"https://zelk.app:443/", "index.html?start=https%3A%2F%2Fzelk.app%2F"},
      // Another origin keeps the engine's error page: the launch page probes
      // and opens only the site.
      {"https://www.zelk.app/settings", std::nullopt},
      {"http://zelk.app/settings", std::nullopt},
      {"https://zelk.app:8443/", std::nullopt},
      {"https://example.com/", std::nullopt},
      {"data:text/html,x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_page_for(parsed(c.target), site), c.page) << c.target;
}

}  // namespace
}  // namespace zelk
