// Releasing what the shell holds on the desktop (tray icon, windows) before the
// process hands over to an installer that will replace the executable.
#pragma once

#include <functional>

#include "platform/shell/app.h"

namespace zelk::shell {

// Registers an action that releases one resource; the tray and the windows add
// theirs when they are made. Main thread only.
void add_release_action(const AppHandle& app, std::function<void()> action);

// Runs the registered actions once each, in the order added, on the main
// thread, and waits for them. From any thread; does nothing once the event
// loop has ended. An action that throws is skipped.
void release_app_resources(const AppHandle& app);

}  // namespace zelk::shell
