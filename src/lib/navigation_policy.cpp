/*
 * Answers the shell's questions about a page's requests: loads and navigations, new windows, and
 * explicit requests to open an address outside. Each request goes through decide, which adds
 * whether the address is the site's and whether the window is a pop-up, then hands it to the
 * shell's rule; the answer's verdict, road and certainty pick the outcome. Roads that leave the
 * view, deep link and opener, are carried out here while the navigation itself is refused. Opening
 * an address outside aborts the process when the opener service is missing.
 */
#include "lib/navigation_policy.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "lib/navigation.h"
#include "lib/pip.h"
#include "platform/url/url.h"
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

// The request with what only the program knows: whether its address is the
// site's and whether the window is a pop-up.
shell::Answer decide(shell::PageRequest request, bool is_popup) {
  auto parsed = url::Url::parse(request.url);
  // An address that does not parse counts as not the site's.
  request.site_address = parsed && is_app_url(*parsed);
  request.from_popup = is_popup;
  return shell::decide_request(request, shell::local_file_schemes());
}

void open_externally(const shell::AppHandle& app, const std::string& url) {
  require_opener_service(app);
  (void)shell::open_url_with_opener(app, url);
}

}  // namespace

shell::NavigationDecision navigation_policy(const shell::AppHandle& app, bool is_popup,
                                            const shell::PageRequest& request) {
  const shell::Answer answer = decide(request, is_popup);
  // A load's start is answered by its certainty alone.
  if (request.kind == shell::RequestKind::main_frame_load) {
    // Only certainty counts here; the verdict is not consulted for a main-frame load.
    return answer.certain ? shell::NavigationDecision::allow : shell::NavigationDecision::refuse;
  }
  switch (answer.verdict) {
    case shell::Verdict::ask_page:
      return shell::NavigationDecision::ask_page;
    case shell::Verdict::ask_user:
      return shell::NavigationDecision::ask_user;
    case shell::Verdict::refuse:
      return shell::NavigationDecision::refuse;
    case shell::Verdict::go:
      break;
  }
  // Only the view road lets the web view go on; every other road is refused after its action runs.
  if (answer.road == shell::Road::view) return shell::NavigationDecision::allow;
  if (answer.road == shell::Road::deep_link) {
    // An address that no longer parses is dropped without a word.
    if (auto link = url::Url::parse(request.url)) handle_deep_link(app, *link);
  } else if (answer.road == shell::Road::opener) {
    open_externally(app, request.url);
  }
  return shell::NavigationDecision::refuse;
}

shell::NewWindowResponse open_popup_window(const shell::AppHandle& app, shell::WindowFeatures features) {
  std::string label = popup_label(take_window_number());
  auto builder = build_app_window(app, std::move(label), shell::FirstPage::external("about:blank"));
  builder = shell::builder_window_features(std::move(builder), std::move(features));
  builder = shell::builder_title(std::move(builder), std::string(window_title));
  auto built = shell::build_webview_window(std::move(builder));
  // A window that cannot be built is answered with a refusal, and the page gets no window.
  if (!built) return shell::NewWindowDeny{};
  return shell::NewWindowCreate{*built};
}

shell::NewWindowResponse new_window_policy(const shell::AppHandle& app, bool is_popup,
                                           shell::NewWindowRequest& request) {
  const shell::Answer answer = decide(request.page, is_popup);
  // Starts as a refusal: any verdict other than go, and every road other than floating or popup,
  // denies the window; the opener road opens the address outside and still denies it.
  shell::NewWindowResponse response = shell::NewWindowDeny{};
  if (answer.verdict == shell::Verdict::go) {
    switch (answer.road) {
      case shell::Road::floating:
        response = open_pip_window(app, std::move(request.features));
        break;
      case shell::Road::popup:
        response = open_popup_window(app, std::move(request.features));
        break;
      case shell::Road::opener:
        open_externally(app, request.page.url);
        break;
      default:
        break;
    }
  }
  // Certainty is copied only onto a created window; a refusal carries none.
  if (auto* create = std::get_if<shell::NewWindowCreate>(&response)) create->certain = answer.certain;
  // Cleared on every path, including after the moves above, so the shell gets the features back
  // empty.
  request.features = {};  // the hand-over is released unused
  return response;
}

void open_external_url_for(const shell::AppHandle& app, const shell::WebView& webview, std::string url) {
  shell::PageRequest request = shell::page_request_of(webview, shell::RequestKind::external_url, std::move(url));
  // External opens are always decided as if from a window that is not a pop-up.
  const shell::Answer answer = decide(request, false);
  if (answer.verdict == shell::Verdict::go) {
    open_externally(app, request.url);
  } else if (answer.verdict == shell::Verdict::ask_user) {
    // The callback holds its own copies of app and address, so it can run after this function
    // returns; refusing verdicts do nothing.
    shell::ask_user_then(webview, request.url, [app, url = request.url] { open_externally(app, url); });
  }
}

}  // namespace zelk
