#include "updates/update_checks.h"

#include <optional>
#include <string_view>
#include <utility>

#include "lib/notifications.h"
#include "lib/ui_texts.h"
#include "platform/shell/runtime.h"
#include "platform/shell/threads.h"
#include "updates/updater.h"

namespace zelk::updates {

namespace {

constexpr std::string_view notification_id = "zelk-update-check";
// The product name, the same in every language.
constexpr std::string_view notification_title = "ZELK";

void report(bool user_initiated, std::string_view body) {
  if (user_initiated) show_notification(notification_id, notification_title, body, "");
}

void report_failure(bool user_initiated) {
  if (user_initiated) report(true, ui_texts_cell().update_check_failed_body);
}

void check_once(const shell::AppHandle& app, bool user_initiated) {
  std::optional<UpdateInfo> release;
  {
    // The updater lives only until the check has answered.
    auto updater = get_updater(app);
    if (!updater) return report_failure(user_initiated);
    auto checked = check_for_update(*updater);
    if (!checked) return report_failure(user_initiated);
    if (!*checked) {
      if (user_initiated) report(true, ui_texts_cell().up_to_date_body);
      return;
    }
    release = std::move(**checked);
  }
  // Returns only when the download, the signature check or the installer
  // start failed; a started installer ends the process inside.
  auto installed = download_and_install_update(*release, [](size_t, std::optional<uint64_t>) {}, [] {});
  if (!installed) report_failure(user_initiated);
}

}  // namespace

void run_update_check(const shell::AppHandle& app, bool user_initiated) {
  // A check never fails to its caller: whatever goes wrong is one more way of
  // failing, and the update thread must live on for the next check.
  try {
    check_once(app, user_initiated);
  } catch (...) {
    try {
      report_failure(user_initiated);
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

}  // namespace zelk::updates
