// Built only while src/lib/notifications.cpp is absent (see
// src/lib/CMakeLists.txt): notifications show nothing yet, and the
// notification settings open through the opener as they will there.
#include "lib/notifications.h"
#include "lib/startup.h"
#include "platform/shell/opener.h"

namespace zelk {

void show_notification(std::string_view /*id*/, std::string_view /*title*/, std::string_view /*body*/,
                       std::string_view /*url*/) {}

void open_notification_settings_page() {
  const shell::AppHandle* app = global_app_handle().get();
  if (app == nullptr) return;
  (void)shell::open_with_system_opener(*app, "ms-settings:notifications");
}

}  // namespace zelk
