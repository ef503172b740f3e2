// Back to the launch page when the main window cannot reach the site: the
// launch page keeps retrying and, once the site answers, goes on to the
// address that failed rather than to the start address.
#pragma once

#include <optional>
#include <string>

#include "platform/shell/webview.h"
#include "platform/url/url.h"

namespace zelk {

// The launch page, as a built-in path, that goes on to `target` once the
// site answers: "index.html?start=" and the target, form-encoded. None when
// the target is not on the site's origin.
std::optional<std::string> launch_page_for(const url::Url& target, const url::Url& site);

// A page script for the main window, after the start address is set: on a
// launch page opened by launch_page_for, it makes that target the start
// address. Anything else in the query, and any target off the site's origin,
// leaves the start address as it is.
std::string launch_target_script(const url::Url& site);

// The main window's answer to a load that did not reach its server: a site
// address goes back to the launch page, which retries it. Other windows and
// other addresses keep the engine's error page.
bool return_to_launch_page(const shell::WebView& webview, const std::string& url);

}  // namespace zelk
