// Built only while src/updates has no sources (see src/lib/CMakeLists.txt):
// the tray's "check-updates" starts nothing until the update checks exist.
#include "updates/update_checks.h"

namespace zelk::updates {

void spawn_update_check(shell::AppHandle /*app*/) {}

}  // namespace zelk::updates
