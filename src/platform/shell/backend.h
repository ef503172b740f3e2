// The seam between the toolkit-free core and the toolkit backend. The GTK
// backend (gtk/) defines make_event_loop and the download functions; a test
// double may be linked instead.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zelk::shell {
class AppHandle;
}

namespace zelk::shell::backend {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // From any thread: `fn` runs once on the loop's thread, at normal priority.
  virtual void wake(std::function<void()> fn) = 0;
  // `fn` runs on the loop's first iteration, ahead of everything woken so far.
  virtual void run_first(std::function<void()> fn) = 0;
  // While run() runs, SIGTERM, SIGINT and SIGHUP each call `fn` on the loop's
  // thread instead of ending the process, unless the process was started
  // with that signal ignored; outside run() they act as usual.
  virtual void on_end_signal(std::function<void()> fn) = 0;
  // Runs the loop on the calling thread until quit().
  virtual void run() = 0;
  // Loop thread only.
  virtual void quit() = 0;
};

std::unique_ptr<EventLoop> make_event_loop();

// The desktop's Downloads folder, where downloads land.
std::string download_folder();

// Main thread, as the application ends: cancels the downloads under way and
// removes what they have written.
void end_downloads(const AppHandle& app);

}  // namespace zelk::shell::backend
