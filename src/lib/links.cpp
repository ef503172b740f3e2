// Where links meet the windows: carrying out what link_rules.cpp decided.
#include <utility>

#include "lib/links.h"
#include "lib/site.h"
#include "lib/startup.h"
#include "lib/startup_probe.h"
#include "lib/windows.h"
#include "platform/shell/deep_link.h"

namespace zelk {

namespace {

void show_main(const shell::AppHandle& app) {
  if (auto window = get_or_create_main_window(app)) show_and_focus(window.value());
}

}  // namespace

void carry_out(const shell::AppHandle& app, const LinkAction& action) {
  if (std::holds_alternative<link_action::ShowMain>(action)) {
    show_main(app);
  } else if (const auto* run = std::get_if<link_action::RunInMain>(&action)) {
    eval_in_main(app, run->script);
  }
}

void handle_deep_link(const shell::AppHandle& app, const url::Url& link) {
  carry_out(app, deep_link_action(link, site_origin()));
}

void navigate_main(const shell::AppHandle& app, std::string_view path) {
  carry_out(app, navigation_action(path, site_origin()));
}

void open_url_listener(const shell::AppHandle& app, std::string_view payload) {
  auto links = parse_url_list(payload);
  if (!links) return;
  for (const auto& link : *links) handle_deep_link(app, link);
}

void on_second_instance(const shell::AppHandle& app, std::vector<std::string> arguments,
                        std::string working_directory) {
  // The end-to-end build reports each hand-over; the working folder is not used otherwise.
  startup_probe::record({{"event", "second-instance"}, {"cwd", std::move(working_directory)}, {"args", arguments}});
  // Without the links service the hand-over is skipped; the window still comes forward.
  shell::handle_launch_arguments(app, arguments);
  show_main(app);
}

}  // namespace zelk
