// The TLS test server that offers HTTP/2 first (h2_server.py), and the
// certificates it is started with.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "python_server.h"

namespace zelk::test {

// A self-signed certificate and its key, made by openssl at `base`.crt and
// `base`.key for the subjectAltName `san` ("IP:127.0.0.1").
inline bool make_certificate(const std::filesystem::path& base, const std::string& san) {
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=zelk-test -addext subjectAltName=" + san + " -keyout " + base.string() + ".key -out " +
      base.string() + ".crt >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class H2Server : public PythonServer {
 public:
  // `base` names a certificate made by make_certificate; `extra` adds options
  // ("--folder DIR", "--first close").
  H2Server(const std::filesystem::path& base, std::vector<std::string> extra = {})
      // Debian's python3-h2 is for Debian's own interpreter.
      : PythonServer(ZELK_SOURCE_DIR "/tests/support/h2_server.py", arguments(base, std::move(extra)), "https",
                     /*quiet=*/true, "/usr/bin/python3") {}

 private:
  static std::vector<std::string> arguments(const std::filesystem::path& base, std::vector<std::string> extra) {
    std::vector<std::string> all = {"--cert", base.string() + ".crt", "--key", base.string() + ".key"};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
};

}  // namespace zelk::test
