// zelk links: the sign-in return and site paths shown in the main window.
// Every link, whether it came from the command line, a later launch or a
// navigation, goes through handle_deep_link. on_second_instance is declared
// in lib/startup.h, where run hands it to the single-instance guard.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/shell/app.h"
#include "platform/url/url.h"

namespace zelk {

// 1 to 512 bytes, each an ASCII letter or digit or one of "-._~".
bool is_valid_auth_code(std::string_view code);

// Not empty, starts with "/", and is "/" itself or does not start with "//".
bool is_site_path(std::string_view text);

// What a link asks of the main window, decided without touching any window.
namespace link_action {
struct Nothing {};
// Get or create the main window, then show and focus it.
struct ShowMain {};
// eval_in_main with this script.
struct RunInMain {
  std::string script;
};
}  // namespace link_action
using LinkAction = std::variant<link_action::Nothing, link_action::ShowMain, link_action::RunInMain>;

// The script that sends the main page to `path` of the site at `origin`: the
// site's own client-side navigation when the page is on that origin and offers
// it, a plain location change otherwise. None when `path` is not a site path.
std::optional<std::string> site_navigation_script(std::string_view path, const url::Url& origin);

// What navigate_main would do with `path`.
LinkAction navigation_action(std::string_view path, const url::Url& origin);

// What handle_deep_link does with `link` for the site at `origin`.
LinkAction deep_link_action(const url::Url& link, const url::Url& origin);

// Carries an action out; every failure is dropped.
void carry_out(const shell::AppHandle& app, const LinkAction& action);

// The one entry for a zelk link; never reports a failure.
void handle_deep_link(const shell::AppHandle& app, const url::Url& link);

// Sends the main page to a path of the site; does nothing for other texts.
void navigate_main(const shell::AppHandle& app, std::string_view path);

// A JSON array of URL texts with nothing but white space after it; none when
// the text is anything else or one of its texts is no URL.
std::optional<std::vector<url::Url>> parse_url_list(std::string_view payload);

// The listener of "deep-link://new-url": hands each link of a well-formed
// payload to handle_deep_link, in order; ignores any other payload whole.
void open_url_listener(const shell::AppHandle& app, std::string_view payload);

}  // namespace zelk
