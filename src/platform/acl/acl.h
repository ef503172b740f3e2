// The permission checker: which page may call which command, decided by the
// command name, the calling window's and web view's labels and the page that
// made the call. Built once from constants and never changed, so every const
// member may be used from any thread without a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/expected.h"
#include "platform/acl/refusal.h"
#include "platform/url/url.h"
#include "platform/url/url_pattern.h"

namespace zelk::acl {

// One named permission of a group.
struct CommandPermission {
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::vector<std::string>> platforms;  // none: every platform
};

// A group of permission definitions. Kept in the order they were made: that
// order is part of what the program declares, and lookups are rare.
struct PermissionSet {
  struct DefaultList {
    std::string name = "default";
    std::vector<std::string> permissions;
  };
  std::optional<DefaultList> default_list;
  std::vector<CommandPermission> permissions;

  const CommandPermission* find(std::string_view name) const;
};

// Group name to group, in insertion order.
using PermissionSets = std::vector<std::pair<std::string, PermissionSet>>;

// Which pages a grant covers.
struct LocalContext {};  // pages served by the shell from the built-in files
struct RemoteContext {
  url::UrlPattern pattern;
};
using GrantContext = std::variant<LocalContext, RemoteContext>;

struct CommandGrant {
  GrantContext context;
  std::vector<url::WildcardPattern> windows;
  std::vector<url::WildcardPattern> webviews;
  std::optional<uint64_t> scope_ref;
};

// Command name to its grants; sorted by command name, lookups by string_view.
using CommandGrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ScopeEntries {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedGrants {
  CommandGrantTable allowed;
  CommandGrantTable denied;
  std::map<uint64_t, ScopeEntries> command_scopes;
  std::map<std::string, ScopeEntries, std::less<>> global_scopes;
  bool check_own_commands = true;
};

// The page that made a call. A remote page without a URL stands for an
// address the shell could not parse; it matches no remote grant.
class CallingPage {
 public:
  static CallingPage local() { return CallingPage(nullptr, true); }
  static CallingPage remote(const url::Url* page_url) { return CallingPage(page_url, false); }

  bool is_local() const { return local_; }
  const url::Url* url() const { return url_; }

 private:
  CallingPage(const url::Url* u, bool local) : url_(u), local_(local) {}
  const url::Url* url_;
  bool local_;
};

// What the shell knows of one call when it asks for a decision.
struct CallSubject {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  CallingPage page;
};

class PermissionAuthority {
 public:
  PermissionAuthority(PermissionSets sets, ResolvedGrants grants)
      : sets_(std::move(sets)), grants_(std::move(grants)) {}

  // The grants that let this call through, in table order; empty means the
  // call is refused.
  std::vector<const CommandGrant*> resolve_access(const CallSubject& call) const;

  const PermissionSets& permission_sets() const { return sets_; }
  const CommandGrantTable& allowed_commands() const { return grants_.allowed; }
  const CommandGrantTable& denied_commands() const { return grants_.denied; }
  const std::map<uint64_t, ScopeEntries>& command_scopes() const { return grants_.command_scopes; }
  const std::map<std::string, ScopeEntries, std::less<>>& global_scopes() const {
    return grants_.global_scopes;
  }
  bool check_own_commands() const { return grants_.check_own_commands; }

 private:
  PermissionSets sets_;
  ResolvedGrants grants_;
};

Expected<url::WildcardPattern, std::string> compile_window_pattern(std::string_view text);
Expected<url::UrlPattern, std::string> compile_url_pattern(std::string_view text);

PermissionAuthority build_permission_authority(PermissionSets sets, ResolvedGrants grants);

// Service commands carry this prefix; every other name is the program's own.
inline constexpr std::string_view service_command_prefix = "plugin:";

// The shell's gate in front of the command handler: success lets the call
// through, a failure carries the text the page's promise is rejected with.
// The shell's own channel-data fetch does not come through here.
Status<> authorize_call(const PermissionAuthority& authority, const CallSubject& call);

}  // namespace zelk::acl
