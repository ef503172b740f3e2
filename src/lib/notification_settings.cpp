#include "lib/notifications.h"
#include "lib/startup.h"
#include "platform/shell/opener.h"

namespace zelk {

void open_notification_settings_page() {
  const shell::AppHandle* app = global_app_handle().get();
  if (app == nullptr) return;
  // The opener shows the desktop's own notification settings for this address.
  (void)shell::open_with_system_opener(*app, "ms-settings:notifications");
}

}  // namespace zelk
