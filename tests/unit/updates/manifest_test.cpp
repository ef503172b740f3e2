/*
 * Table-driven checks of the updater's pure functions: reading a release manifest, choosing a
 * download target from an ordered key list, comparing versions, checking RFC 3339 times, reading
 * settings, and building an updater. A manifest read by read_update_manifest is what
 * select_update_target takes, together with a key list such as the one target_keys derives from an
 * UpdaterEnvironment. environment() gives the base environment that make_updater,
 * fill_endpoint_placeholders and target_keys use. Each case carries its own label through
 * SCOPED_TRACE, so a failure names the row.
 */
#include "updates/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updates/updater.h"

using nlohmann::json;
using namespace zelk::updates;
using zelk::semver::parse_version;

namespace {

const std::string nsis = "windows-x86_64-nsis";
const std::string plain = "windows-x86_64";
// This order, with the nsis key first, is also what target_keys(environment()) must return.
const std::vector<std::string> keys = {nsis, plain};

json entry(std::string url = "https://dl.example/a.zip", std::string sig = "c2ln") {
  return {{"url", url}, {"signature", sig}};
}

struct ManifestCase {
  const char* what;
  json manifest;
  bool valid;
  // Only compared when the case is valid. The normal form keeps pre-release and build parts, as in
  // "2.0.0-rc.1+7".
  std::string version = "";  // normal form when valid
};

TEST(Manifest, Validation) {
  // Leading lower-case v's are dropped but an upper-case V is refused. "name" serves when
  // "version" is missing, but having both is refused. Notes and date may be null. Without
  // platforms, the top-level url must be absolute and a signature present. Every platform entry is
  // checked, even one for another system, and unknown keys are ignored.
  const std::vector<ManifestCase> cases = {
      {"version with platforms", {{"version", "1.2.3"}, {"platforms", {{plain, entry()}}}}, true, "1.2.3"},
      {"lower-case v characters", {{"version", "vvv1.2.3"}, {"url", "https://x/a"}, {"signature", "s"}}, true, "1.2.3"},
      {"upper-case V", {{"version", "V1.2.3"}, {"url", "https://x/a"}, {"signature", "s"}}, false},
      {"name instead of version", {{"name", "v2.0.0-rc.1+7"}, {"url", "https://x/a"}, {"signature", "s"}}, true, "2.0.0-rc.1+7"},
      {"version and name", {{"version", "1.2.3"}, {"name", "1.2.3"}, {"url", "https://x/a"}, {"signature", "s"}}, false},
      {"neither", {{"url", "https://x/a"}, {"signature", "s"}}, false},
      {"short version", {{"version", "1.2"}, {"url", "https://x/a"}, {"signature", "s"}}, false},
      {"version not text", {{"version", 1}, {"url", "https://x/a"}, {"signature", "s"}}, false},
      {"notes and date null", {{"version", "1.0.0"}, {"notes", nullptr}, {"pub_date", nullptr}, {"url", "https://x/a"}, {"signature", "s"}}, true, "1.0.0"},
      {"notes not text", {{"version", "1.0.0"}, {"notes", 5}, {"url", "https://x/a"}, {"signature", "s"}}, false},
      {"RFC 3339 date", {{"version", "1.0.0"}, {"pub_date", "2024-02-29T12:00:00.5+01:00"}, {"url", "https://x/a"}, {"signature", "s"}}, true, "1.0.0"},
      {"date not RFC 3339", {{"version", "1.0.0"}, {"pub_date", "2024-02-30 12:00"}, {"url", "https://x/a"}, {"signature", "s"}}, false},
      {"no platforms, no signature", {{"version", "1.0.0"}, {"url", "https://x/a"}}, false},
      {"no platforms, no url", {{"version", "1.0.0"}, {"signature", "s"}}, false},
      {"no platforms, relative url", {{"version", "1.0.0"}, {"url", "/a.zip"}, {"signature", "s"}}, false},
      {"platforms not an object", {{"version", "1.0.0"}, {"platforms", json::array()}}, false},
      {"another system's entry lacks a signature",
       {{"version", "1.0.0"}, {"platforms", {{nsis, entry()}, {"linux-x86_64", {{"url", "https://x/l"}}}}}}, false},
      {"entry url not absolute", {{"version", "1.0.0"}, {"platforms", {{nsis, entry("a.zip")}}}}, false},
      {"entry signature not text", {{"version", "1.0.0"}, {"platforms", {{nsis, {{"url", "https://x/a"}, {"signature", 1}}}}}}, false},
      {"unknown keys ignored", {{"version", "1.0.0"}, {"extra", 1}, {"platforms", {{nsis, {{"url", "https://x/a"}, {"signature", "s"}, {"more", true}}}}}}, true, "1.0.0"},
      {"not an object", json::array({1, 2}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = read_update_manifest(c.manifest);
    EXPECT_EQ(m.has_value(), c.valid) << (m ? "" : m.error());
    // m is tested as well, so an unexpected failure does not dereference an empty result after the
    // EXPECT above.
    if (m && c.valid) {
      EXPECT_EQ(m->version.to_string(), c.version);
    }
  }
}

TEST(Manifest, TargetSelection) {
  struct Case {
    const char* what;
    json manifest;
    std::optional<std::string> key;  // none: no target found
    std::string url = "";
  };
  // The first key of keys present in platforms wins, whatever the manifest order, and keys must
  // match in letter case. With platforms present the top-level pair is ignored. Without platforms
  // the top-level pair is returned under the first key.
  const std::vector<Case> cases = {
      {"nsis entry first", {{"version", "1.0.0"}, {"platforms", {{plain, entry("https://x/plain")}, {nsis, entry("https://x/nsis")}}}}, nsis, "https://x/nsis"},
      {"only the plain key", {{"version", "1.0.0"}, {"platforms", {{plain, entry("https://x/plain")}}}}, plain, "https://x/plain"},
      {"key differs in letter case", {{"version", "1.0.0"}, {"platforms", {{"Windows-x86_64-NSIS", entry()}}}}, std::nullopt},
      {"top-level pair ignored beside platforms",
       {{"version", "1.0.0"}, {"url", "https://x/top"}, {"signature", "s"}, {"platforms", {{"linux-x86_64", entry()}}}}, std::nullopt},
      {"no platforms: one download everywhere", {{"version", "1.0.0"}, {"url", "https://x/top"}, {"signature", "s"}}, nsis, "https://x/top"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = read_update_manifest(c.manifest);
    ASSERT_TRUE(m) << m.error();
    auto t = select_update_target(*m, keys);
    ASSERT_EQ(t.has_value(), c.key.has_value());
    if (t) {
      EXPECT_EQ(t->first, *c.key);
      EXPECT_EQ(t->second.url.href(), c.url);
    } else {
      // The error names every key tried, the plain one in double quotes.
      EXPECT_NE(t.error().find(nsis), std::string::npos) << t.error();
      EXPECT_NE(t.error().find("\"" + plain + "\""), std::string::npos) << t.error();
    }
  }
}

TEST(Manifest, NewerRelease) {
  struct Case {
    const char* announced;
    const char* running;
    bool allow_downgrades;
    bool newer;
  };
  // These rows follow semantic version order: a pre-release ranks below its release, 10 beats 9
  // numerically, and "alpha.beta" beats "alpha.1". Build metadata on the announced side alone
  // counts as newer, but not on the running side alone. With downgrades allowed, any different
  // version counts and only an equal one does not.
  const Case cases[] = {
      {"0.1.3", "0.1.3", false, false},
      {"0.1.4-beta", "0.1.3", false, true},
      {"0.1.3-beta", "0.1.3", false, false},
      {"0.1.10", "0.1.9", false, true},
      {"0.1.2", "0.1.3", false, false},
      {"1.0.0-alpha.1", "1.0.0-alpha", false, true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", false, true},
      {"0.1.3+7", "0.1.3", false, true},   // build metadata alone still differs
      {"0.1.3", "0.1.3+7", false, false},
      {"0.1.2", "0.1.3", true, true},      // any different version with downgrades allowed
      {"0.1.3+1", "0.1.3", true, true},
      {"0.1.3", "0.1.3", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.announced) + " vs " + c.running);
    EXPECT_EQ(is_newer_release(parse_version(c.announced).value(), parse_version(c.running).value(),
                               c.allow_downgrades),
              c.newer);
  }
}

TEST(Manifest, Rfc3339) {
  // A leap second of 60 is accepted, as are lower-case t and z. Feb 29 is valid only in a leap
  // year. Hour 24, a missing offset, a space instead of T, a dot without digits, an offset without
  // a colon, trailing text, a bare date and empty text are all refused.
  const std::pair<const char*, bool> cases[] = {
      {"1985-04-12T23:20:50.52Z", true},   {"1996-12-19T16:39:57-08:00", true},
      {"1990-12-31T23:59:60Z", true},      {"2024-02-29t00:00:00z", true},
      {"2023-02-29T00:00:00Z", false},     {"2024-13-01T00:00:00Z", false},
      {"2024-01-01T24:00:00Z", false},     {"2024-01-01T00:00:00", false},
      {"2024-01-01 00:00:00Z", false},     {"2024-01-01T00:00:00.Z", false},
      {"2024-01-01T00:00:00+0100", false}, {"2024-01-01T00:00:00+01:00x", false},
      {"2024-01-01", false},               {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_rfc3339_date_time(text), valid) << text;
}

TEST(Settings, KeysInBothForms) {
  // Settings are read under camelCase keys; the dashed forms follow below.
  auto camel = read_updater_settings({{"endpoints", {"https://a/x"}},
                                      {"pubkey", "k"},
                                      {"windows", {{"installMode", "basicUi"}, {"installerArgs", {"/D=x"}}}},
                                      {"requireSignedVersion", true},
                                      {"allowDowngrades", true}});
  ASSERT_TRUE(camel) << camel.error();
  EXPECT_EQ(camel->install_mode, zelk::wincmd::InstallMode::basic_ui);
  EXPECT_EQ(camel->installer_args, std::vector<std::string>{"/D=x"});
  EXPECT_TRUE(camel->require_signed_version);
  EXPECT_TRUE(camel->allow_downgrades);
  // A dangerous option that is not given stays false.
  EXPECT_FALSE(camel->dangerous_accept_invalid_certs);

  auto dashed = read_updater_settings({{"endpoints", {"https://a/x"}},
                                       {"pubkey", "k"},
                                       {"windows", {{"install-mode", "quiet"}, {"installer-args", {"a"}}}},
                                       {"dangerous-insecure-transport-protocol", true},
                                       {"dangerous-accept-invalid-certs", true},
                                       {"dangerous-accept-invalid-hostnames", true},
                                       {"require-signed-version", true},
                                       {"allow-downgrades", true}});
  ASSERT_TRUE(dashed) << dashed.error();
  EXPECT_EQ(dashed->install_mode, zelk::wincmd::InstallMode::quiet);
  EXPECT_TRUE(dashed->dangerous_insecure_transport_protocol && dashed->dangerous_accept_invalid_certs &&
              dashed->dangerous_accept_invalid_hostnames && dashed->require_signed_version &&
              dashed->allow_downgrades);

  // Defaults: passive, nothing dangerous.
  auto plain_settings = read_updater_settings({{"endpoints", json::array()}, {"pubkey", "k"}});
  ASSERT_TRUE(plain_settings);
  EXPECT_EQ(plain_settings->install_mode, zelk::wincmd::InstallMode::passive);

  // Each object must be refused. The first names one setting in both forms, the second has an
  // install mode outside the known ones, the third a number as endpoint, and the fourth has no
  // pubkey.
  for (const json& bad : {json{{"pubkey", "k"}, {"allowDowngrades", true}, {"allow-downgrades", false}},
                          json{{"pubkey", "k"}, {"windows", {{"installMode", "loud"}}}},
                          json{{"pubkey", "k"}, {"endpoints", {1}}},
                          json{{"endpoints", {"https://a/x"}}}}) {
    EXPECT_FALSE(read_updater_settings(bad)) << bad.dump();
  }
}

UpdaterEnvironment environment() {
  UpdaterEnvironment env;
  env.product_name = "ZELK";
  // The build part "+b.1" shows up percent-encoded as %2B when filled into an endpoint.
  env.current_version = parse_version("0.1.3+b.1").value();
  env.installer_kind = "nsis";
  return env;
}

TEST(Updater, NeedsAnEndpoint) {
  EXPECT_FALSE(make_updater({{"endpoints", json::array()}, {"pubkey", "k"}}, environment()));
  EXPECT_TRUE(make_updater({{"endpoints", {"https://a/x"}}, {"pubkey", "k"}}, environment()));
}

TEST(Updater, EndpointPlaceholdersInBothForms) {
  auto updater = make_updater({{"endpoints", {"x"}}, {"pubkey", "k"}}, environment()).value();
  // Placeholders are replaced in both their raw {{...}} and percent-encoded %7B%7B...%7D%7D forms,
  // and a placeholder may appear more than once.
  EXPECT_EQ(fill_endpoint_placeholders(
                "https://u/%7B%7Btarget%7D%7D/{{arch}}/{{current_version}}/%7B%7Bbundle_type%7D%7D?v={{target}}",
                updater),
            "https://u/windows/x86_64/0.1.3%2Bb.1/nsis?v=windows");
  updater.env.installer_kind.reset();
  // Without an installer kind, bundle_type becomes "unknown". A URL without placeholders is
  // unchanged.
  EXPECT_EQ(fill_endpoint_placeholders("https://u/{{bundle_type}}", updater), "https://u/unknown");
  EXPECT_EQ(fill_endpoint_placeholders("https://u/latest.json", updater), "https://u/latest.json");
}

TEST(Updater, TargetKeysAndTheInstallerKindMarker) {
  auto env = environment();
  // The list is windows-x86_64-<kind> followed by the plain key; without a kind only the plain key
  // remains.
  EXPECT_EQ(target_keys(env), keys);
  env.installer_kind = "msi";
  EXPECT_EQ(target_keys(env), (std::vector<std::string>{"windows-x86_64-msi", plain}));
  env.installer_kind.reset();
  EXPECT_EQ(target_keys(env), std::vector<std::string>{plain});

  // The three letters after the prefix map to a kind. Unknown letters, a shorter suffix or an
  // extra underscore give nullopt.
  const std::pair<const char*, std::optional<std::string>> markers[] = {
      {"__ZELK_BUNDLE_TYPE_MARK_NSS", "nsis"}, {"__ZELK_BUNDLE_TYPE_MARK_MSI", "msi"},
      {"__ZELK_BUNDLE_TYPE_MARK_DEB", "deb"},  {"__ZELK_BUNDLE_TYPE_MARK_RPM", "rpm"},
      {"__ZELK_BUNDLE_TYPE_MARK_APP", "appimage"}, {"__ZELK_BUNDLE_TYPE_MARK_XYZ", std::nullopt},
      {"__ZELK_BUNDLE_TYPE_MARK_NS", std::nullopt}, {"__ZELK_BUNDLE_TYPE_MARK__NSS", std::nullopt},
  };
  for (const auto& [marker, kind] : markers) EXPECT_EQ(installer_kind_from_marker(marker), kind) << marker;
  // The binary under test is expected to report nsis as its kind.
  EXPECT_EQ(current_installer_kind(), "nsis");
}

}  // namespace
