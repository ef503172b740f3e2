// Windows as the program sees them: a label-based handle and the messages that
// change a window. The windows themselves belong to the toolkit backend, which
// installs the sink that carries messages out.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/expected.h"
#include "platform/shell/app.h"

namespace zelk::shell {

struct UnminimizeWindow {};
struct ShowWindow {};
struct HideWindow {};
struct CloseWindow {};
struct DestroyWindow {};
struct SetWindowTitle {
  std::string title;
};
struct SetWindowSize {  // inner size, logical pixels
  double width = 0, height = 0;
};
struct SetWindowPosition {  // outer position, logical pixels
  double x = 0, y = 0;
};
// Outer top-left corner in physical pixels, as monitors report their areas.
struct SetWindowPhysicalPosition {
  int32_t x = 0, y = 0;
};
struct SetWindowFocus {};
struct SetBadgeCount {
  std::optional<int64_t> count;  // none clears the badge
};
// A function object to run on the main thread.
struct MainThreadTask {
  std::function<void()> task;
};

// Later work adds alternatives here (scripts, zoom, ...); the sink sees each.
using WindowMessage = std::variant<UnminimizeWindow, ShowWindow, HideWindow, CloseWindow, DestroyWindow,
                                   SetWindowTitle, SetWindowSize, SetWindowPosition, SetWindowPhysicalPosition,
                                   SetWindowFocus, SetBadgeCount, MainThreadTask>;

// Close and destroy are never carried out inside the sender's call: the
// window (and handlers running for it) may be on the stack.
bool always_posted(const WindowMessage& message) noexcept;

// A cheap, copyable reference to a window by its label. It stays valid after
// the window is gone; messages to a missing window are dropped by the sink.
class Window {
 public:
  Window(AppHandle app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  const std::string& label() const noexcept { return label_; }
  const AppHandle& app_handle() const noexcept { return app_; }

 private:
  AppHandle app_;
  std::string label_;
};

// Carries the message out at once when called on the main thread (except close
// and destroy), otherwise posts it to the event loop, which drains posted
// messages in arrival order. Fails only when the loop no longer takes messages.
Status<> send_window_message(const Window& window, WindowMessage message);

// The same road for a task with no window: at once on the main thread,
// posted in arrival order otherwise.
Status<> run_on_main_thread(const AppHandle& app, std::function<void()> task);
Status<> run_on_main_thread(const Window& window, std::function<void()> task);

// For queries that need an answer from the main thread: runs `query` there
// (at once when already on it) and waits for its value. Fails when the loop
// no longer takes messages or the query ended by an exception.
template <class F, class T = std::invoke_result_t<F&>>
Expected<T> query_main_thread(const AppHandle& app, F query) {
  auto slot = std::make_shared<std::promise<T>>();
  auto answer = slot->get_future();
  auto sent = run_on_main_thread(app, [slot, query = std::move(query)]() mutable {
    try {
      slot->set_value(query());
    } catch (...) {
      slot->set_exception(std::current_exception());
    }
  });
  if (!sent) return fail(std::move(sent.error()));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The task was dropped unrun: the loop ended first.
    return fail(std::string("the event loop has ended"));
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

// Installed by the window layer: carries out every message but MainThreadTask
// (which the core runs itself) for the window with that label. Called on the
// main thread only. Without a sink, window messages are dropped.
using WindowMessageSink = std::function<void(const AppHandle&, const std::string& label, WindowMessage&)>;
void set_window_message_sink(const AppHandle& app, WindowMessageSink sink);

}  // namespace zelk::shell
