/*
 * Decides whether a page may call a command. Deny grants are checked first, then allow grants
 * whose page context and window or web-view labels match the call. authorize_call applies this to
 * service commands, and to the program's own commands only when check_own_commands is set.
 */
#include "platform/acl/acl.h"

namespace zelk::acl {

// A linear search in definition order, returning the first permission with the name, or nullptr
// when there is none.
const CommandPermission* PermissionSet::find(std::string_view name) const {
  for (const auto& p : permissions) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

namespace {

bool context_matches(const GrantContext& context, const CallingPage& page) {
  // A local page matches only a local grant. A remote page needs both a parsed URL and a remote
  // grant whose pattern accepts it.
  if (page.is_local()) return std::holds_alternative<LocalContext>(context);
  const auto* remote = std::get_if<RemoteContext>(&context);
  return remote != nullptr && page.url() != nullptr && remote->pattern.matches(*page.url());
}

bool any_matches(const std::vector<url::WildcardPattern>& patterns, std::string_view label) {
  for (const auto& p : patterns) {
    if (p.matches(label)) return true;
  }
  return false;
}

bool labels_match(const CommandGrant& grant, const CallSubject& call) {
  // Web-view patterns first: a grant may name a single web view inside a
  // window that it does not grant as a whole.
  return any_matches(grant.webviews, call.webview_label) ||
         any_matches(grant.windows, call.window_label);
}

}  // namespace

std::vector<const CommandGrant*> PermissionAuthority::resolve_access(const CallSubject& call) const {
  std::vector<const CommandGrant*> kept;
  // A deny wins over every allow, whatever window asks.
  if (auto denied = grants_.denied.find(call.command); denied != grants_.denied.end()) {
    for (const auto& grant : denied->second) {
      // Only the page context is checked for a deny, not the labels. One matching deny returns an
      // empty list, which refuses the call.
      if (context_matches(grant.context, call.page)) return kept;
    }
  }
  auto allowed = grants_.allowed.find(call.command);
  // A command with no allow entry is refused.
  if (allowed == grants_.allowed.end()) return kept;
  for (const auto& grant : allowed->second) {
    if (context_matches(grant.context, call.page) && labels_match(grant, call)) {
      kept.push_back(&grant);
    }
  }
  return kept;
}

Expected<url::WildcardPattern, std::string> compile_window_pattern(std::string_view text) {
  return url::WildcardPattern::compile(text);
}

Expected<url::UrlPattern, std::string> compile_url_pattern(std::string_view text) {
  return url::UrlPattern::compile(text);
}

PermissionAuthority build_permission_authority(PermissionSets sets, ResolvedGrants grants) {
  return PermissionAuthority(std::move(sets), std::move(grants));
}

Status<> authorize_call(const PermissionAuthority& authority, const CallSubject& call) {
  const bool is_service_command = call.command.starts_with(service_command_prefix);
  // Example: with check_own_commands false, a command without the "plugin:" prefix passes without
  // any grant lookup.
  if (!is_service_command && !authority.check_own_commands()) return Ok{};
  // The refusal text names the command and becomes the page's rejection reason.
  if (authority.resolve_access(call).empty()) return fail(not_allowed_text(call.command));
  return Ok{};
}

}  // namespace zelk::acl
