// How the program's pop-up windows are named. What a window does with its
// page's requests is decided in platform/shell/request_rule.h and carried
// out by navigation_policy.h.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

// The label of the pop-up window numbered `number`.
std::string popup_label(uint32_t number);

}  // namespace zelk
