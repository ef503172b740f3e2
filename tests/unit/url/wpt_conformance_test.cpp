// Runs the URL Standard's shared conformance cases (web-platform-tests'
// urltestdata.json) through the parser and compares every component.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/url/url.h"

namespace {

using zelk::url::Url;

std::string search_of(const Url& url) {
  auto q = url.query();
  return q && !q->empty() ? "?" + *q : "";
}

std::string hash_of(const Url& url) {
  auto f = url.fragment();
  return f && !f->empty() ? "#" + *f : "";
}

// Every mismatch between a parsed URL and a case's expected components.
std::string compare(const Url& url, const nlohmann::json& expected) {
  std::string port = url.port() ? std::to_string(*url.port()) : "";
  std::string hostname = url.host().value_or("");
  std::map<std::string, std::string> actual = {
      {"href", url.href()},
      {"protocol", url.scheme() + ":"},
      {"username", url.username()},
      {"password", url.password()},
      {"hostname", hostname},
      {"host", port.empty() ? hostname : hostname + ":" + port},
      {"port", port},
      {"pathname", url.path()},
      {"search", search_of(url)},
      {"hash", hash_of(url)},
      {"origin", url.origin().serialize()},
  };
  std::string diff;
  for (const auto& [key, value] : actual) {
    if (!expected.contains(key)) continue;
    std::string want = expected[key].get<std::string>();
    if (want != value) diff += key + ": got \"" + value + "\", want \"" + want + "\"; ";
  }
  return diff;
}

// Where a case's outcome differs from the expected one, says how; "" when it passes.
std::string run_case(const nlohmann::json& c) {
  std::string input = c["input"].get<std::string>();
  bool want_failure = c.value("failure", false);
  std::optional<Url> base;
  if (c.contains("base") && !c["base"].is_null()) {
    auto parsed_base = Url::parse(c["base"].get<std::string>());
    if (!parsed_base) return "base did not parse";
    base = *parsed_base;
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (want_failure) return url ? "parsed as \"" + url->href() + "\", want failure" : "";
  if (!url) return "failed with \"" + std::string(zelk::url::error_text(url.error())) + "\"";
  return compare(*url, c);
}

TEST(WptUrlConformance, EveryCasePasses) {
  std::ifstream file(ZELK_SOURCE_DIR "/tests/unit/url/wpt-url/urltestdata.json");
  ASSERT_TRUE(file) << "missing urltestdata.json";
  std::stringstream text;
  text << file.rdbuf();
  nlohmann::json cases = nlohmann::json::parse(text.str());

  int total = 0, passed = 0;
  std::string unexpected;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comments
    ++total;
    std::string input = c["input"].get<std::string>();
    std::string base = c.contains("base") && !c["base"].is_null() ? c["base"].get<std::string>() : "";
    std::string problem = run_case(c);
    if (problem.empty()) {
      ++passed;
    } else {
      unexpected += "  <" + input + "> base <" + base + ">: " + problem + "\n";
    }
  }
  std::printf("URL conformance: %d of %d shared cases pass\n", passed, total);
  EXPECT_TRUE(unexpected.empty()) << "unexpected failures:\n" << unexpected;
}

}  // namespace
