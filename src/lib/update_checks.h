// When the program looks for updates, and what it tells the user. The update
// service itself (release check, download, signature check, installer start)
// is src/updates; this module decides when to ask it and what to show.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "lib/ui_texts.h"
#include "platform/shell/app.h"

namespace zelk {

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

// How a check ended that the user may hear of. A started installer ends the
// process, so it is never reported.
enum class UpdateCheckOutcome { failed, up_to_date };

struct UpdateCheckNotice {
  std::string_view id;
  std::string_view title;
  std::string_view body;  // from `texts`
};

// The one notification a check ends with, in the given table's words; none
// for a periodic check.
std::optional<UpdateCheckNotice> update_check_notice(UpdateCheckOutcome outcome, bool user_initiated,
                                                     const UiTexts& texts);

}  // namespace zelk
