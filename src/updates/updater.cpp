/*
 * Builds an Updater from the application's updater plugin settings and asks the configured
 * endpoints for a release. get_updater gathers the product name, the version, the program
 * arguments, a hook that releases application resources, and the package kind read from a marker
 * string in the binary. make_updater then validates the JSON settings through
 * read_updater_settings. check_for_update fills placeholders in each endpoint URL and fetches
 * manifests in order until one parses. A newer release with a download for this target becomes an
 * UpdateInfo carrying everything the download and install steps need.
 */
#include "updates/updater.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "platform/shell/plugins.h"
#include "platform/shell/process.h"
#include "platform/shell/release.h"
#include "platform/url/url.h"
#include "updates/manifest.h"

// The packaging step finds these bytes in the executable and rewrites the last
// three letters with the kind of package it makes. Kept in the binary (used)
// and read through a pointer the compiler cannot see through, so the bytes on
// disk decide, not a value folded in at build time.
extern "C" {
// The extern declaration gives the array external C linkage; a const array at namespace scope
// would otherwise have internal linkage.
extern const char zelk_installer_kind_marker[];
// 27 characters long; installer_kind_from_marker reads only the last three.
[[gnu::used]] const char zelk_installer_kind_marker[] = "__ZELK_BUNDLE_TYPE_MARK_NSS";
}

namespace zelk::updates {

namespace {

using json = nlohmann::json;

// The camelCase key or its dashed lower-case form; both at once is refused.
Expected<const json*> find_key(const json& object, const char* camel, const char* dashed) {
  // A settings key may be written in camelCase or in dashed form, but not both. A null pointer
  // means neither form is present, which callers treat as keeping the default.
  auto a = object.find(camel);
  auto b = object.find(dashed);
  if (a != object.end() && b != object.end()) {
    return fail(std::string("both \"") + camel + "\" and \"" + dashed + "\" are given");
  }
  if (a != object.end()) return &*a;
  if (b != object.end()) return &*b;
  return static_cast<const json*>(nullptr);
}

Status<> read_flag(const json& object, const char* camel, const char* dashed, bool& out) {
  auto found = find_key(object, camel, dashed);
  if (!found) return fail(found.error());
  // An absent flag leaves out unchanged, so the default in UpdaterSettings stands.
  if (!*found) return Ok{};
  if (!(*found)->is_boolean()) return fail(std::string("\"") + camel + "\" is not a boolean");
  out = (*found)->get<bool>();
  return Ok{};
}

Expected<std::vector<std::string>> read_texts(const json& value, const char* what) {
  if (!value.is_array()) return fail(std::string("\"") + what + "\" is not a list");
  std::vector<std::string> out;
  for (const auto& item : value) {
    // One item that is not text fails the whole list.
    if (!item.is_string()) return fail(std::string("\"") + what + "\" holds a value that is not text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // replaced again. Example: replacing "{{a}}" by "x" in "{{a}}{{a}}" gives "x{{a}}", then the
  // search from index 1 gives "xx".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Control characters, "+" and every byte outside ASCII.
std::string encode_version(std::string_view version) {
  // Each escaped byte becomes % followed by two upper-case hex digits; e.g. "1.0.0+b" becomes
  // "1.0.0%2Bb".
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7F || c == '+' || c >= 0x80) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

Expected<UpdaterSettings> read_updater_settings(const json& value) {
  if (!value.is_object()) return fail(std::string("the updater settings are not an object"));
  UpdaterSettings s;
  // Endpoints are optional at this stage; make_updater refuses a settings object without any.
  if (auto it = value.find("endpoints"); it != value.end()) {
    auto list = read_texts(*it, "endpoints");
    if (!list) return fail(list.error());
    s.endpoints = std::move(*list);
  }
  auto key = value.find("pubkey");
  // pubkey is the one required field, and a value that is not a string counts as missing.
  if (key == value.end() || !key->is_string()) {
    return fail(std::string("the updater settings have no public key"));
  }
  s.pubkey = key->get<std::string>();

  if (auto it = value.find("windows"); it != value.end()) {
    if (!it->is_object()) return fail(std::string("\"windows\" is not an object"));
    auto mode = find_key(*it, "installMode", "install-mode");
    if (!mode) return fail(mode.error());
    if (*mode) {
      const json& m = **mode;
      // Comparing json with a string literal matches only string values, so a non-string mode
      // falls through to the error, which shows its JSON text.
      if (m == "passive") s.install_mode = wincmd::InstallMode::passive;
      else if (m == "quiet") s.install_mode = wincmd::InstallMode::quiet;
      else if (m == "basicUi") s.install_mode = wincmd::InstallMode::basic_ui;
      else return fail("unknown install mode " + m.dump());
    }
    auto args = find_key(*it, "installerArgs", "installer-args");
    if (!args) return fail(args.error());
    if (*args) {
      auto list = read_texts(**args, "installerArgs");
      if (!list) return fail(list.error());
      s.installer_args = std::move(*list);
    }
  }
  struct Flag {
    const char* camel;
    const char* dashed;
    bool UpdaterSettings::*field;
  };
  // Each flag is written through a pointer to member, so one loop reads all five; any flag left
  // out keeps its default.
  static constexpr Flag flags[] = {
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &UpdaterSettings::dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
       &UpdaterSettings::dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &UpdaterSettings::dangerous_accept_invalid_hostnames},
      {"requireSignedVersion", "require-signed-version", &UpdaterSettings::require_signed_version},
      {"allowDowngrades", "allow-downgrades", &UpdaterSettings::allow_downgrades},
  };
  for (const auto& f : flags) {
    if (auto ok = read_flag(value, f.camel, f.dashed, s.*(f.field)); !ok) return fail(ok.error());
  }
  return s;
}

std::optional<std::string> installer_kind_from_marker(std::string_view marker) {
  // The length must match the marker's 27 characters, and the three letters at offset 24 choose
  // the kind; e.g. a marker ending in "NSS" gives "nsis", and unknown letters give no kind.
  if (marker.size() != 27) return std::nullopt;
  const std::string_view tail = marker.substr(24);
  if (tail == "DEB") return "deb";
  if (tail == "RPM") return "rpm";
  if (tail == "APP") return "appimage";
  if (tail == "MSI") return "msi";
  if (tail == "NSS") return "nsis";
  return std::nullopt;
}

std::optional<std::string> current_installer_kind() {
  const char* marker = zelk_installer_kind_marker;
  asm volatile("" : "+r"(marker));
  // strnlen caps the scan at 64 bytes, and any length other than 27 yields no kind.
  return installer_kind_from_marker(std::string_view(marker, ::strnlen(marker, 64)));
}

Expected<Updater> make_updater(const json& settings, UpdaterEnvironment env) {
  auto s = read_updater_settings(settings);
  if (!s) return fail("invalid updater settings: " + s.error());
  // An empty endpoint list fails here rather than at check time.
  if (s->endpoints.empty()) return fail(std::string("the updater has no endpoint"));
  Updater updater;
  updater.settings = std::move(*s);
  updater.env = std::move(env);
  return updater;
}

Expected<Updater> get_updater(const shell::AppHandle& app) {
  if (!app.valid()) return fail(std::string("no application"));
  // The updater plugin must be registered and must also have an entry in the config's plugin
  // settings.
  if (!shell::plugin_state(app, shell::plugin_names::updater)) {
    return fail(std::string("the update service was not added"));
  }
  const auto& context = app.context();
  const auto& plugins = context.config.plugins;
  auto it = plugins.find(std::string(shell::plugin_names::updater));
  if (it == plugins.end()) return fail(std::string("the updater has no settings"));

  UpdaterEnvironment env;
  env.product_name = context.package.name;
  env.current_version = context.package.version;
  env.installer_kind = current_installer_kind();
  env.program_args = shell::program_arguments();
  // The first program argument is dropped; the rest reach the installer through
  // UpdateInfo.program_args.
  if (!env.program_args.empty()) env.program_args.erase(env.program_args.begin());
  // The hook holds its own copy of the handle; install_update calls it just before starting the
  // installer.
  env.before_exit_hook = [app] { shell::release_app_resources(app); };
  // ordered_json and json share the text form; a round trip is the plain copy.
  return make_updater(nlohmann::json::parse(it->dump()), std::move(env));
}

std::vector<std::string> target_keys(const UpdaterEnvironment& env) {
  std::vector<std::string> keys;
  // Example: with kind "nsis", os "a" and arch "b", the keys are "a-b-nsis" and then "a-b", so a
  // kind-specific download is preferred over a generic one.
  const std::string base = env.os + "-" + env.arch;
  if (env.installer_kind) keys.push_back(base + "-" + *env.installer_kind);
  keys.push_back(base);
  return keys;
}

std::string fill_endpoint_placeholders(std::string_view endpoint, const Updater& updater) {
  const std::string version = encode_version(updater.env.current_version.to_string());
  // With no recognized kind, the bundle_type placeholder reads "unknown".
  const std::string kind = updater.env.installer_kind.value_or("unknown");
  std::string text(endpoint);
  // Fills both the percent-encoded form, e.g. "%7B%7Barch%7D%7D", and the plain "{{arch}}"; mark
  // splices each name into the form at "%s".
  for (const char* form : {"%7B%7B%s%7D%7D", "{{%s}}"}) {
    const std::string f = form;
    const size_t at = f.find("%s");
    auto mark = [&](const char* name) { return f.substr(0, at) + name + f.substr(at + 2); };
    replace_all(text, mark("current_version"), version);
    replace_all(text, mark("target"), updater.env.os);
    replace_all(text, mark("arch"), updater.env.arch);
    replace_all(text, mark("bundle_type"), kind);
  }
  return text;
}

Expected<std::optional<UpdateInfo>> check_for_update(const Updater& updater) {
  // Only the manifest request gets the JSON Accept default, and only when no Accept header is set
  // in any letter case. UpdateInfo later receives updater.headers unchanged.
  std::vector<http::Header> headers = updater.headers;
  bool has_accept = false;
  for (const auto& h : headers) has_accept = has_accept || iequals(h.name, "Accept");
  if (!has_accept) headers.push_back({"Accept", "application/json"});

  std::optional<std::string> last_error;
  std::optional<std::pair<UpdateManifest, json>> found;
  for (const auto& endpoint : updater.settings.endpoints) {
    // An endpoint that does not form a URL ends the check at once, without trying later endpoints.
    auto address = url::Url::parse(fill_endpoint_placeholders(endpoint, updater));
    if (!address) {
      return fail("the update endpoint \"" + endpoint + "\" is not a URL: " +
                  std::string(url::error_text(address.error())));
    }
    http::Request request;
    request.url = address->href();
    request.headers = headers;
    request.timeout = updater.manifest_timeout;
    // Manifests are capped at 1 MiB.
    request.max_body_size = uint64_t{1} << 20;
    request.proxy = updater.proxy;
    // Certificates and host names are always checked: the two "dangerous"
    // settings are read but never loosen the connection.
    auto response = http::get(request);
    if (!response) {
      // A 2xx answer whose body cannot be read, a manifest past the size cap
      // among them, ends the check; only an endpoint that gave no answer
      // leaves the next one to ask.
      if (response.error().in_body) {
        if (response.error().kind == http::ErrorKind::too_large) {
          return fail("the update manifest is too large: " + response.error().message);
        }
        return fail("the update manifest from " + request.url + " cannot be read: " + response.error().message);
      }
      last_error = "no response from " + request.url + ": " + response.error().message;
      continue;
    }
    // A non-2xx status moves on to the next endpoint, and last_error keeps whatever an earlier
    // endpoint left there.
    if (response->status < 200 || response->status > 299) continue;
    // 204 No Content means there is no update and ends the check.
    if (response->status == 204) return std::optional<UpdateInfo>();
    // Parsing with exceptions off yields a discarded value on bad JSON, which ends the check
    // instead of trying the next endpoint.
    json body = json::parse(response->text(), nullptr, false);
    if (body.is_discarded()) return fail("the update manifest from " + request.url + " is not JSON");
    // A readable JSON answer clears any earlier no-response error, so if this manifest is invalid
    // its own error is the one reported.
    last_error.reset();
    auto manifest = read_update_manifest(body);
    if (!manifest) {
      last_error = "invalid update manifest from " + request.url + ": " + manifest.error();
      continue;
    }
    found.emplace(std::move(*manifest), std::move(body));
    break;
  }
  // Reports the last endpoint's error, or a generic message when every endpoint answered with a
  // non-2xx status.
  if (!found) return fail(last_error.value_or("no valid release was found at the update endpoints"));

  auto& [manifest, raw] = *found;
  // An equal or older release gives an empty optional, not an error.
  if (!is_newer_release(manifest.version, updater.env.current_version,
                        updater.settings.allow_downgrades)) {
    return std::optional<UpdateInfo>();
  }
  const auto keys = target_keys(updater.env);
  auto target = select_update_target(manifest, keys);
  if (!target) return fail(target.error());

  UpdateInfo info;
  info.current_version = updater.env.current_version.to_string();
  info.version = manifest.version.to_string();
  info.notes = manifest.notes;
  info.pub_date = manifest.pub_date;
  info.download_url = target->second.url;
  info.signature = target->second.signature;
  // The manifest is kept as the JSON received, including fields UpdateManifest does not read.
  info.raw_manifest = std::move(raw);
  info.pubkey = updater.settings.pubkey;
  info.install_mode = updater.settings.install_mode;
  info.installer_args = updater.settings.installer_args;
  info.program_args = updater.env.program_args;
  info.product_name = updater.env.product_name;
  info.headers = updater.headers;
  info.proxy = updater.proxy;
  info.dangerous_insecure_transport_protocol = updater.settings.dangerous_insecure_transport_protocol;
  info.dangerous_accept_invalid_certs = updater.settings.dangerous_accept_invalid_certs;
  info.dangerous_accept_invalid_hostnames = updater.settings.dangerous_accept_invalid_hostnames;
  info.require_signed_version = updater.settings.require_signed_version;
  info.before_exit_hook = updater.env.before_exit_hook;
  return std::optional<UpdateInfo>(std::move(info));
}

}  // namespace zelk::updates
