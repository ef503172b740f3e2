// The page command table: matches a granted call's name against the ten page
// commands, takes its arguments in order and hands them to the command's
// body. The bodies belong to the parts that own windows, notifications and
// the runtime; they reach this table through CommandBodies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "platform/ipc/invoke.h"

namespace zelk {

struct NotifyArgs {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> url;
};

// The command bodies. Each gets the call for its implied argument (the
// calling window or the application handle, which only the shell can give
// out) and the arguments already read. A body that answers Status answers
// null on success and its error text on failure.
struct CommandBodies {
  std::function<void(const NotifyArgs&)> notify;
  // Sends the badge to the calling window: the value badge_value gave, or
  // none to clear it. Fails only when the message could not be handed over.
  std::function<Status<>(const ipc::InvokeCall&, std::optional<int64_t> badge)> set_badge;
  // Hands an already checked http, https or mailto address (the parser's
  // serialization) to the system opener; the opener's own failure is dropped.
  std::function<void(const ipc::InvokeCall&, const std::string& href)> open_external_url;
  std::function<Status<>(const ipc::InvokeCall&, double width, double height)> resize_pip;
  std::function<void(const ipc::InvokeCall&)> close_pip;
  // Fails only with the shell's own text when the calling web view is not
  // its window's own; that text reaches the page as it stands.
  std::function<Status<>(const ipc::InvokeCall&)> focus_window;
  std::function<void()> open_notification_settings;
  // Starts the task that answers a permission call later, from a runtime
  // worker; see permission_answer_job and permission_answer.
  std::function<void(ipc::InvokeResponder)> answer_permission;
};

// True when the name is one of the ten (exact bytes); the call has then been
// answered, or its answering task started. False leaves the call unanswered
// for the shell to reject with "Command {} not found".
bool dispatch_command(const ipc::InvokeCall& call, const CommandBodies& bodies);

// The badge for a count: positive counts up to 99999, anything else clears.
std::optional<int64_t> badge_value(int64_t count);

// The address open_external_url would open, or the text it answers instead:
// the URL parser's error, or "unsupported scheme".
Expected<std::string> external_url_target(std::string_view text);

// The blocking job of both permission commands.
std::string permission_answer_job();
// The answer from the job's outcome: its text, or "denied" when it could not
// be joined.
std::string permission_answer(const std::optional<std::string>& joined);

}  // namespace zelk
