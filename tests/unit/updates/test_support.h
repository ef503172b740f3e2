// Shared pieces of the update service's tests: a temporary folder, files, the
// local update server, and releases signed by the real minisign tool.
#pragma once

#include "../../support/python_server.h"
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

}  // namespace update_test
