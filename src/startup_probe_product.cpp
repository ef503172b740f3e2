#include "lib/startup_probe.h"

namespace zelk::startup_probe {

std::optional<std::string> forced_failure() { return std::nullopt; }

bool menu_update_check_requested() { return false; }

void record(const nlohmann::json& /*event*/) {}

}  // namespace zelk::startup_probe
