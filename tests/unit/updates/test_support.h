// Shared pieces of the update service's tests: a temporary folder, files, the
// local update server, and releases signed by the real minisign tool.
#pragma once

#include "../../support/h2_server.h"
#include "../../support/python_server.h"
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sodium.h>

extern char** environ;

namespace update_test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* prefix = "/tmp/zelk-upd-test-XXXXXX") {
  std::string tmpl = prefix;
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& p, std::string_view data) {
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline bool run(const std::string& cmd) {
  return std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

inline std::string to_base64(std::string_view bytes) {
  if (sodium_init() < 0) std::abort();
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// The update server on a free port, serving `folder`.
class Server : public zelk::test::PythonServer {
 public:
  explicit Server(const fs::path& folder) : PythonServer(ZELK_UPDATE_TEST_SERVER, {folder.string()}) {}
};

// TLS servers that offer HTTP/2 first, serving `folder`, on a certificate for
// 127.0.0.1 that this test process trusts as if the system's store held it:
// the update service verifies every certificate.
struct Http2Servers {
  explicit Http2Servers(const fs::path& folder) {
    if (!zelk::test::make_certificate(certs / "ip", "IP:127.0.0.1")) return;
    GTlsDatabase* trusted = g_tls_file_database_new((certs / "ip.crt").c_str(), nullptr);
    if (!trusted) return;
    g_tls_backend_set_default_database(g_tls_backend_get_default(), trusted);
    g_object_unref(trusted);
    serving = std::make_unique<zelk::test::H2Server>(certs / "ip", std::vector<std::string>{"--folder", folder});
    closes = std::make_unique<zelk::test::H2Server>(certs / "ip", std::vector<std::string>{"--first", "close"});
    answers_http1 =
        std::make_unique<zelk::test::H2Server>(certs / "ip", std::vector<std::string>{"--first", "http1"});
  }
  ~Http2Servers() { fs::remove_all(certs); }
  bool ready() const { return serving && serving->ready() && closes->ready() && answers_http1->ready(); }

  fs::path certs = make_temp_dir();
  // Misbehaves by its routes; right after the handshake the other two close,
  // or answer in HTTP/1.1 whatever was chosen.
  std::unique_ptr<zelk::test::H2Server> serving, closes, answers_http1;
};

}  // namespace update_test
