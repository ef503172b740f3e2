/*
 * Maps page command names to handlers. Each handler reads the call's arguments, checks them, runs
 * the matching body from CommandBodies and settles the call's responder. Arguments are read in
 * order, and the call is rejected with the first argument error, so a body runs only once its
 * arguments are all read. Most handlers then answer with an empty success or with the body's
 * Status. dispatch_command picks the handler by exact name and reports whether one existed.
 * badge_value and external_url_target hold the value rules that set_badge and open_external_url
 * apply before their bodies.
 */
#include "lib/commands.h"

#include <algorithm>
#include <string_view>

#include "platform/ipc/args.h"
#include "platform/url/url.h"

namespace zelk {

namespace {

using ipc::InvokeCall;

// Most handlers settle through here, passing Ok{} or the Status their body returned.
void answer(const InvokeCall& call, const Status<>& result) {
  ipc::respond_unit_or_error(call.responder, result);
}

template <class T>
bool refuse_if_error(const InvokeCall& call, const Expected<T>& arg) {
  if (arg) return false;
  call.responder.reject(arg.error());
  return true;
}

void run_notify(const InvokeCall& call, const CommandBodies& bodies) {
  // Keys in record order: the first one missing is the one named.
  auto id = ipc::command_arg_string(call, "id");
  if (refuse_if_error(call, id)) return;
  auto title = ipc::command_arg_string(call, "title");
  if (refuse_if_error(call, title)) return;
  auto body = ipc::command_arg_string(call, "body");
  if (refuse_if_error(call, body)) return;
  auto url = ipc::command_arg_optional_string(call, "url");
  if (refuse_if_error(call, url)) return;
  // url may be absent; it reaches the body as the optional it was read as.
  bodies.notify(NotifyArgs{std::move(*id), std::move(*title), std::move(*body), std::move(*url)});
  answer(call, Ok{});
}

void run_set_badge(const InvokeCall& call, const CommandBodies& bodies) {
  auto count = ipc::command_arg_i64(call, "count");
  if (refuse_if_error(call, count)) return;
  // The count is mapped before the body sees it: 0 or below becomes no badge, and 150000 becomes
  // 99999.
  answer(call, bodies.set_badge(call, badge_value(*count)));
}

void run_open_external_url(const InvokeCall& call, const CommandBodies& bodies) {
  auto url = ipc::command_arg_string(call, "url");
  if (refuse_if_error(call, url)) return;
  // Only the re-serialized href reaches the body. A parse failure or a refused scheme rejects the
  // call with that error text.
  auto target = external_url_target(*url);
  if (!target) {
    call.responder.reject(target.error());
    return;
  }
  bodies.open_external_url(call, *target);
  answer(call, Ok{});
}

void run_resize_pip(const InvokeCall& call, const CommandBodies& bodies) {
  auto width = ipc::command_arg_f64(call, "width");
  if (refuse_if_error(call, width)) return;
  auto height = ipc::command_arg_f64(call, "height");
  if (refuse_if_error(call, height)) return;
  // The sizes are passed to the body without checks here, and its Status decides the answer.
  answer(call, bodies.resize_pip(call, *width, *height));
}

void run_close_pip(const InvokeCall& call, const CommandBodies& bodies) {
  bodies.close_pip(call);
  answer(call, Ok{});
}

void run_focus_window(const InvokeCall& call, const CommandBodies& bodies) {
  answer(call, bodies.focus_window(call));
}

void run_remove_notification(const InvokeCall& call, const CommandBodies&) {
  // A notification the system already shows stays; only the id is checked.
  auto id = ipc::command_arg_string(call, "id");
  if (refuse_if_error(call, id)) return;
  answer(call, Ok{});
}

void run_permission(const InvokeCall& call, const CommandBodies& bodies) {
  // Both permission commands share this handler. It passes the responder to the body to settle
  // instead of answering here.
  bodies.answer_permission(call.responder);
}

void run_open_notification_settings(const InvokeCall& call, const CommandBodies& bodies) {
  bodies.open_notification_settings();
  answer(call, Ok{});
}

struct Entry {
  std::string_view name;
  void (*run)(const InvokeCall&, const CommandBodies&);
};

// Scanned in order over ten entries. All names differ, so the order does not change which handler
// runs.
constexpr Entry table[] = {
    {"notify", run_notify},
    {"set_badge", run_set_badge},
    {"open_external_url", run_open_external_url},
    {"resize_pip", run_resize_pip},
    {"close_pip", run_close_pip},
    {"focus_window", run_focus_window},
    {"remove_notification", run_remove_notification},
    {"notification_permission", run_permission},
    {"request_notification_permission", run_permission},
    {"open_notification_settings", run_open_notification_settings},
};

}  // namespace

bool dispatch_command(const InvokeCall& call, const CommandBodies& bodies) {
  for (const auto& entry : table) {
    // Byte for byte: no case folding, trimming or prefix matching.
    if (entry.name == call.command) {
      entry.run(call, bodies);
      return true;
    }
  }
  // False means no handler ran and the responder is untouched, so answering is left to the caller.
  return false;
}

std::optional<int64_t> badge_value(int64_t count) {
  if (count <= 0) return std::nullopt;
  // Example: 3 stays 3, 123456 becomes 99999, and 0 or -2 becomes nullopt.
  return std::min<int64_t>(count, 99999);
}

Expected<std::string> external_url_target(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return fail(std::string(url::error_text(parsed.error())));
  const std::string scheme = parsed->scheme();
  // Only http, https and mailto are let through. Every other scheme, file and javascript included,
  // is refused.
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    return fail(std::string("unsupported scheme"));
  }
  return parsed->href();
}

std::string permission_answer_job() { return "granted"; }

// With no joined answer, the permission reads as denied.
std::string permission_answer(const std::optional<std::string>& joined) {
  return joined ? *joined : "denied";
}

}  // namespace zelk
