// The event loop on GLib's default main context, which GTK and WebKitGTK also
// use, so toolkit events and our own messages share one loop on one thread.
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/shell/backend.h"
#include "platform/shell/gtk/glib_ptr.h"

namespace zelk::shell::backend {
namespace {

using Task = std::function<void()>;

void run_guarded(gpointer data) noexcept {
  try {
    (*static_cast<Task*>(data))();
  } catch (...) {
    // The core reports its own failures; nothing may cross into GLib.
  }
}

gboolean run_task(gpointer data) noexcept {
  run_guarded(data);
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) noexcept { delete static_cast<Task*>(data); }

gboolean run_signal_task(gpointer data) noexcept {
  run_guarded(data);
  return G_SOURCE_CONTINUE;
}

// The signals a desktop session, a terminal and a closed terminal send to end a program.
constexpr int end_signals[] = {SIGTERM, SIGINT, SIGHUP};

class GlibEventLoop final : public EventLoop {
 public:
  void wake(std::function<void()> fn) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_task, new Task(std::move(fn)), &free_task);
  }

  void run_first(std::function<void()> fn) override {
    g_idle_add_full(G_PRIORITY_HIGH, &run_task, new Task(std::move(fn)), &free_task);
  }

  void on_end_signal(std::function<void()> fn) override { on_end_signal_ = std::move(fn); }

  void run() override {
    loop_.reset(g_main_loop_new(nullptr, FALSE));
    // GLib's signal sources run the task from the loop, never inside a
    // signal handler; removing the last one puts the default action back.
    std::vector<guint> sources;
    if (on_end_signal_) {
      for (int signal : end_signals) {
        // A signal ignored from the start (nohup, a script's background job)
        // stays ignored, as the one who started the program asked.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sources.push_back(g_unix_signal_add_full(G_PRIORITY_HIGH, signal, &run_signal_task,
                                                 new Task(on_end_signal_), &free_task));
      }
    }
    g_main_loop_run(loop_.get());
    for (guint source : sources) g_source_remove(source);
    loop_.reset();
  }

  void quit() override {
    if (loop_) g_main_loop_quit(loop_.get());
  }

 private:
  gtk::MainLoopPtr loop_;
  Task on_end_signal_;
};

}  // namespace

std::unique_ptr<EventLoop> make_event_loop() { return std::make_unique<GlibEventLoop>(); }

}  // namespace zelk::shell::backend
