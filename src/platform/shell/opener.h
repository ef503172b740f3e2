// The system opener: hands a URL to the desktop's default handler for it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/expected.h"
#include "platform/shell/app.h"

namespace zelk::shell {

// The full text of a URL to the system's default handler. A scheme whose
// default handler also opens folders is refused, whatever its name.
Status<> open_with_system_opener(const AppHandle& app, std::string_view url);
// The same through the opener service's state, with no program chosen.
Status<> open_url_with_opener(const AppHandle& app, std::string_view url);

// What the opener does with a text, decided before anything is started.
namespace opener_route {
// Hand the URL (its serialization) to the desktop's default handler.
struct DefaultHandler {
  std::string url;
};
// The desktop's notification settings, in place of the Windows settings page.
struct NotificationSettings {};
// Nothing is started; the reason comes back as the error.
struct Refused {
  std::string reason;
};
}  // namespace opener_route
using OpenerRoute =
    std::variant<opener_route::DefaultHandler, opener_route::NotificationSettings, opener_route::Refused>;

// The schemes whose URLs desktops serve as files, in lower case: the rule's
// fixed list (refused_local_schemes: file, resource, smb, sftp, trash, mtp and
// the like, those of GVfs and of KDE's KIO whether or not they are installed,
// and those of help and manual viewers) and whatever else GIO's file system
// layer names; http, https and mailto are left out, as the desktop hands
// those to programs.
// Any thread.
const std::vector<std::string>& local_file_schemes();

// Local files are never handed on: every opener call can come from a page
// (navigation and new-window decisions), and a file URL would run or show
// whatever the desktop associates with that file. URLs of `file_schemes`
// are files too (a share opened this way is mounted first).
OpenerRoute route_for_opener(std::string_view url, std::span<const std::string> file_schemes);

// A program that shows the desktop's notification settings: its name, looked
// up on PATH, and the arguments it takes after its own path.
struct SettingsProgram {
  std::string_view program;
  std::string_view argument;
};
inline constexpr SettingsProgram notification_settings_programs[] = {
    {"gnome-control-center", "notifications"},
};

}  // namespace zelk::shell
