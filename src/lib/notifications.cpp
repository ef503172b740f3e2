#include "lib/notifications.h"

#include <cstddef>
#include <string>

#include "lib/startup.h"
#include "platform/shell/notifications.h"
#include "platform/shell/opener.h"

namespace zelk {

namespace {

constexpr std::size_t title_limit = 200;
constexpr std::size_t body_limit = 1000;

// The first `limit` Unicode scalar values of UTF-8 text: every byte that is
// not a continuation byte starts one, so a cut never splits a character but
// may split a combining sequence.
std::string take_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return std::string(text.substr(0, i));
    ++count;
  }
  return std::string(text);
}

}  // namespace

void show_notification(std::string_view /*id*/, std::string_view title, std::string_view body,
                       std::string_view /*url*/) {
  const shell::AppHandle* app = global_app_handle().get();
  if (!app) return;
  // Delivery failures are dropped: no caller can do anything about them.
  (void)shell::deliver_notification(*app, take_chars(title, title_limit), take_chars(body, body_limit));
}

void open_notification_settings_page() {
  const shell::AppHandle* app = global_app_handle().get();
  if (!app) return;
  (void)shell::open_with_system_opener(*app, "ms-settings:notifications");
}

}  // namespace zelk
