// Application events: listeners by event name, called inside the emitting
// call in the order they were added.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/app.h"

namespace zelk::shell {

using EventListener = std::function<void(std::string_view payload)>;

// Later emissions of `name` reach the listener.
void listen_event(const AppHandle& app, std::string name, EventListener listener);

// Calls every listener of `name` with the payload before returning. A listener
// may listen or emit itself; one added during an emission hears only later ones.
void emit_event(const AppHandle& app, std::string_view name, std::string_view payload);

namespace detail {
struct EventRegistry {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<EventListener>>> listeners;  // under mutex
};
}  // namespace detail

}  // namespace zelk::shell
