/*
 * Keeps a per-app list of named listeners and calls every listener whose name matches an emitted
 * event, in registration order.
 */
#include "platform/shell/events.h"

#include <utility>

#include "platform/shell/app_state.h"

namespace zelk::shell {

void listen_event(const AppHandle& app, std::string name, EventListener listener) {
  // An invalid app or an empty listener is dropped silently.
  if (!app.valid() || !listener) return;
  auto& registry = app.state()->events;
  std::lock_guard lock(registry.mutex);
  // Duplicates are kept, and each registration is called once per matching emit.
  registry.listeners.emplace_back(std::move(name), std::make_shared<EventListener>(std::move(listener)));
}

void emit_event(const AppHandle& app, std::string_view name, std::string_view payload) {
  if (!app.valid()) return;
  std::vector<std::shared_ptr<EventListener>> matching;
  {
    // Called outside the lock, so that a listener may listen or emit in turn.
    auto& registry = app.state()->events;
    std::lock_guard lock(registry.mutex);
    for (const auto& [event, listener] : registry.listeners) {
      if (event == name) matching.push_back(listener);
    }
  }
  // Only the snapshot taken above is called, so listeners added during these calls wait for the
  // next emit.
  for (const auto& listener : matching) (*listener)(payload);
}

}  // namespace zelk::shell
