// Any name and any arguments: dispatch_command never crashes, answers every
// call it takes exactly once, and leaves the others unanswered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/commands.h"

// The first byte chooses the name length, from 0 to 39. For example, the bytes
// {5,'n','o','t','i','f','y','{','}'} give the name "notif" and the body "y{}".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t name_len = data[0] % 40;
  // Inputs too short to hold the chosen name are skipped, not truncated.
  if (size < 1 + name_len) return 0;
  const uint8_t* body = data + 1 + name_len;
  const size_t body_len = size - 1 - name_len;

  zelk::ipc::InvokeCall call;
  call.command.assign(reinterpret_cast<const char*>(data + 1), name_len);
  // With exceptions off, invalid JSON gives a discarded value instead of throwing, so a body that
  // is not JSON reaches dispatch as raw bytes.
  auto json = nlohmann::json::parse(body, body + body_len, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    call.payload = zelk::ipc::RawBody(body, body + body_len);
  } else {
    call.payload = std::move(json);
  }
  int answers = 0;
  // Counts answers so the final check can tell a missing reply from a doubled one.
  call.responder = zelk::ipc::InvokeResponder([&](zelk::ipc::InvokeResponse) { ++answers; });

  zelk::CommandBodies bodies;
  bodies.notify = [](const zelk::NotifyArgs&) {};
  bodies.set_badge = [](const zelk::ipc::InvokeCall&, std::optional<int64_t> badge) -> zelk::Status<> {
    // Aborts when dispatch hands this body a badge outside 1..99999, so a clamp that dispatch
    // fails to apply shows up as a crash. An empty optional, which clears the badge, is accepted.
    if (badge && (*badge < 1 || *badge > 99999)) std::abort();
    return zelk::Ok{};
  };
  bodies.open_external_url = [](const zelk::ipc::InvokeCall&, const std::string& href) {
    // Aborts if dispatch ever passes on a link whose scheme is not http, https or mailto.
    if (!(href.starts_with("http:") || href.starts_with("https:") || href.starts_with("mailto:"))) {
      std::abort();
    }
  };
  bodies.resize_pip = [](const zelk::ipc::InvokeCall&, double, double) -> zelk::Status<> {
    return zelk::Ok{};
  };
  bodies.close_pip = [](const zelk::ipc::InvokeCall&) {};
  bodies.focus_window = [](const zelk::ipc::InvokeCall&) -> zelk::Status<> { return zelk::Ok{}; };
  bodies.open_notification_settings = [] {};
  bodies.answer_permission = [](zelk::ipc::InvokeResponder r) {
    r.resolve(zelk::permission_answer(zelk::permission_answer_job()));
  };

  const bool handled = zelk::dispatch_command(call, bodies);
  // A handled call must get exactly one answer. An unhandled call must get none.
  if (answers != (handled ? 1 : 0)) std::abort();
  return 0;
}
