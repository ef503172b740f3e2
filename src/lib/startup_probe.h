// Test switches of the end-to-end executable. The product links a definition
// that switches nothing and records nothing (src/startup_probe_product.cpp);
// the end-to-end build links src/startup_probe_e2e.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zelk::startup_probe {

// The start-up step made to fail: "thread", "context", "build" or "setup".
std::optional<std::string> forced_failure();

// Hands one event (a JSON object) to the test that started the process.
void record(const nlohmann::json& event);

// Called once the setup step has run, with a way to end the application
// through its event loop, so a test can have it end in order.
void on_setup(std::function<void()> quit);

}  // namespace zelk::startup_probe
