#include "lib/update_checks.h"

#include <optional>
#include <string_view>
#include <utility>

#include "lib/notifications.h"
#include "platform/shell/runtime.h"
#include "platform/shell/threads.h"
#include "updates/updater.h"

namespace zelk {

namespace {

constexpr std::string_view notification_id = "zelk-update-check";
// The product name, the same in every language.
constexpr std::string_view notification_title = "ZELK";

void report(UpdateCheckOutcome outcome, bool user_initiated) {
  // A periodic check shows nothing and reads no texts.
  if (!user_initiated) return;
  if (auto notice = update_check_notice(outcome, user_initiated, ui_texts_cell())) {
    show_notification(notice->id, notice->title, notice->body, "");
  }
}

void check_once(const shell::AppHandle& app, bool user_initiated) {
  std::optional<updates::UpdateInfo> release;
  {
    // The updater lives only until the check has answered.
    auto updater = updates::get_updater(app);
    if (!updater) return report(UpdateCheckOutcome::failed, user_initiated);
    auto checked = updates::check_for_update(*updater);
    if (!checked) return report(UpdateCheckOutcome::failed, user_initiated);
    if (!*checked) return report(UpdateCheckOutcome::up_to_date, user_initiated);
    release = std::move(**checked);
  }
  // Returns only when the download, the signature check or the installer
  // start failed; a started installer ends the process inside.
  auto installed =
      updates::download_and_install_update(*release, [](size_t, std::optional<uint64_t>) {}, [] {});
  if (!installed) report(UpdateCheckOutcome::failed, user_initiated);
}

}  // namespace

std::optional<UpdateCheckNotice> update_check_notice(UpdateCheckOutcome outcome, bool user_initiated,
                                                     const UiTexts& texts) {
  if (!user_initiated) return std::nullopt;
  const std::string_view body =
      outcome == UpdateCheckOutcome::up_to_date ? texts.up_to_date_body : texts.update_check_failed_body;
  return UpdateCheckNotice{notification_id, notification_title, body};
}

void run_update_check(const shell::AppHandle& app, bool user_initiated) {
  // A check never fails to its caller: whatever goes wrong is one more way of
  // failing, and the update thread must live on for the next check.
  try {
    check_once(app, user_initiated);
  } catch (...) {
    try {
      report(UpdateCheckOutcome::failed, user_initiated);
    } catch (...) {
    }
  }
}

void start_update_loop(shell::AppHandle app) {
  for (;;) {
    run_update_check(app, false);
    shell::sleep_thread(update_check_interval);
  }
}

void spawn_update_check(shell::AppHandle app) {
  // Nobody waits for the task, cancels it or reads its result.
  (void)shell::spawn_async_task([app = std::move(app)]() mutable -> Ok {
    run_update_check(app, true);
    app = shell::AppHandle();
    return Ok{};
  });
}

}  // namespace zelk
