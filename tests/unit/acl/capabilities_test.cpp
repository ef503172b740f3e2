// What the build made of capabilities/: the program's permission group and
// the shape of the grant table.
#include <gtest/gtest.h>

#include "lib/capabilities.h"

namespace zelk {
namespace {

// The ten page commands in sorted order. Both tests index this array by position, so the allow and
// deny permissions and the grant table must list commands in this same order.
const char* const page_commands[] = {
    "close_pip",          "focus_window",
    "notification_permission", "notify",
    "open_external_url",  "open_notification_settings",
    "remove_notification", "request_notification_permission",
    "resize_pip",         "set_badge",
};

// Permissions 0 to 9 allow one command each, and 10 to 19 deny the command at the same offset. For
// example, 0 is allow-close-pip and 10 is deny-close-pip.
TEST(AppCapabilities, PermissionGroupHoldsAllowThenDenyPerCommand) {
  const auto sets = make_permission_sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].first, "__app-acl__");
  const auto& permissions = sets[0].second.permissions;
  ASSERT_EQ(permissions.size(), 20u);

  // The expected names show that underscores in a command become hyphens in the permission name.
  const std::pair<size_t, const char*> names[] = {
      {0, "allow-close-pip"},
      {2, "allow-notification-permission"},
      {7, "allow-request-notification-permission"},
      {9, "allow-set-badge"},
      {10, "deny-close-pip"},
      {15, "deny-open-notification-settings"},
      {19, "deny-set-badge"},
  };
  for (const auto& [index, name] : names) EXPECT_EQ(permissions[index].name, name);

  for (size_t i = 0; i < 10; ++i) {
    const auto& allow = permissions[i];
    const auto& deny = permissions[i + 10];
    EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{page_commands[i]});
    EXPECT_TRUE(allow.denied_commands.empty());
    EXPECT_EQ(deny.denied_commands, std::vector<std::string>{page_commands[i]});
    EXPECT_TRUE(deny.allowed_commands.empty());
    EXPECT_FALSE(allow.platforms || allow.allowed_scope || allow.description);
    // find must return the entry stored in the set, compared by address, not an equal copy.
    EXPECT_EQ(sets[0].second.find(deny.name), &deny);
  }
}

// The table iterates in the same order as page_commands. For each command, the grants are the
// local one, then the site origin, then its www host.
TEST(AppCapabilities, GrantTableHasThreeGrantsPerCommand) {
  auto authority = build_app_permissions("https://zelk.app");
  ASSERT_TRUE(authority) << authority.error();
  const auto& table = (*authority)->allowed_commands();
  EXPECT_TRUE((*authority)->denied_commands().empty());
  EXPECT_TRUE((*authority)->command_scopes().empty());
  EXPECT_TRUE((*authority)->global_scopes().empty());
  // Own commands are checked, so the table alone decides these names.
  EXPECT_TRUE((*authority)->check_own_commands());

  ASSERT_EQ(table.size(), 10u);
  size_t i = 0;
  for (const auto& [command, grants] : table) {
    EXPECT_EQ(command, page_commands[i++]);
    ASSERT_EQ(grants.size(), 3u) << command;
    EXPECT_TRUE(std::holds_alternative<acl::LocalContext>(grants[0].context));
    ASSERT_TRUE(std::holds_alternative<acl::RemoteContext>(grants[1].context));
    ASSERT_TRUE(std::holds_alternative<acl::RemoteContext>(grants[2].context));
    EXPECT_EQ(std::get<acl::RemoteContext>(grants[1].context).pattern.text(), "https://zelk.app/*");
    EXPECT_EQ(std::get<acl::RemoteContext>(grants[2].context).pattern.text(),
              "https://www.zelk.app/*");
    for (const auto& g : grants) {
      // Every grant names the window "main" and the pattern "popup-*", and no web-view pattern.
      ASSERT_EQ(g.windows.size(), 2u);
      EXPECT_EQ(g.windows[0].text(), "main");
      EXPECT_EQ(g.windows[1].text(), "popup-*");
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_FALSE(g.scope_ref);
    }
  }
}

TEST(AppCapabilities, BadSiteOriginIsAnError) {
  // A build fails for an empty origin, one without a scheme, one without a host, or a data URL.
  for (const char* origin : {"", "zelk.app", "https://", "data:text/plain,x"}) {
    auto built = build_app_permissions(origin);
    EXPECT_FALSE(built) << origin;
  }
}

}  // namespace
}  // namespace zelk
