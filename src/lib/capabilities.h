// The program's capability set as live objects: its own permission group, the
// command grant table with every pattern compiled, and the permission checker
// built from them. The grants themselves were resolved from capabilities/
// when the program was built; only the site's origin is filled in here, from
// the build constants, so both builds share one table.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "platform/acl/acl.h"

namespace zelk {

// Name of the program's own permission group.
inline constexpr std::string_view app_acl_group = "__app-acl__";

// The permission sets: "__app-acl__" with an allow- and a deny- permission
// per page command, every allow before every deny. The stock groups of the
// shell's services are left out: no grant names their commands, so they take
// no part in any decision.
acl::PermissionSets make_permission_sets();

// Permission sets, grant table (empty deny table, no scopes, own commands
// checked) and the checker built from them.
Expected<std::shared_ptr<const acl::PermissionAuthority>> build_app_permissions(
    std::string_view site_origin);

}  // namespace zelk
