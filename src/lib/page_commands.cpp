/*
 * Supplies the bodies behind the page commands and the handler that dispatches to them.
 * make_command_bodies fills a CommandBodies table, mostly with thin wrappers that check the call's
 * application or window before passing on to the notification, window, floating-window and link
 * helpers. handle_page_command builds that table once and passes each call to dispatch_command,
 * rejecting names it does not know. Failures reach the page as error texts.
 */
#include "lib/page_commands.h"

#include <string>
#include <utility>

#include "lib/navigation_policy.h"
#include "lib/notifications.h"
#include "lib/pip_window.h"
#include "lib/windows.h"
#include "platform/shell/opener.h"
#include "platform/shell/runtime.h"
#include "platform/shell/window.h"

namespace zelk {

namespace {

constexpr std::string_view send_failed_text = "runtime error: failed to send message to the webview";

Status<> set_badge(const ipc::InvokeCall& call, std::optional<int64_t> badge) {
  // A call without a window is answered with the same text as a message that could not be sent.
  if (!call.window) return fail(std::string(send_failed_text));
  // The shell's badge handling derives the desktop entry (identifier + ".desktop").
  if (!shell::send_window_message(*call.window, shell::SetBadgeCount{badge})) {
    return fail(std::string(send_failed_text));
  }
  return Ok{};
}

void open_external_url(const ipc::InvokeCall& call, const std::string& href) {
  if (call.app) open_external_url_for(*call.app, shell::WebView(*call.app, call.webview_label), href);
}

// Only a window's own web view may focus it; a web view whose label differs from its window's
// label is refused.
Status<> focus_window(const ipc::InvokeCall& call) {
  if (!call.window || call.webview_label != call.window_label) {
    return fail(std::string("the calling web view is not its window's own web view"));
  }
  show_and_focus(*call.window);
  return Ok{};
}

// Runs permission_answer_job as a blocking job inside an async task, then resolves the responder
// with permission_answer of the joined text, or of nothing when the join gave none.
void answer_permission(ipc::InvokeResponder responder) {
  auto task = shell::spawn_async_task([responder]() {
    auto joined = shell::block_on(shell::spawn_blocking_job(&permission_answer_job));
    responder.resolve(permission_answer(joined ? std::optional<std::string>(std::move(*joined)) : std::nullopt));
    return Ok{};
  });
  // A task that could not even start still owes the page its answer.
  if (task.is_finished() && !std::move(task).join()) responder.resolve(permission_answer(std::nullopt));
}

// resize_pip reports a missing window or a bad size itself once the application is known.
Status<> resize_floating_window(const ipc::InvokeCall& call, double width, double height) {
  // Without an application there is no window to find either.
  if (!call.app) return fail(std::string("no floating window"));
  return resize_pip(*call.app, width, height);
}

void close_floating_window(const ipc::InvokeCall& call) {
  if (call.app) close_pip(*call.app);
}

}  // namespace

CommandBodies make_command_bodies() {
  CommandBodies bodies;
  bodies.notify = [](const NotifyArgs& a) { show_notification(a.id, a.title, a.body, a.url.value_or("")); };
  bodies.set_badge = &set_badge;
  bodies.open_external_url = &open_external_url;
  bodies.focus_window = &focus_window;
  bodies.open_notification_settings = &open_notification_settings_page;
  bodies.answer_permission = &answer_permission;
  bodies.resize_pip = &resize_floating_window;
  bodies.close_pip = &close_floating_window;
  return bodies;
}

void handle_page_command(ipc::InvokeCall& call) {
  // Built on the first command and shared by every later call; initialisation of a function-local
  // static runs once.
  static const CommandBodies bodies = make_command_bodies();
  if (!dispatch_command(call, bodies)) call.responder.reject(ipc::not_found_text(call.command));
}

}  // namespace zelk
