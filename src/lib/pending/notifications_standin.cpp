// Built only while src/lib/notifications.cpp is absent (see
// src/lib/CMakeLists.txt): notifications show nothing yet.
#include "lib/notifications.h"

namespace zelk {

void show_notification(std::string_view /*id*/, std::string_view /*title*/, std::string_view /*body*/,
                       std::string_view /*url*/) {}

}  // namespace zelk
