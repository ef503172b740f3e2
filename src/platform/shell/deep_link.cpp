/*
 * Keeps the links the program was started with, or was handed by a later launch, for pages to read
 * and to be told of. Setup reads the owned schemes from the plugin settings and checks the
 * program's own arguments. Later launches go through handle_launch_arguments, which replaces the
 * current link under the state's mutex and then emits the new-link event. The scheme list starts
 * empty, so launch_link matches nothing until setup has filled it.
 */
#include "platform/shell/deep_link.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/shell/events.h"
#include "platform/shell/plugins.h"
#include "platform/shell/process.h"

namespace zelk::shell {

namespace {

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    // Only ASCII letters are lowered; other bytes, UTF-8 included, pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::shared_ptr<DeepLinkState> deep_link_state(const AppHandle& app) {
  return plugin_state<DeepLinkState>(app, plugin_names::deep_link);
}

}  // namespace

std::vector<std::string> configured_schemes(const context::PluginSettings& plugins) {
  std::vector<std::string> schemes;
  // Each level must be an object; a missing or wrongly typed level gives an empty list, not an
  // error.
  if (!plugins.is_object()) return schemes;
  auto service = plugins.find("deep-link");
  if (service == plugins.end() || !service->is_object()) return schemes;
  auto desktop = service->find("desktop");
  if (desktop == service->end() || !desktop->is_object()) return schemes;
  auto listed = desktop->find("schemes");
  if (listed == desktop->end()) return schemes;
  if (listed->is_string()) {
    // A single text counts as a one-scheme list, so "MyApp" gives {"myapp"}.
    schemes.push_back(lower_ascii(listed->get<std::string>()));
  } else if (listed->is_array()) {
    for (const auto& scheme : *listed) {
      // Entries that are not text are skipped, so ["a", 3] gives {"a"}.
      if (scheme.is_string()) schemes.push_back(lower_ascii(scheme.get<std::string>()));
    }
  }
  return schemes;
}

std::optional<url::Url> launch_link(const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& schemes) {
  if (arguments.size() != 2) return std::nullopt;
  auto parsed = url::Url::parse(arguments[1]);
  if (!parsed) return std::nullopt;
  // An exact comparison against the configured list, which holds lower-case schemes.
  if (std::find(schemes.begin(), schemes.end(), parsed->scheme()) == schemes.end()) return std::nullopt;
  return std::move(parsed.value());
}

Expected<std::optional<std::vector<url::Url>>> current_deep_links(const AppHandle& app) {
  auto state = deep_link_state(app);
  if (!state) return fail(std::string("the URL-scheme links service is not registered"));
  std::lock_guard lock(state->mutex);
  // Copies the links out under the lock; an empty optional means no link has been seen.
  return state->current;
}

bool handle_launch_arguments(const AppHandle& app, const std::vector<std::string>& arguments) {
  auto state = deep_link_state(app);
  if (!state) return false;
  auto link = launch_link(arguments, state->schemes);
  if (!link) return false;
  {
    std::lock_guard lock(state->mutex);
    // A later link replaces the earlier ones rather than joining them.
    state->current = std::vector<url::Url>{*link};
  }
  // Emitted after the lock is released, so a listener may call current_deep_links without blocking
  // on the mutex.
  emit_event(app, deep_link_event, nlohmann::json::array({link->href()}).dump());
  return true;
}

Plugin deep_link_plugin() {
  Plugin plugin;
  plugin.name = std::string(plugin_names::deep_link);
  auto state = std::make_shared<DeepLinkState>();
  plugin.state = state;
  // The schemes come with the context, so they are read when the service is set up.
  plugin.setup = [state](const AppHandle& app) -> Status<> {
    state->schemes = configured_schemes(app.context().config.plugins);
    // At setup the start link is only stored, with no event, and is read through
    // current_deep_links.
    if (auto link = launch_link(program_arguments(), state->schemes)) {
      std::lock_guard lock(state->mutex);
      state->current = std::vector<url::Url>{std::move(*link)};
    }
    return Ok{};
  };
  return plugin;
}

}  // namespace zelk::shell
