/*
 * Nothing to release here: the body is empty.
 */
#include "platform/shell/release.h"

namespace zelk::shell {

void release_app_resources(const AppHandle&) {}

}  // namespace zelk::shell
