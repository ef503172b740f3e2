/*
 * Responder copies share one State through a shared pointer. respond flips the atomic answered
 * flag with an exchange, so exactly one caller, on whichever thread, runs the sink. resolve and
 * reject only build the response for it.
 */
#include "platform/ipc/invoke.h"

#include <atomic>

namespace zelk::ipc {

struct InvokeResponder::State {
  std::atomic<bool> answered{false};
  Sink sink;
};

InvokeResponder::InvokeResponder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

bool InvokeResponder::respond(InvokeResponse response) const {
  // A default-constructed responder has no state, and an empty sink never marks the call answered,
  // so both cases report false without using up the answer.
  if (!state_ || !state_->sink) return false;
  if (state_->answered.exchange(true, std::memory_order_acq_rel)) return false;
  state_->sink(std::move(response));
  return true;
}

bool InvokeResponder::resolve(nlohmann::json value) const {
  return respond(InvokeResponse{true, std::move(value), {}});
}

bool InvokeResponder::reject(std::string text) const {
  return respond(InvokeResponse{false, nullptr, std::move(text)});
}

bool InvokeResponder::answered() const {
  return state_ && state_->answered.load(std::memory_order_acquire);
}

void respond_unit_or_error(const InvokeResponder& responder, const Status<>& result) {
  if (!result) {
    responder.reject(result.error());
  } else {
    responder.resolve(nullptr);
  }
}

std::string not_found_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not found";
  return text;
}

}  // namespace zelk::ipc
