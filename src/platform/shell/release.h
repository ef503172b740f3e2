// What the update service hands back to the desktop right before it starts an
// installer that will replace the executable.
#pragma once

#include "platform/shell/app.h"

namespace zelk::shell {

// On this desktop the tray item and the windows belong to the process and go
// with it, and an installer start that fails leaves the program running as it
// was: there is nothing to release first. From any thread.
void release_app_resources(const AppHandle& app);

}  // namespace zelk::shell
