/*
 * Names pop-up windows through the shared window-label scheme.
 */
#include "lib/navigation.h"

#include "lib/site.h"

namespace zelk {

std::string popup_label(uint32_t number) { return window_label(WindowKind::Popup, number); }

}  // namespace zelk
