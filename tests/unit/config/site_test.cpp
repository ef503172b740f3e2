#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "lib/site.h"

namespace zelk {
namespace {

TEST(Site, OriginAndStartAddress) {
  EXPECT_EQ(site_origin().href(), "https://zelk.app/");
  EXPECT_EQ(start_url().href(), "https://zelk.app/workspace");
}

TEST(Site, IsAppUrl) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://zelk.app/", true},
      {"https://zelk.app/workspace?tab=1&x=%20#frag", true},
      {"https://ZELK.app:443/deep/path/", true},
      {"https://user:pass@zelk.app/", true},
      {"http://zelk.app/", false},
      {"https://zelk.app:8443/", false},
      {"wss://zelk.app/", false},
      {"https://www.zelk.app/", true},
      {"http://www.zelk.app:8080/any?q#f", true},
      {"ftp://www.zelk.app/", true},
      {"https://api.zelk.app/", false},
      {"https://www.api.zelk.app/", false},
      {"https://wwwzelk.app/", false},
      {"https://zelk.app.example.com/", false},
      {"https://www.zelk.app.example.com/", false},
      {"https://example.com/zelk.app", false},
      {"blob:https://zelk.app/5f1c0e6a-0000-4000-8000-000000000000", true},
      {"blob:http://zelk.app/5f1c0e6a", false},
      {"blob:https://www.zelk.app/5f1c0e6a", false},  // a blob URL has no host of its own
      {"about:blank", false},
      {"about:blank#zelk-pip", false},
      {"data:text/html,<p>zelk.app</p>", false},
      {"file:///zelk.app/index.html", false},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = url::Url::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(is_app_url(*parsed), expected) << text;
  }
}

TEST(Site, WindowKindFromLabel) {
  const std::pair<std::string_view, std::optional<WindowKind>> cases[] = {
      {"main", WindowKind::Main},    {"pip-0", WindowKind::Pip},      {"pip-4294967295", WindowKind::Pip},
      {"popup-7", WindowKind::Popup}, {"Main", std::nullopt},          {"main2", std::nullopt},
      {"PIP-1", std::nullopt},       {"popup", std::nullopt},         {"", std::nullopt},
  };
  for (const auto& [label, kind] : cases) EXPECT_EQ(window_kind(label), kind) << label;
  EXPECT_EQ(window_label(WindowKind::Main), "main");
  EXPECT_EQ(window_label(WindowKind::Pip, 1), "pip-1");
  EXPECT_EQ(window_label(WindowKind::Popup, 4294967295u), "popup-4294967295");
}

TEST(Site, WindowNumbersShareOneSequenceAndWrap) {
  // A fresh process starts at 0, whichever kind asks first.
  EXPECT_EQ(window_label(WindowKind::Popup, take_window_number()), "popup-0");
  EXPECT_EQ(window_label(WindowKind::Pip, take_window_number()), "pip-1");
  EXPECT_EQ(take_window_number(), 2u);

  window_counter.store(UINT32_MAX);
  EXPECT_EQ(take_window_number(), UINT32_MAX);
  EXPECT_EQ(take_window_number(), 0u);

  // Concurrent takers never get the same number.
  std::vector<std::vector<uint32_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto& mine : taken) {
    threads.emplace_back([&mine] {
      for (int i = 0; i < 5000; ++i) mine.push_back(take_window_number());
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (const auto& mine : taken) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), 20000u);
}

}  // namespace
}  // namespace zelk
