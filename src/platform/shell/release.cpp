#include "platform/shell/release.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/app_state.h"
#include "platform/shell/window.h"

namespace zelk::shell {

namespace {

constexpr const char* slot_name = "release-actions";

using Actions = std::vector<std::function<void()>>;

// Main thread only, like every backend slot.
std::shared_ptr<Actions> actions_of(detail::AppState& state) {
  auto& slot = state.backend_slots[slot_name];
  if (!slot) slot = std::make_shared<Actions>();
  return std::static_pointer_cast<Actions>(slot);
}

}  // namespace

void add_release_action(const AppHandle& app, std::function<void()> action) {
  if (!app.valid() || !action) return;
  actions_of(*app.state())->push_back(std::move(action));
}

void release_app_resources(const AppHandle& app) {
  if (!app.valid()) return;
  std::weak_ptr<detail::AppState> weak = app.state();
  (void)query_main_thread(app, [weak]() -> Ok {
    auto state = weak.lock();
    if (!state) return Ok{};
    // Taken out first, so that a second release finds nothing left to do.
    Actions actions = std::move(*actions_of(*state));
    actions_of(*state)->clear();
    for (auto& action : actions) {
      try {
        action();
      } catch (...) {
      }
    }
    return Ok{};
  });
}

}  // namespace zelk::shell
