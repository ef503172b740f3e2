/*
 * Product build's start-up probe: nothing is forced, recorded or watched.
 */
#include "lib/startup_probe.h"

namespace zelk::startup_probe {

std::optional<std::string> forced_failure() { return std::nullopt; }

void record(const nlohmann::json& /*event*/) {}

void on_setup(std::function<void()> /*quit*/) {}

}  // namespace zelk::startup_probe
