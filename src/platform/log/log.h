// Diagnostic records of the platform services. The program installs no logger,
// so every record is dropped; the calls stay to mark what a logger would see.
#pragma once

#include <string_view>

namespace zelk::log {

enum class Level { error, warn, info, debug };

inline void log_record(Level /*level*/, std::string_view /*message*/) noexcept {}

}  // namespace zelk::log
