// When the program looks for updates, and what it tells the user.
#pragma once

#include <chrono>

#include "platform/shell/app.h"

namespace zelk::updates {

// The pause after each periodic check, counted from the check's end.
inline constexpr std::chrono::seconds update_check_interval{21'600};

// Body of the update thread: a check at once, then one 21,600 s after each
// periodic check has ended. Never returns.
[[noreturn]] void start_update_loop(shell::AppHandle app);

// A user-started check as a detached task on the shared runtime; returns at once.
void spawn_update_check(shell::AppHandle app);

// One check to its end. A newer release is installed without asking, which
// ends the process. Only a user-started check reports, in one notification:
// that the running version is the latest, or that the check failed (every
// failure alike).
void run_update_check(const shell::AppHandle& app, bool user_initiated);

}  // namespace zelk::updates
