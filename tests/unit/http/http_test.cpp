// The client against a real server on 127.0.0.1 (Python's http.server, started
// here), over plain HTTP and over TLS with certificates made at test time.
#include "platform/http/http.h"

#include "../../support/h2_server.h"
#include "../../support/python_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;
using namespace zelk::http;
using namespace std::chrono_literals;

namespace {

class TestServer : public zelk::test::PythonServer {
 public:
  explicit TestServer(std::vector<std::string> extra = {}, std::string scheme = "http")
      : PythonServer(ZELK_HTTP_TEST_SERVER, std::move(extra), std::move(scheme), /*quiet=*/true) {}
};

// Outside a GNOME session GIO's proxy resolver is libproxy's, which reads the
// proxy environment variables; these tests set those themselves.
void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY", "XDG_CURRENT_DESKTOP", "GNOME_DESKTOP_SESSION_ID"}) {
    unsetenv(name);
  }
}

// A case's outcome: status 200, or a failure of `kind`.
template <class Result>
void expect_ok_or_failure(const Result& res, bool ok, ErrorKind kind) {
  if (ok) {
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 200);
  } else {
    ASSERT_FALSE(res) << "status " << res->status;
    EXPECT_EQ(res.error().kind, kind) << res.error().message;
  }
}

class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clear_proxy_environment();
    server = new TestServer();
    ASSERT_TRUE(server->ready());
  }
  static void TearDownTestSuite() { delete server; }
  static Request request(const std::string& path) {
    Request r;
    r.url = server->url(path);
    r.timeout = 60s;
    return r;
  }
  static inline TestServer* server = nullptr;
};

// Percent-encodes all but letters, digits and "-._~:/", so that a Location
// reaches the redirecting route unchanged.
std::string percent_encoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::strchr("-._~:/", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 251);
  return out;
}

TEST_F(HttpTest, SendsHeadersAndReadsTheResponse) {
  Request r = request("/echo");
  r.headers = {{"Accept", "application/json"}, {"X-Empty", ""}};
  auto res = get(r);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  const std::string body(res->text());
  EXPECT_NE(body.find("User-Agent: zelk-desktop-updater/" ZELK_VERSION "\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Accept: application/json\n"), std::string::npos) << body;
  EXPECT_NE(body.find("X-Empty: \n"), std::string::npos) << body;
  EXPECT_EQ(res->header("x-test"), "yes");
  EXPECT_EQ(std::count_if(res->headers.begin(), res->headers.end(),
                          [](const Header& h) { return h.name == "X-Test"; }),
            2);
  EXPECT_EQ(res->header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(res->header("X-Missing"), std::nullopt);
}

TEST_F(HttpTest, StatusCodesAreResponsesNotErrors) {
  struct Case {
    std::string path;
    long status;
    std::string body;  // only a success's body is read
  };
  const Case cases[] = {
      {"/status/200", 200, "status 200"},
      {"/status/204", 204, ""},
      {"/status/404", 404, ""},
      {"/status/500", 500, ""},
      {"/status/503", 503, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = get(request(c.path));
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->text(), c.body);
  }
}

TEST_F(HttpTest, AnErrorStatusIsNotDownloaded) {
  // The server counts what it could send before the client went away; a
  // client that read the page would take all of it.
  constexpr uint64_t size = uint64_t{64} << 20;
  const std::string path = "/large-error/" + std::to_string(size);
  Request r = request(path);
  r.max_body_size = uint64_t{1} << 30;
  uint64_t delivered = 0;
  r.on_chunk = [&](size_t n, std::optional<uint64_t>) { delivered += n; };
  auto res = get(r);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->header("Content-Length"), std::to_string(size));
  EXPECT_TRUE(res->body.empty());
  EXPECT_EQ(delivered, 0u);

  auto written = get(request("/written?" + path));
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_LT(std::stoull(std::string(written->text())), size / 2);
}

TEST_F(HttpTest, ChunksReportPiecesAndTheAnnouncedTotal) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    Request r = request(chunked ? "/chunked/300000" : "/bytes/300000");
    size_t pieces = 0, sum = 0;
    std::vector<std::optional<uint64_t>> totals;
    r.on_chunk = [&](size_t n, std::optional<uint64_t> total) {
      ++pieces;
      sum += n;
      totals.push_back(total);
    };
    auto res = get(r);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->body, pattern(300000));
    EXPECT_GE(pieces, 1u);
    EXPECT_EQ(sum, 300000u);
    for (const auto& t : totals) {
      EXPECT_EQ(t, chunked ? std::nullopt : std::optional<uint64_t>(300000));
    }
  }
}

TEST_F(HttpTest, SizeCap) {
  struct Case {
    std::string path;
    uint64_t cap;
    bool ok;
  };
  const Case cases[] = {
      {"/bytes/1000", 1000, true},          // exactly the cap
      {"/bytes/1001", 1000, false},         // announced past the cap
      {"/chunked/5000", 5000, true},
      {"/chunked/5000", 4999, false},       // grows past the cap, nothing announced
      {"/announce/999999999999", 1 << 20, false},  // refused before the body comes
      {"/status/204", 0, true},
      {"/to?/bytes/10", 10, true},          // a redirect's own length does not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
    Request r = request(c.path);
    r.max_body_size = c.cap;
    r.stall_timeout = 5s;
    uint64_t delivered = 0;
    r.on_chunk = [&](size_t n, std::optional<uint64_t>) { delivered += n; };
    auto res = get(r);
    EXPECT_LE(delivered, c.cap);
    if (c.ok) {
      EXPECT_TRUE(res) << res.error().message;
    } else {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().kind, ErrorKind::too_large) << res.error().message;
    }
  }
}

TEST_F(HttpTest, StallAndTotalTimeOuts) {
  // Headers, then nothing: the stall limit ends it.
  Request stall = request("/stall");
  stall.stall_timeout = 1s;
  auto res = get(stall);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::stalled) << res.error().message;

  // A byte every 100 ms never stalls, but the whole request runs out.
  Request drip = request("/drip");
  drip.stall_timeout = 5s;
  drip.timeout = 1500ms;
  res = get(drip);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::timeout) << res.error().message;
}

TEST_F(HttpTest, Redirects) {
  auto res = get(request("/redirect/10"));
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->text(), "arrived");
  EXPECT_EQ(res->url, server->url("/redirect/0"));

  res = get(request("/redirect/11"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::redirect) << res.error().message;

  // Plain http may move to another plain http address, never to other schemes.
  res = get(request("/to?file:///etc/passwd"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::redirect) << res.error().message;
}

// Each Location is read as the URL Standard reads it against the address that
// answered; the echo reports the path and Host that arrived.
TEST_F(HttpTest, RedirectTargetsAreReadAsUrls) {
  const std::string origin = server->url("");
  const std::string host = origin.substr(origin.find("//") + 2);
  const std::string port = host.substr(host.find(':') + 1);
  struct Case {
    std::string location;
    std::string path;  // empty: refused
  };
  const Case cases[] = {
      {"\\echo\\x", "/echo/x"},
      {"/ec\tho", "/echo"},
      {" /echo ", "/echo"},
      {"/echo?a b", "/echo?a%20b"},
      {"http:/echo", "/echo"},
      {"http://0x7f.1:" + port + "/echo", "/echo"},
      {"http://%31%32%37.0.0.1:" + port + "/echo", "/echo"},
      {"http://:8081/x", ""},
      {"http://", ""},
      {"https:", ""},
      {"https://", ""},
      {"http://a b/", ""},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"ftp://127.0.0.1/x", ""},
      {"zelk://open", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto res = get(request("/to?" + percent_encoded(c.location)));
    if (c.path.empty()) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().kind, ErrorKind::redirect) << res.error().message;
      continue;
    }
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->header("X-Path"), c.path);
    EXPECT_NE(res->text().find("Host: " + host + "\n"), std::string_view::npos) << res->text();
  }
}

TEST_F(HttpTest, AsksForTheBodyAsItIs) {
  // The server compresses unless told not to; the client never decodes.
  auto res = get(request("/identity"));
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(res->text(), "the body as it is");
}

TEST_F(HttpTest, AverageSpeedFloor) {
  // 20 bytes a second, one every 50 ms, for 1.5 s: never a stall.
  struct Case {
    uint64_t floor;  // bytes per second
    bool ok;
  };
  const Case cases[] = {
      {4, true},
      {100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.floor);
    Request r = request("/trickle/30/50");
    r.stall_timeout = 5s;
    r.min_speed = SpeedFloor{c.floor, 500ms};
    auto res = get(r);
    if (c.ok) {
      ASSERT_TRUE(res) << res.error().message;
      EXPECT_EQ(res->body.size(), 30u);
    } else {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().kind, ErrorKind::too_slow) << res.error().message;
    }
  }
}

TEST_F(HttpTest, RefusedBeforeSending) {
  struct Case {
    std::string url;
    std::vector<Header> headers;
  };
  const Case cases[] = {
      {"file:///etc/passwd", {}},
      {"ftp://127.0.0.1/x", {}},
      {"127.0.0.1/echo", {}},
      {"", {}},
      {server->url("/echo"), {{"X-Bad", "a\r\nInjected: yes"}}},
      {server->url("/echo"), {{"X-Bad:", "a"}}},
      {server->url("/echo"), {{"", "a"}}},
      {server->url("/echo\r\nX: y"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Request r;
    r.url = c.url;
    r.headers = c.headers;
    auto res = get(r);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, ErrorKind::invalid_request) << res.error().message;
  }
}

TEST_F(HttpTest, ConnectionRefused) {
  // A port that was just free: nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  close(fd);
  Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto res = get(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::connect) << res.error().message;
}

TEST_F(HttpTest, Proxies) {
  // From the environment, as libproxy reads it, and given explicitly.
  setenv("http_proxy", server->url("").c_str(), 1);
  Request r;
  r.url = "http://zelk-update.invalid/echo";
  auto res = get(r);
  unsetenv("http_proxy");
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->header("X-Proxied"), "yes");

  r.proxy = server->url("");
  res = get(r);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->header("X-Proxied"), "yes");
}

// TLS: certificates made by openssl at test time, one for 127.0.0.1 and one for
// another name, neither signed by anything the system trusts.
class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clear_proxy_environment();
    char tmpl[] = "/tmp/zelk-https-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    for (const auto& [name, san] : {std::pair{"ip", "IP:127.0.0.1"},
                                    std::pair{"other", "DNS:other.invalid"}}) {
      ASSERT_TRUE(zelk::test::make_certificate(dir / name, san));
    }
    right_name = new TestServer({"--cert", (dir / "ip.crt").string(), "--key",
                                 (dir / "ip.key").string()}, "https");
    wrong_name = new TestServer({"--cert", (dir / "other.crt").string(), "--key",
                                 (dir / "other.key").string()}, "https");
    plain = new TestServer();
    ASSERT_TRUE(right_name->ready() && wrong_name->ready() && plain->ready());
  }
  static void TearDownTestSuite() {
    delete right_name;
    delete wrong_name;
    delete plain;
    fs::remove_all(dir);
  }
  static inline fs::path dir;
  static inline TestServer *right_name, *wrong_name, *plain;
};

TEST_F(HttpsTest, VerificationAndTheDangerousFlags) {
  struct Case {
    TestServer** server;
    bool accept_certs, accept_hostnames;
    bool ok;
  };
  const Case cases[] = {
      {&right_name, false, false, false},  // untrusted issuer
      {&right_name, false, true, false},
      {&right_name, true, false, true},    // name matches; issuer accepted
      {&wrong_name, true, false, false},   // name still checked
      {&wrong_name, false, true, false},
      {&wrong_name, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (*c.server == right_name ? "right" : "wrong")
                                    << " name, certs " << c.accept_certs << ", hostnames "
                                    << c.accept_hostnames);
    Request r;
    r.url = (*c.server)->url("/status/200");
    r.dangerous_accept_invalid_certs = c.accept_certs;
    r.dangerous_accept_invalid_hostnames = c.accept_hostnames;
    expect_ok_or_failure(get(r), c.ok, ErrorKind::tls);
  }
}

// A chain of redirects, each hop on the server named; the last hop answers.
std::string chain(std::initializer_list<TestServer*> hops) {
  std::string url;
  for (auto it = std::rbegin(hops); it != std::rend(hops); ++it) {
    url = url.empty() ? (*it)->url("/status/200") : (*it)->url("/to?" + percent_encoded(url));
  }
  return url;
}

TEST_F(HttpsTest, NoDowngradeOnRedirect) {
  struct Case {
    const char* what;
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"https to https", chain({right_name, right_name}), true},
      {"http to https", chain({plain, right_name}), true},
      {"http to http", chain({plain, plain}), true},
      {"https to http", chain({right_name, plain}), false},
      {"http to https to http", chain({plain, right_name, plain}), false},
      {"http to https to https to http", chain({plain, right_name, right_name, plain}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request r;
    r.dangerous_accept_invalid_certs = true;
    r.url = c.url;
    expect_ok_or_failure(get(r), c.ok, ErrorKind::redirect);
  }
}

// The connection ends cleanly (over TLS with a close_notify) before the
// announced length has arrived.
TEST_F(HttpsTest, ABodyCutShortIsAnError) {
  struct Case {
    TestServer** server;
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {&plain, "/short/2000/100", false},
      {&right_name, "/short/2000/100", false},
      {&plain, "/short/2000/0", false},
      {&right_name, "/short/2000/0", false},
      {&plain, "/short/100/100", true},
      {&right_name, "/short/100/100", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((*c.server)->url(c.path));
    Request r;
    r.dangerous_accept_invalid_certs = true;
    r.url = (*c.server)->url(c.path);
    r.timeout = 10s;
    auto res = get(r);
    if (c.ok) {
      ASSERT_TRUE(res) << res.error().message;
      EXPECT_EQ(res->body, pattern(100));
    } else if (res) {
      ADD_FAILURE() << "status " << res->status << ", " << res->body.size() << " bytes";
    } else {
      EXPECT_EQ(res.error().kind, ErrorKind::transport) << res.error().message;
    }
  }
}

// openssl s_server limited to one protocol version, on a port of its own
// choosing; it answers every request with a status page.
class OpenSslServer {
 public:
  OpenSslServer(const std::string& version, const fs::path& cert, const fs::path& key)
      // Debian's OpenSSL offers TLS 1.0 and 1.1 only at security level 0.
      : child_({"openssl", "s_server", "-" + version, "-cipher", "DEFAULT:@SECLEVEL=0", "-cert", cert.string(),
                "-key", key.string(), "-accept", "127.0.0.1:0", "-www"},
               true) {
    // Its output stays open while the server runs: it writes a line for each
    // connection. "ACCEPT 127.0.0.1:<port>" once it listens.
    char line[128] = {};
    while (child_.output() && fgets(line, sizeof line, child_.output())) {
      if (std::sscanf(line, "ACCEPT 127.0.0.1:%d", &port_) == 1) break;
    }
  }
  bool ready() const { return port_ > 0; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  zelk::test::ChildProcess child_;
  int port_ = 0;
};

TEST_F(HttpsTest, ProtocolOlderThanTls12IsRefusedOnEveryHop) {
  struct Case {
    const char* version;
    bool ok;
  };
  const Case cases[] = {
      {"tls1", false},
      {"tls1_1", false},
      {"tls1_2", true},
      {"tls1_3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    OpenSslServer server(c.version, dir / "ip.crt", dir / "ip.key");
    ASSERT_TRUE(server.ready());
    // Asked directly, and as the target of a redirect from the test's own server.
    for (const std::string& url : {server.url(), right_name->url("/to?" + percent_encoded(server.url()))}) {
      SCOPED_TRACE(url);
      Request r;
      r.dangerous_accept_invalid_certs = true;
      r.url = url;
      r.timeout = 10s;
      expect_ok_or_failure(get(r), c.ok, ErrorKind::tls);
    }
  }
}

// The request on a thread of its own, given `bound` to end: a client that
// hangs fails its row instead of holding the whole test. The thread of a hung
// request is left behind.
std::optional<zelk::Expected<Response, Error>> get_within(const Request& request, std::chrono::seconds bound) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<zelk::Expected<Response, Error>> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, request] {
    auto result = get(request);
    const std::lock_guard lock(shared->mutex);
    shared->result.emplace(std::move(result));
    shared->ended.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  shared->ended.wait_for(lock, bound, [&] { return shared->result.has_value(); });
  return std::move(shared->result);
}

// Servers that offer HTTP/2 first, as the update host's CDN does, and then
// misbehave. Each limit ends its request by the time it names, and the body
// cut short is an error, whatever protocol the server offered.
TEST_F(HttpsTest, LimitsHoldAgainstServersThatOfferHttp2) {
  const zelk::test::H2Server h2(dir / "ip");
  const zelk::test::H2Server closes(dir / "ip", {"--first", "close"});
  const zelk::test::H2Server answers_http1(dir / "ip", {"--first", "http1"});
  ASSERT_TRUE(h2.ready() && closes.ready() && answers_http1.ready());
  struct Case {
    const char* what;
    const zelk::test::H2Server* server;
    std::string path;
    std::chrono::milliseconds timeout;
    std::chrono::seconds stall;
    std::optional<SpeedFloor> floor;
    std::optional<ErrorKind> error;  // none: status 200 with `body`
    std::string body = "";
  };
  const Case cases[] = {
      {"asks for HTTP/1.1", &h2, "/protocol", 10s, 0s, {}, {}, "http/1.1"},
      {"silent after SETTINGS, whole limit", &h2, "/silent", 2s, 0s, {}, ErrorKind::timeout},
      {"silent after SETTINGS, stall limit", &h2, "/silent", 0s, 1s, {}, ErrorKind::stalled},
      {"stalled body, whole limit", &h2, "/stall", 2s, 0s, {}, ErrorKind::timeout},
      {"stalled body, stall limit", &h2, "/stall", 0s, 1s, {}, ErrorKind::stalled},
      {"stalled body, speed floor", &h2, "/stall", 0s, 0s, SpeedFloor{10, 1s}, ErrorKind::too_slow},
      {"body cut short", &h2, "/short", 10s, 0s, {}, ErrorKind::transport},
      {"huge headers", &h2, "/huge-headers", 10s, 0s, {}, ErrorKind::transport},
      {"closed after the protocol choice", &closes, "/protocol", 10s, 0s, {}, ErrorKind::transport},
      {"HTTP/1.1 answer after the protocol choice", &answers_http1, "/protocol", 10s, 0s, {}, {}, "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request r;
    r.dangerous_accept_invalid_certs = true;
    r.url = c.server->url(c.path);
    r.timeout = c.timeout;
    r.stall_timeout = c.stall;
    r.min_speed = c.floor;
    const auto started = std::chrono::steady_clock::now();
    auto res = get_within(r, 20s);
    if (!res) {
      ADD_FAILURE() << "still waiting after 20 s";
      continue;
    }
    const auto took = std::chrono::steady_clock::now() - started;
    if (!c.error) {
      ASSERT_TRUE(*res) << res->error().message;
      EXPECT_EQ((*res)->status, 200);
      EXPECT_EQ((*res)->text(), c.body);
      continue;
    }
    ASSERT_FALSE(*res) << "status " << (*res)->status;
    EXPECT_EQ(res->error().kind, *c.error) << res->error().message;
    // A limit ends the request at its time, not at some later one of libsoup's.
    const auto limit = std::max<std::chrono::milliseconds>({c.timeout, c.stall, 1000ms});
    EXPECT_LT(took, limit + 3s);
  }
}

}  // namespace
