/*
 * Tests the deep-link service and the event calls it reports through. app_with_links builds app
 * state whose plugin settings list the scheme zelk, then runs the deep-link plugin's setup on it.
 * launch_link picks one link out of process arguments. handle_launch_arguments stores that link as
 * current and emits it to listeners before returning. configured_schemes reads and normalises the
 * scheme list from the plugin settings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/app_state.h"
#include "platform/shell/deep_link.h"
#include "platform/shell/events.h"
#include "platform/shell/plugins.h"

namespace zelk::shell {
namespace {

// The plugin is set up against the handle that is returned, so every later call on that handle
// sees its state. A failed setup is only recorded, and the handle is still returned.
AppHandle app_with_links() {
  auto state = std::make_shared<detail::AppState>();
  state->context.config.plugins = nlohmann::ordered_json::parse(R"({"deep-link":{"desktop":{"schemes":["zelk"]}}})");
  state->plugins.push_back(deep_link_plugin());
  AppHandle app(state);
  EXPECT_TRUE(state->plugins.back().setup(app));
  return app;
}

// Event names match case-sensitively, so "A" reaches no listener. A listener added while "a" is
// being emitted is skipped for that emission and hears the next one.
TEST(Events, ListenersRunInsideTheEmittingCallInOrder) {
  AppHandle app = app_with_links();
  std::vector<std::string> heard;
  listen_event(app, "a", [&](std::string_view p) { heard.push_back("first:" + std::string(p)); });
  listen_event(app, "b", [&](std::string_view p) { heard.push_back("other:" + std::string(p)); });
  listen_event(app, "a", [&](std::string_view p) {
    heard.push_back("second:" + std::string(p));
    // Added during an emission: hears only the next one.
    if (p == "1") listen_event(app, "a", [&](std::string_view q) { heard.push_back("late:" + std::string(q)); });
  });
  emit_event(app, "a", "1");
  emit_event(app, "A", "ignored");
  emit_event(app, "a", "2");
  EXPECT_EQ(heard, (std::vector<std::string>{"first:1", "second:1", "first:2", "second:2", "late:2"}));
}

// A link is taken only when the arguments are exactly the program path and one string of a listed
// scheme. The scheme matches regardless of case and comes out lowercased, while the rest keeps its
// case. Two links, a link in the program-path slot, or no arguments give none.
TEST(LaunchArguments, OnlyTheProgramPathAndOneLinkOfAConfiguredScheme) {
  const std::vector<std::string> schemes{"zelk"};
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;  // the link's text, or "" for none
  };
  const Case cases[] = {
      {{"/bin/zelk", "zelk://auth/callback?code=abc"}, "zelk://auth/callback?code=abc"},
      {{"/bin/zelk", "ZELK://Open"}, "zelk://Open"},
      {{"/bin/zelk", "zelk:settings"}, "zelk:settings"},
      {{"/bin/zelk", "https://example.com/"}, ""},
      {{"/bin/zelk", "zelkx://open"}, ""},
      {{"/bin/zelk", "not a url"}, ""},
      {{"/bin/zelk", "zelk://open", "zelk://open"}, ""},
      {{"/bin/zelk"}, ""},
      {{"zelk://open"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto link = launch_link(c.arguments, schemes);
    // The second argument labels a failure; cases with fewer arguments print nothing.
    EXPECT_EQ(link ? link->href() : "", c.expected) << (c.arguments.size() > 1 ? c.arguments[1] : "");
  }
}

TEST(LaunchArguments, ALinkBecomesCurrentAndIsEmittedBeforeTheCallReturns) {
  AppHandle app = app_with_links();
  auto before = current_deep_links(app);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->has_value());  // the test binary had no link

  std::vector<std::string> payloads;
  listen_event(app, std::string(deep_link_event), [&](std::string_view p) { payloads.emplace_back(p); });
  // Two links are refused: the call returns false and nothing is emitted.
  EXPECT_FALSE(handle_launch_arguments(app, {"/bin/zelk", "zelk://a", "zelk://b"}));
  EXPECT_TRUE(payloads.empty());
  // The quotes come out percent-encoded in both the stored href and the event payload, which is a
  // JSON array of hrefs.
  EXPECT_TRUE(handle_launch_arguments(app, {"/bin/zelk", "zelk://x/a?path=\"/s\""}));
  EXPECT_EQ(payloads, (std::vector<std::string>{R"(["zelk://x/a?path=%22/s%22"])"}));
  auto now = current_deep_links(app);
  ASSERT_TRUE(now && now->has_value());
  ASSERT_EQ((*now)->size(), 1u);
  EXPECT_EQ((**now)[0].href(), "zelk://x/a?path=%22/s%22");
}

// Schemes are lowercased and non-string entries are dropped. A single string counts as a list of
// one. Settings with no desktop schemes, or that are not an object, give none.
TEST(LaunchArguments, SchemesComeFromTheServiceSettings) {
  using J = nlohmann::ordered_json;
  EXPECT_EQ(configured_schemes(J::parse(R"({"deep-link":{"desktop":{"schemes":["Zelk","b",1]}}})")),
            (std::vector<std::string>{"zelk", "b"}));
  EXPECT_EQ(configured_schemes(J::parse(R"({"deep-link":{"desktop":{"schemes":"zelk"}}})")),
            (std::vector<std::string>{"zelk"}));
  EXPECT_TRUE(configured_schemes(J::parse(R"({"deep-link":{"mobile":[]}})")).empty());
  EXPECT_TRUE(configured_schemes(J::parse("[]")).empty());
}

// Without the plugin set up, current_deep_links gives an empty outer result, not an empty list of
// links.
TEST(LaunchArguments, WithoutTheServiceNothingHappens) {
  AppHandle app(std::make_shared<detail::AppState>());
  EXPECT_FALSE(handle_launch_arguments(app, {"/bin/zelk", "zelk://open"}));
  EXPECT_FALSE(current_deep_links(app));
}

}  // namespace
}  // namespace zelk::shell
