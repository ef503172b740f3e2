// One page call as the shell hands it to the program's command handler, and
// the one-shot means of answering it. No toolkit type appears here: the
// application and window handles are the shell's, known to this header only
// by name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/expected.h"

namespace zelk::shell {
class AppHandle;
class Window;
}  // namespace zelk::shell

namespace zelk::ipc {

// A call carries either one JSON value (what the bridge always sends) or a
// raw body of bytes.
using RawBody = std::vector<uint8_t>;
using InvokePayload = std::variant<nlohmann::json, RawBody>;

// How a call was settled: a JSON value that resolves the page's promise, or
// an error text that rejects it.
struct InvokeResponse {
  bool ok = true;
  nlohmann::json value;      // when ok
  std::string error;         // when not ok
};

// Settles one call exactly once. Copies share one state, so a task on another
// thread may hold a copy; whichever copy answers first wins and every later
// answer is dropped. Safe to use from any thread.
class InvokeResponder {
 public:
  using Sink = std::function<void(InvokeResponse)>;

  InvokeResponder() = default;
  explicit InvokeResponder(Sink sink);

  // Each returns false when the call had already been answered (or the
  // responder has no sink), and then does nothing.
  bool resolve(nlohmann::json value) const;
  bool reject(std::string text) const;
  bool respond(InvokeResponse response) const;

  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct InvokeCall {
  std::string command;
  InvokePayload payload = nlohmann::json::object();
  std::string window_label;
  std::string webview_label;
  // Filled by the shell; the program reaches them only through the shell's
  // own functions.
  std::shared_ptr<const shell::AppHandle> app;
  std::shared_ptr<const shell::Window> window;
  InvokeResponder responder;
};

// A body without a value answers the JSON null; a failure answers its text.
void respond_unit_or_error(const InvokeResponder& responder, const Status<>& result);

// "Command {} not found"
std::string not_found_text(std::string_view command);

}  // namespace zelk::ipc
