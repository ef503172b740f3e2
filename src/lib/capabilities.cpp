/*
 * Turns the grant definitions generated at build time into a live permission checker for one site
 * origin. The origin is parsed into its serialized form and, for a domain host, a www form. Each
 * grant's URL text has its placeholders filled from these before its pattern is compiled, and
 * window and web-view labels are compiled as patterns too. The allow and deny tables are compiled
 * the same way and passed, with the program's own permission set, to build_permission_authority.
 * The first compile error stops the build and comes back as text naming the input.
 */
#include "lib/capabilities.h"

#include <optional>

#include "lib/generated_grants.h"
#include "platform/url/url.h"

namespace zelk {

namespace {

struct SiteOrigins {
  std::string origin;                    // "https://zelk.app"
  std::optional<std::string> www_origin;  // "https://www.zelk.app"
};

// An IP address has no www host; only a domain does.
bool is_ip_host(std::string_view host) {
  if (host.starts_with('[')) return true;
  for (char c : host) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

Expected<SiteOrigins> site_origins(std::string_view site_origin) {
  auto parsed = url::Url::parse(site_origin);
  if (!parsed) {
    return fail("site origin " + std::string(site_origin) + ": " +
                std::string(url::error_text(parsed.error())));
  }
  const url::Origin origin = parsed->origin();
  // A URL whose origin is opaque cannot stand for the site, so it is refused before any grant is
  // compiled.
  if (origin.opaque) return fail("site origin " + std::string(site_origin) + " has no origin");
  SiteOrigins out{origin.serialize(), std::nullopt};
  if (!is_ip_host(origin.host)) {
    std::string www = origin.scheme + "://www." + origin.host;
    if (origin.port) www += ":" + std::to_string(*origin.port);
    out.www_origin = std::move(www);
  }
  return out;
}

// Fills the placeholders; none when the text needs a www host the site has
// not got.
std::optional<std::string> fill_placeholders(std::string_view text, const SiteOrigins& site) {
  static constexpr std::string_view origin_mark = "$SITE_ORIGIN";
  static constexpr std::string_view www_mark = "$SITE_WWW_ORIGIN";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with(www_mark)) {
      if (!site.www_origin) return std::nullopt;
      out += *site.www_origin;
      i += www_mark.size();
    } else if (rest.starts_with(origin_mark)) {
      out += site.origin;
      i += origin_mark.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Compiles the labels in order and stops at the first one that fails, naming it in the error.
Expected<std::vector<url::WildcardPattern>> compile_labels(std::span<const std::string_view> labels) {
  std::vector<url::WildcardPattern> out;
  out.reserve(labels.size());
  for (std::string_view label : labels) {
    auto p = acl::compile_window_pattern(label);
    if (!p) return fail("window pattern " + std::string(label) + ": " + p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

Expected<acl::CommandGrantTable> compile_table(std::span<const generated::CommandGrantsDef> defs,
                                               const SiteOrigins& site) {
  acl::CommandGrantTable table;
  for (const auto& def : defs) {
    auto& grants = table[std::string(def.command)];
    for (const auto& g : def.grants) {
      // Each grant starts as local, with no window or web-view patterns. A non-local grant gets
      // its URL pattern first, and then both label lists are compiled for every grant.
      acl::CommandGrant grant{acl::LocalContext{}, {}, {}, std::nullopt};
      if (!g.local) {
        auto text = fill_placeholders(g.url, site);
        // A site on an IP address has no www host, so that grant has no pages.
        if (!text) continue;
        auto pattern = acl::compile_url_pattern(*text);
        // The error shows the text after its placeholders are filled, not the raw generated
        // pattern.
        if (!pattern) return fail("URL pattern " + *text + ": " + pattern.error());
        grant.context = acl::RemoteContext{std::move(*pattern)};
      }
      auto windows = compile_labels(g.windows);
      if (!windows) return fail(std::move(windows.error()));
      auto webviews = compile_labels(g.webviews);
      if (!webviews) return fail(std::move(webviews.error()));
      grant.windows = std::move(*windows);
      grant.webviews = std::move(*webviews);
      grants.push_back(std::move(grant));
    }
  }
  return table;
}

}  // namespace

acl::PermissionSets make_permission_sets() {
  acl::PermissionSet app;
  // One permission per generated entry. Its command goes into the allowed or the denied list
  // according to allow, and the entries keep their generated order.
  for (const auto& p : generated::capability_data().app_permissions) {
    acl::CommandPermission permission;
    permission.name = std::string(p.name);
    (p.allow ? permission.allowed_commands : permission.denied_commands)
        .push_back(std::string(p.command));
    app.permissions.push_back(std::move(permission));
  }
  acl::PermissionSets sets;
  sets.emplace_back(std::string(app_acl_group), std::move(app));
  return sets;
}

Expected<std::shared_ptr<const acl::PermissionAuthority>> build_app_permissions(
    std::string_view site_origin) {
  auto site = site_origins(site_origin);
  if (!site) return fail(std::move(site.error()));
  // The allow and deny tables are filled from the same site origins, so a placeholder resolves
  // identically in both.
  auto allowed = compile_table(generated::capability_data().allowed, *site);
  if (!allowed) return fail(std::move(allowed.error()));
  auto denied = compile_table(generated::capability_data().denied, *site);
  if (!denied) return fail(std::move(denied.error()));

  acl::ResolvedGrants grants;
  grants.allowed = std::move(*allowed);
  grants.denied = std::move(*denied);
  grants.check_own_commands = true;
  // The checker is handed out as a shared pointer to const, so every holder reads the same
  // decisions after construction.
  return std::make_shared<const acl::PermissionAuthority>(
      acl::build_permission_authority(make_permission_sets(), std::move(grants)));
}

}  // namespace zelk
