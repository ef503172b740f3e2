// When the program looks for updates, and what it tells the user.
#pragma once

#include "platform/shell/app.h"

namespace zelk::updates {

// Body of the update thread: a check at once, then one 21,600 s after each
// periodic check has ended. Never returns.
[[noreturn]] void start_update_loop(shell::AppHandle app);

// A user-started check as a detached task on the shared runtime; returns at once.
void spawn_update_check(shell::AppHandle app);

}  // namespace zelk::updates
