// The capability set as constants, written by gen_grants from capabilities/
// when the program is built. Remote addresses may hold the placeholders
// "$SITE_ORIGIN" and "$SITE_WWW_ORIGIN", filled from the build constants when
// the patterns are compiled, so the product and the end-to-end build share
// this table.
#pragma once

#include <span>
#include <string_view>

namespace zelk::generated {

// One permission of the program's own group.
struct PermissionDef {
  std::string_view name;     // "allow-set-badge"
  std::string_view command;  // "set_badge"
  bool allow;
};

struct GrantDef {
  bool local;            // otherwise remote, with `url`
  std::string_view url;  // URL-pattern text, placeholders unfilled
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
};

struct CommandGrantsDef {
  std::string_view command;
  std::span<const GrantDef> grants;
};

struct CapabilityData {
  std::span<const PermissionDef> app_permissions;  // every allow-, then every deny-
  std::span<const CommandGrantsDef> allowed;       // sorted by command
  std::span<const CommandGrantsDef> denied;        // sorted by command
};

const CapabilityData& capability_data();

}  // namespace zelk::generated
