#include "lib/navigation.h"

#include "lib/pip.h"
#include "lib/site.h"
#include "platform/url/url.h"

namespace zelk {

namespace {

bool is_file_scheme(const std::string& scheme, std::span<const std::string> file_schemes) {
  if (scheme == "file") return true;
  for (const auto& listed : file_schemes) {
    if (listed == scheme) return true;
  }
  return false;
}

}  // namespace

NavigationAction decide_navigation(std::string_view text, std::string_view asset_scheme,
                                   std::span<const std::string> file_schemes) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return NavigationAction::refuse;
  const std::string scheme = parsed->scheme();
  if (scheme == "https" || scheme == "about" || scheme == asset_scheme || scheme == "http" || scheme == "blob" ||
      scheme == "data")
    return NavigationAction::allow;
  if (scheme == "zelk") return NavigationAction::deep_link;
  if (is_file_scheme(scheme, file_schemes)) return NavigationAction::refuse;
  return NavigationAction::open_externally;
}

NewWindowAction decide_new_window(std::string_view text, bool is_popup, std::span<const std::string> file_schemes) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return NewWindowAction::deny;
  if (is_pip_request(*parsed)) return NewWindowAction::pip;
  const std::string scheme = parsed->scheme();
  if (scheme == "about") return NewWindowAction::popup;
  if (is_file_scheme(scheme, file_schemes)) return NewWindowAction::deny;
  if (is_app_url(*parsed)) return NewWindowAction::popup;
  if (is_popup && (scheme == "https" || scheme == "http")) return NewWindowAction::popup;
  return NewWindowAction::open_externally;
}

std::string popup_label(uint32_t number) { return window_label(WindowKind::Popup, number); }

}  // namespace zelk
