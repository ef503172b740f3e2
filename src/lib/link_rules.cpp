// The decisions about zelk links, kept apart from the windows they act on so
// that they can be checked without a display.
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/json_string.h"
#include "lib/links.h"

namespace zelk {

namespace {

constexpr std::string_view sign_in_host = "auth";
constexpr std::string_view sign_in_path = "/callback";
constexpr std::string_view sign_in_return_path = "/auth/callback";
constexpr std::string_view sign_in_failed_path = "/login?error=oauth";
constexpr std::size_t max_auth_code_bytes = 512;

constexpr std::string_view site_navigation_prefix =
    "(function(p,o){if(location.origin===o&&typeof window.__zelkDesktopOpen==='function')"
    "window.__zelkDesktopOpen(p);else location.assign(o+p);})(";

const std::string* first_value(const url::Pairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return &value;
  }
  return nullptr;
}

bool is_code_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

LinkAction sign_in_return_action(const url::Pairs& pairs, const url::Url& origin) {
  const std::string* code = first_value(pairs, "code");
  if (code == nullptr || !is_valid_auth_code(*code)) return navigation_action(sign_in_failed_path, origin);

  auto address = origin.join(sign_in_return_path);
  if (!address) return link_action::Nothing{};
  url::Pairs query{{"code", *code}};
  // Only the first "next" counts; a bad one is dropped, not replaced by a later one.
  if (const std::string* next = first_value(pairs, "next"); next != nullptr && is_site_path(*next)) {
    query.emplace_back("next", *next);
  }
  address->set_query_pairs(query);
  return link_action::RunInMain{"location.assign(" + to_json_string(address->href()) + ")"};
}

}  // namespace

bool is_valid_auth_code(std::string_view code) {
  if (code.empty() || code.size() > max_auth_code_bytes) return false;
  for (char c : code) {
    if (!is_code_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool is_site_path(std::string_view text) {
  if (text.empty() || text.front() != '/') return false;
  // A URL parser drops every tab and line break before it reads, so
  // "/<TAB>/host" would be read as "//host".
  if (text.find_first_of("\t\n\r") != std::string_view::npos) return false;
  // Browsers read "//host" and "/\host" alike: as another host, not a path.
  return text == "/" || !(text.starts_with("//") || text.starts_with("/\\"));
}

std::optional<std::string> site_navigation_script(std::string_view path, const url::Url& origin) {
  if (!is_site_path(path)) return std::nullopt;
  std::string script(site_navigation_prefix);
  script += to_json_string(path);
  script += ',';
  script += to_json_string(origin.origin().serialize());
  script += ')';
  return script;
}

LinkAction navigation_action(std::string_view path, const url::Url& origin) {
  auto script = site_navigation_script(path, origin);
  if (!script) return link_action::Nothing{};
  return link_action::RunInMain{std::move(*script)};
}

LinkAction deep_link_action(const url::Url& link, const url::Url& origin) {
  const url::Pairs pairs = link.query_pairs();
  // The host decides before the path: zelk://AUTH/callback is a site path.
  const auto host = link.host();
  if (host && *host == sign_in_host && link.path() == sign_in_path) return sign_in_return_action(pairs, origin);

  // A "path" pair wins even when it is empty; the link's own path stays encoded.
  const std::string* path_value = first_value(pairs, "path");
  const std::string candidate = path_value ? *path_value : link.path();
  if (candidate.empty() || candidate == "/") return link_action::ShowMain{};
  return navigation_action(candidate, origin);
}

std::optional<std::vector<url::Url>> parse_url_list(std::string_view payload) {
  auto json = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  std::vector<url::Url> links;
  links.reserve(json.size());
  for (const auto& item : json) {
    if (!item.is_string()) return std::nullopt;
    auto parsed = url::Url::parse(item.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    links.push_back(std::move(parsed.value()));
  }
  return links;
}

}  // namespace zelk
