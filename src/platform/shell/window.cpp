/*
 * Runs window messages and main-thread tasks either at once, when the caller is on the main
 * thread, or through a queue in AppState that the event loop drains. enqueue appends to the queue
 * under queue_mutex and asks the loop to wake, but only once while drain_scheduled is set.
 * drain_queue pops items one at a time and releases the lock before running each one, so a running
 * item can post more. execute_message runs a MainThreadTask itself and hands every other message
 * to the installed sink.
 */
#include "platform/shell/window.h"

#include <exception>
#include <utility>

#include "platform/shell/app_state.h"
#include "platform/shell/process.h"

namespace zelk::shell {

namespace detail {

// With an exit code, the item is still queued, but accepting is turned off, so every later send
// fails with "the event loop has ended".
Status<> enqueue(const std::shared_ptr<AppState>& state, QueuedMessage item, std::optional<int> exit_code) {
  std::lock_guard lock(state->queue_mutex);
  if (!state->accepting) return fail(std::string("the event loop has ended"));
  state->queue.push_back(std::move(item));
  if (exit_code) {
    state->accepting = false;
    state->exit_code = *exit_code;
  }
  if (!state->drain_scheduled) {
    state->drain_scheduled = true;
    // The wake callback holds only a weak reference, so a pending wake does not keep AppState
    // alive; if the state is gone, nothing is drained.
    std::weak_ptr<AppState> weak = state;
    state->loop->wake([weak]() {
      if (auto s = weak.lock()) drain_queue(s);
    });
  }
  return Ok{};
}

// Each failing item is caught and printed, so one bad task does not stop the rest. drain_scheduled
// is cleared under the same lock as the empty check, so a racing enqueue either has its item
// picked up by this loop or schedules a new drain.
void drain_queue(const std::shared_ptr<AppState>& state) noexcept {
  for (;;) {
    std::optional<QueuedMessage> item;
    {
      std::lock_guard lock(state->queue_mutex);
      if (state->queue.empty()) {
        state->drain_scheduled = false;
        return;
      }
      item.emplace(std::move(state->queue.front()));
      state->queue.pop_front();
    }
    try {
      execute_message(state, *item);
    } catch (const std::exception& e) {
      print_stderr(std::string("main-thread task failed: ") + e.what());
    } catch (...) {
      print_stderr("main-thread task failed");
    }
  }
}

void execute_message(const std::shared_ptr<AppState>& state, QueuedMessage& item) {
  // A task with an empty function is skipped.
  if (auto* task = std::get_if<MainThreadTask>(&item.message)) {
    if (task->task) task->task();
    return;
  }
  // Without a sink the message is dropped.
  if (state->sink) state->sink(AppHandle(state), item.label, item.message);
}

}  // namespace detail

bool always_posted(const WindowMessage& message) noexcept {
  return std::holds_alternative<CloseWindow>(message) || std::holds_alternative<DestroyWindow>(message);
}

namespace {

Status<> send(const AppHandle& app, std::string label, WindowMessage message) {
  if (!app.valid()) return fail(std::string("no application"));
  const auto& state = app.state();
  // Close and destroy are always queued, even on the main thread. The accepting check makes direct
  // runs fail after exit too, just as queued ones do.
  if (state->on_main_thread() && !always_posted(message)) {
    {
      std::lock_guard lock(state->queue_mutex);
      if (!state->accepting) return fail(std::string("the event loop has ended"));
    }
    detail::QueuedMessage item{std::move(label), std::move(message)};
    detail::execute_message(state, item);
    return Ok{};
  }
  return detail::enqueue(state, {std::move(label), std::move(message)});
}

}  // namespace

Status<> send_window_message(const Window& window, WindowMessage message) {
  return send(window.app_handle(), window.label(), std::move(message));
}

Status<> run_on_main_thread(const AppHandle& app, std::function<void()> task) {
  // Tasks with no window carry an empty label.
  return send(app, std::string(), MainThreadTask{std::move(task)});
}

Status<> run_on_main_thread(const Window& window, std::function<void()> task) {
  return send(window.app_handle(), window.label(), MainThreadTask{std::move(task)});
}

void set_window_message_sink(const AppHandle& app, WindowMessageSink sink) {
  if (app.valid()) app.state()->sink = std::move(sink);
}

}  // namespace zelk::shell
