// Desktop notifications the program shows, and the system's notification settings.
#pragma once

#include <string_view>

namespace zelk {

// Shows title (cut to 200 Unicode scalar values) and body (cut to 1000). Does
// nothing until the setup step has stored the application handle; never waits
// for the desktop and never reports a failure. Any thread.
void show_notification(std::string_view id, std::string_view title, std::string_view body,
                       std::string_view url);

// Opens the operating system's notification settings; failures are dropped.
void open_notification_settings_page();

}  // namespace zelk
