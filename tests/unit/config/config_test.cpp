#include <gtest/gtest.h>

#include "lib/build_constants.h"
#include "lib/context.h"
#include "platform/acl/acl.h"

namespace zelk {
namespace {

std::optional<context::Icon> small_icon() { return context::Icon{std::vector<uint8_t>(4 * 4, 0xff), 2, 2}; }
std::optional<context::Icon> no_icon() { return std::nullopt; }

TEST(PluginSettings, CompactJsonText) {
  const auto plugins = make_plugin_settings("https://storage.example/latest.json", "KEY");
  EXPECT_EQ(plugins.dump(),
            R"({"deep-link":{"desktop":{"schemes":["zelk"]}},)"
            R"("updater":{"endpoints":["https://storage.example/latest.json"],"pubkey":"KEY",)"
            R"("windows":{"installMode":"passive"}}})");
  EXPECT_EQ(plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["zelk"]}})");
}

TEST(GeneratedContext, HoldsTheConfiguredValues) {
  auto built = build_generated_context(prepare_asset_table(), &small_icon);
  ASSERT_TRUE(built.has_value()) << built.error();
  const context::AppContext& ctx = *built;

  EXPECT_EQ(ctx.config.product_name, "ZELK");
  // The build writes the version once, as CMake's project version.
  EXPECT_EQ(ctx.config.version, ZELK_VERSION);
  EXPECT_EQ(ctx.config.identifier, "app.zelk.desktop");
  EXPECT_EQ(ctx.config.frontend_dist, "../offline");
  EXPECT_EQ(ctx.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.png", "icons/icon.ico"}));
  EXPECT_TRUE(ctx.config.windows.empty());
  EXPECT_FALSE(ctx.config.tray_icon || ctx.config.dev_url || ctx.config.content_security_policy);
  EXPECT_FALSE(ctx.config.freeze_prototype || ctx.config.with_global_api);

  const auto& updater = ctx.config.plugins.at("updater");
  EXPECT_EQ(updater.at("endpoints"), nlohmann::ordered_json::array({build_constants::update_endpoint}));
  EXPECT_EQ(updater.at("pubkey"), build_constants::update_pubkey);
  EXPECT_EQ(ctx.config.plugins.size(), 2u);
  EXPECT_EQ(updater.size(), 3u);
  EXPECT_EQ(updater.at("windows").size(), 1u);

  ASSERT_TRUE(ctx.default_window_icon.has_value());
  EXPECT_EQ(ctx.default_window_icon->width, 2u);
  EXPECT_FALSE(ctx.tray_icon.has_value());
  EXPECT_FALSE(ctx.plugin_global_scripts.has_value());
  EXPECT_EQ(ctx.assets.entries().size(), prepare_asset_table().entries().size());
  EXPECT_TRUE(ctx.assets.get("/index.html").has_value());

  EXPECT_EQ(ctx.package.name, "ZELK");
  EXPECT_EQ(ctx.package.authors, "");
  EXPECT_EQ(ctx.package.description, "ZELK for desktop");
  EXPECT_EQ(ctx.package.package_name, "zelk-desktop");
  EXPECT_EQ(ctx.package.version, *semver::parse_version(ZELK_VERSION));

  // The checker is part of the context and grants the page commands on the site.
  ASSERT_NE(ctx.permissions, nullptr);
  auto site_page = url::Url::parse(std::string(build_constants::site_origin) + "/workspace");
  ASSERT_TRUE(site_page.has_value());
  EXPECT_FALSE(ctx.permissions
                   ->resolve_access({"set_badge", "main", "main", acl::CallingPage::remote(&*site_page)})
                   .empty());
  EXPECT_TRUE(ctx.permissions
                  ->resolve_access({"set_badge", "pip-1", "pip-1", acl::CallingPage::remote(&*site_page)})
                  .empty());
}

TEST(GeneratedContext, AMissingIconIsNoFailure) {
  auto built = build_generated_context(prepare_asset_table(), &no_icon);
  ASSERT_TRUE(built.has_value());
  EXPECT_FALSE(built->default_window_icon.has_value());
}

TEST(GeneratedContext, PackageVersionMustBeSemantic) {
  EXPECT_TRUE(make_package_details("0.1.3").has_value());
  for (auto bad : {"0.1", "v0.1.3", "0.01.3"}) EXPECT_FALSE(make_package_details(bad).has_value()) << bad;
}

TEST(GeneratedContext, FailureReportGoesToStandardError) {
  testing::internal::CaptureStderr();
  const std::string text =
      report_context_step_failure("package version", "bad text", "/build/tree/src/lib/context.cpp", 42);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), text + "\n");
  EXPECT_EQ(text,
            "a required step of the generated context failed: package version: bad text "
            "(src/lib/context.cpp:42)");
}

}  // namespace
}  // namespace zelk
