// The event loop on GLib's default main context, which GTK and WebKitGTK also
// use, so toolkit events and our own messages share one loop on one thread.
#include <glib.h>

#include <functional>
#include <memory>
#include <utility>

#include "platform/shell/backend.h"
#include "platform/shell/gtk/glib_ptr.h"

namespace zelk::shell::backend {
namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) noexcept {
  auto* task = static_cast<Task*>(data);
  try {
    (*task)();
  } catch (...) {
    // The core reports its own failures; nothing may cross into GLib.
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) noexcept { delete static_cast<Task*>(data); }

class GlibEventLoop final : public EventLoop {
 public:
  void wake(std::function<void()> fn) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_task, new Task(std::move(fn)), &free_task);
  }

  void run_first(std::function<void()> fn) override {
    g_idle_add_full(G_PRIORITY_HIGH, &run_task, new Task(std::move(fn)), &free_task);
  }

  void run() override {
    loop_.reset(g_main_loop_new(nullptr, FALSE));
    g_main_loop_run(loop_.get());
    loop_.reset();
  }

  void quit() override {
    if (loop_) g_main_loop_quit(loop_.get());
  }

 private:
  gtk::MainLoopPtr loop_;
};

}  // namespace

std::unique_ptr<EventLoop> make_event_loop() { return std::make_unique<GlibEventLoop>(); }

}  // namespace zelk::shell::backend
