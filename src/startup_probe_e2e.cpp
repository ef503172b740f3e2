// The end-to-end build only: ZELK_E2E_FAIL names a start-up step to fail, and
// events go as JSON lines to the file named by ZELK_E2E_EVENTS, and the
// appearance of the file named by ZELK_E2E_QUIT_FILE ends the application
// through its event loop.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "lib/startup_probe.h"

namespace zelk::startup_probe {

std::optional<std::string> forced_failure() {
  const char* step = std::getenv("ZELK_E2E_FAIL");
  if (step == nullptr || *step == '\0') return std::nullopt;
  return std::string(step);
}

void record(const nlohmann::json& event) {
  const char* path = std::getenv("ZELK_E2E_EVENTS");
  if (path == nullptr || *path == '\0') return;
  std::string line = event.dump() + "\n";
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line, so lines from one process never interleave.
  (void)::write(fd, line.data(), line.size());
  ::close(fd);
}

void on_setup(std::function<void()> quit) {
  const char* path = std::getenv("ZELK_E2E_QUIT_FILE");
  if (path == nullptr || *path == '\0') return;
  std::thread([file = std::string(path), quit = std::move(quit)]() {
    while (::access(file.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    quit();
  }).detach();
}

}  // namespace zelk::startup_probe
