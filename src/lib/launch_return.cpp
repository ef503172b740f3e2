#include "lib/launch_return.h"

#include "common/json_string.h"
#include "lib/site.h"
#include "lib/windows.h"
#include "platform/shell/unreachable.h"

namespace zelk {

namespace {

constexpr std::string_view start_name = "start";

}  // namespace

std::optional<std::string> launch_page_for(const url::Url& target, const url::Url& site) {
  if (target.origin() != site.origin()) return std::nullopt;
  return "index.html?" + url::serialize_form_urlencoded({{std::string(start_name), target.href()}});
}

std::string launch_target_script(const url::Url& site) {
  // The query is read here, before the launch page's own script, which knows
  // only the start address. A page of the site can open the launch page with
  // any query, so only a target on the site's origin is taken.
  return "(function(o){if(location.protocol!=='" + std::string(shell::asset_scheme) +
         ":')return;var t=new URLSearchParams(location.search).get('" + std::string(start_name) +
         "');if(!t)return;try{if(new URL(t).origin===o)window.__ZELK_START__=t;}catch(e){}})(" +
         to_json_string(site.origin().serialize()) + ")";
}

bool return_to_launch_page(const shell::WebView& webview, const std::string& url) {
  if (!is_main_window(webview.label())) return false;
  auto target = url::Url::parse(url);
  if (!target) return false;
  auto page = launch_page_for(*target, site_origin());
  if (!page) return false;
  return shell::load_page(webview, shell::FirstPage::asset(*page)).has_value();
}

}  // namespace zelk
