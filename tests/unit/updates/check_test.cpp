// check_for_update against a local server: the endpoint loop and its results.
#include <gtest/gtest.h>

#include "test_support.h"
#include "updates/updater.h"

using nlohmann::json;
using namespace zelk::updates;
using namespace update_test;

namespace {

// The file folder and both server setups are built once for the suite and removed after the last
// test; each test builds a fresh Updater aimed at the endpoints it needs.
class CheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = make_temp_dir();
    // newer.json uses the platforms layout and a v-prefixed version, which must still compare as
    // newer than the running 0.1.3.
    write_file(dir / "newer.json",
               json{{"version", "v0.2.0"},
                    {"notes", "n"},
                    {"pub_date", "2026-01-02T03:04:05Z"},
                    {"platforms", {{"windows-x86_64", {{"url", "https://dl.example/z.zip"}, {"signature", "c2ln"}}}}}}
                   .dump());
    // same.json uses the flat layout and carries exactly the running version, so it yields no
    // update.
    write_file(dir / "same.json",
               json{{"version", "0.1.3"}, {"url", "https://dl.example/z.zip"}, {"signature", "c2ln"}}.dump());
    // invalid.json has no signature, which makes it an invalid manifest rather than a parse error.
    write_file(dir / "invalid.json", json{{"version", "0.2.0"}, {"url", "https://dl.example/z.zip"}}.dump());
    // Valid JSON of 2^20 spaces plus brackets, just past 1 MiB, to reach the manifest size limit.
    write_file(dir / "big.json", "[" + std::string(1 << 20, ' ') + "]");
    server = new Server(dir);
    h2 = new Http2Servers(dir);
  }
  static void TearDownTestSuite() {
    delete h2;
    delete server;
    fs::remove_all(dir);
  }

  // Endpoints that start with a slash are paths on the local server and are turned into full URLs;
  // others are used as written. The 3 s timeout bounds every stall case.
  Updater updater(std::vector<std::string> endpoints) {
    UpdaterEnvironment env;
    env.product_name = "ZELK";
    env.current_version = zelk::semver::parse_version("0.1.3").value();
    env.installer_kind = "nsis";
    env.program_args = {"zelk://x"};
    for (auto& e : endpoints) {
      if (e.starts_with("/")) e = server->url(e);
    }
    auto u = make_updater({{"endpoints", endpoints}, {"pubkey", "a2V5"}}, env);
    EXPECT_TRUE(u) << u.error();
    u->manifest_timeout = std::chrono::milliseconds(3000);
    return *u;
  }

  // A port nobody listens on.
  static std::string refused() { return "http://127.0.0.1:9/latest.json"; }

  static inline fs::path dir;
  static inline Server* server = nullptr;
  static inline Http2Servers* h2 = nullptr;
};

// The cases separate failures that let the loop try the next endpoint (no response, 5xx, invalid
// manifest, silent or closed HTTP/2 peers) from those that end the check at once (non-JSON, cut or
// stalled bodies, oversized bodies, bad URLs). When every endpoint fails, the error names the last
// remembered failure, and a later 404 does not replace it.
TEST_F(CheckTest, EndpointLoop) {
  ASSERT_TRUE(server->ready());
  ASSERT_TRUE(h2->ready());
  const auto& offers_h2 = *h2->serving;
  enum Outcome { update, no_update, error };
  struct Case {
    const char* what;
    std::vector<std::string> endpoints;
    Outcome outcome;
    std::string error_part = "";
  };
  const std::vector<Case> cases = {
      {"a newer release", {"/file/newer.json"}, update},
      {"the running version", {"/file/same.json"}, no_update},
      {"asks for JSON", {"/accept/application%2Fjson/newer.json"}, update},
      {"204 answers at once, later endpoints unasked", {"/status/204", "/file/newer.json"}, no_update},
      {"a 500 moves on", {"/status/500", "/file/newer.json"}, update},
      {"no response moves on", {refused(), "/file/newer.json"}, update},
      {"an invalid manifest moves on", {"/file/invalid.json", "/file/newer.json"}, update},
      {"a body that is no JSON ends at once", {"/notjson", "/file/newer.json"}, error, "not JSON"},
      {"a body cut short ends at once", {"/short/newer.json", "/file/newer.json"}, error, "cannot be read"},
      {"a body that stops coming ends at once", {"/stall", "/file/newer.json"}, error, "cannot be read"},
      {"asks for the body uncompressed", {"/gzip/newer.json"}, update},
      {"a manifest past 1 MiB ends at once", {"/file/big.json", "/file/newer.json"}, error, "too large"},
      {"an endpoint that is no URL ends at once", {"https://exa mple/x", "/file/newer.json"}, error, "not a URL"},
      {"last error: no response", {"/file/invalid.json", refused()}, error, "no response"},
      {"last error: the invalid manifest, a later 404 keeps it", {refused(), "/file/invalid.json", "/status/404"}, error, "invalid update manifest"},
      {"no error remembered", {"/status/404", "/status/500"}, error, "no valid release"},
      // Servers that offer HTTP/2 first: the same limits, each in its time.
      {"HTTP/2 offered: a newer release", {offers_h2.url("/file/newer.json")}, update},
      {"HTTP/2 offered, silent after SETTINGS: moves on", {offers_h2.url("/silent"), "/file/newer.json"}, update},
      {"HTTP/2 offered, body stops coming: ends at once", {offers_h2.url("/stall"), "/file/newer.json"}, error,
       "cannot be read"},
      {"HTTP/2 offered, body cut short: ends at once", {offers_h2.url("/short"), "/file/newer.json"}, error,
       "cannot be read"},
      {"HTTP/2 offered, huge headers: moves on", {offers_h2.url("/huge-headers"), "/file/newer.json"}, update},
      {"HTTP/2 offered, closed after the protocol choice: moves on",
       {h2->closes->url("/file/newer.json"), "/file/newer.json"}, update},
      {"HTTP/2 offered, HTTP/1.1 answer after the protocol choice",
       {h2->answers_http1->url("/file/newer.json"), "/file/newer.json"}, error, "not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    auto result = check_for_update(updater(c.endpoints));
    // No endpoint holds the check past the manifest's time limit (3 s here).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    switch (c.outcome) {
      case update:
        ASSERT_TRUE(result && *result) << (result ? "no update" : result.error());
        break;
      case no_update:
        ASSERT_TRUE(result) << result.error();
        EXPECT_FALSE(*result);
        break;
      case error:
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
        break;
    }
  }
}

TEST_F(CheckTest, TheDownloadAsksForTheParsedUrl) {
  // Download URLs as a manifest may write them, each rewritten by the URL
  // parser; the server answers with the path as it arrived.
  const std::string origin = server->url("");
  // host is origin without its scheme, used to write an http: URL with no slashes.
  const std::string host = origin.substr(origin.find("//") + 2);
  struct Case {
    std::string written;
    std::string path;
  };
  // The expected paths show the URL parser's normalisation: a space becomes %20, leading spaces
  // and tabs are dropped, backslashes become slashes, and a scheme without slashes still keeps its
  // host.
  const Case cases[] = {
      {origin + "/dl/my update.zip", "/dl/my%20update.zip"},
      {" " + origin + "/dl/z.zip", "/dl/z.zip"},
      {origin + "\\dl\\z.zip", "/dl/z.zip"},
      {origin + "/dl/z\t.zip", "/dl/z.zip"},
      {"http:" + host + "/dl/z.zip", "/dl/z.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // written.json is overwritten for each case; the cases run in order, so each check reads the
    // manifest written just before it.
    write_file(dir / "written.json",
               json{{"version", "0.2.0"}, {"url", c.written}, {"signature", "c2ln"}}.dump());
    auto result = check_for_update(updater({"/file/written.json"}));
    ASSERT_TRUE(result && *result) << (result ? "no update" : result.error());
    auto data = download_update(**result, nullptr, nullptr);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(std::string(data->begin(), data->end()), c.path);
  }
}

// UpdateInfo must combine the manifest (version without its v, notes, URL, signature, raw JSON
// unchanged), the config pubkey and the environment's program arguments and before-exit hook.
TEST_F(CheckTest, UpdateInfoCarriesTheRelease) {
  auto u = updater({"/file/newer.json"});
  bool hook_ran = false;
  u.env.before_exit_hook = [&] { hook_ran = true; };
  auto result = check_for_update(u);
  ASSERT_TRUE(result && *result);
  const UpdateInfo& info = **result;
  EXPECT_EQ(info.version, "0.2.0");
  EXPECT_EQ(info.current_version, "0.1.3");
  EXPECT_EQ(info.notes, "n");
  EXPECT_EQ(info.download_url.href(), "https://dl.example/z.zip");
  EXPECT_EQ(info.signature, "c2ln");
  EXPECT_EQ(info.pubkey, "a2V5");
  EXPECT_EQ(info.program_args, std::vector<std::string>{"zelk://x"});
  EXPECT_EQ(info.raw_manifest["version"], "v0.2.0");
  info.before_exit_hook();
  EXPECT_TRUE(hook_ran);
}

}  // namespace
