// The desktop-notification service: shows a title and a body on the desktop.
// Toolkit-free; the GTK backend delivers over the session bus.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.h"
#include "platform/shell/app.h"

namespace zelk::shell {

// What the service keeps: the name the desktop shows as the sender.
struct NotificationService {
  std::string app_name;
};

// Hands the notification to the desktop from a job on the shared runtime and
// returns at once. Fails only when the application has no notification
// service; whatever the desktop does with it (no daemon, no bus, a refusal)
// is never reported.
// Titles are plain text for every daemon; a daemon that advertises
// "body-markup" reads the body as markup, so the body is escaped for it and
// shows as written. So it is, too, until the daemon that owns the name has
// said what it reads; no caller ever waits for that answer.
Status<> deliver_notification(const AppHandle& app, std::string title, std::string body);

// "&", "<" and ">" written as the entities a markup reader shows as those characters.
std::string escape_body_markup(std::string_view text);

}  // namespace zelk::shell
