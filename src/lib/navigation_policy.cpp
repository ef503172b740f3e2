#include "lib/navigation_policy.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "lib/navigation.h"
#include "lib/links.h"
#include "lib/pip_window.h"
#include "lib/site.h"
#include "lib/windows.h"
#include "platform/shell/opener.h"
#include "platform/shell/plugins.h"

namespace zelk {

namespace {

constexpr std::string_view window_title = "ZELK";

// Start-up always registers the opener service; without it the program is
// not what was built.
void require_opener_service(const shell::AppHandle& app) {
  if (shell::plugin_state(app, shell::plugin_names::opener)) return;
  std::fputs("the opener service is not registered\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

shell::NavigationDecision navigation_policy(const shell::AppHandle& app, const std::string& url) {
  switch (decide_navigation(url, shell::asset_scheme, shell::local_file_schemes())) {
    case NavigationAction::allow:
      return shell::NavigationDecision::allow;
    case NavigationAction::deep_link:
      if (auto link = url::Url::parse(url)) handle_deep_link(app, *link);
      break;
    case NavigationAction::open_externally:
      require_opener_service(app);
      (void)shell::open_with_system_opener(app, url);
      break;
    case NavigationAction::refuse:
      break;
  }
  return shell::NavigationDecision::refuse;
}

shell::NewWindowResponse open_popup_window(const shell::AppHandle& app, shell::WindowFeatures features) {
  std::string label = popup_label(take_window_number());
  auto builder = build_app_window(app, std::move(label), shell::FirstPage::external("about:blank"));
  builder = shell::builder_window_features(std::move(builder), std::move(features));
  builder = shell::builder_title(std::move(builder), std::string(window_title));
  auto built = shell::build_webview_window(std::move(builder));
  if (!built) return shell::NewWindowDeny{};
  return shell::NewWindowCreate{*built};
}

shell::NewWindowResponse new_window_policy(const shell::AppHandle& app, bool is_popup,
                                           shell::NewWindowRequest& request) {
  switch (decide_new_window(request.url, is_popup, shell::local_file_schemes())) {
    case NewWindowAction::pip:
      return open_pip_window(app, std::move(request.features));
    case NewWindowAction::popup:
      return open_popup_window(app, std::move(request.features));
    case NewWindowAction::open_externally:
      // As every browser's pop-up blocker does: no window of a page reaches
      // the system browser without the user's click or key press.
      if (!request.user_gesture) break;
      require_opener_service(app);
      (void)shell::open_url_with_opener(app, request.url);
      break;
    case NewWindowAction::deny:
      break;
  }
  request.features = {};  // the hand-over is released unused
  return shell::NewWindowDeny{};
}

}  // namespace zelk
