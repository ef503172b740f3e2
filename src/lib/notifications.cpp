// Placeholder until the desktop notifications land: shows nothing. The
// notification work replaces this file whole.
#include "lib/notifications.h"

namespace zelk {

void show_notification(std::string_view /*id*/, std::string_view /*title*/, std::string_view /*body*/,
                       std::string_view /*url*/) {}

void open_notification_settings_page() {}

}  // namespace zelk
