// Threads with a name and a chosen stack size. Failures come back as values:
// a refused start as an error text, a thread that ended by an exception as a
// JoinError once its own report has reached standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>

#include "common/expected.h"

namespace zelk::shell {

// A thread (or job) that ended by an exception instead of a result.
struct JoinError {
  std::string message;
};

namespace detail {
struct ThreadControl;
// Starts `body` on a new thread; the trampoline catches what the body throws,
// reports it on standard error under the thread's name and marks the thread
// failed. On refusal, answers the system's error text.
Expected<std::shared_ptr<ThreadControl>> start_thread(std::string name, std::size_t stack_size,
                                                      std::function<void()> body, bool detached);
// Waits for the thread; answers the failure message when it ended by an exception.
std::optional<std::string> join(ThreadControl& control);
}  // namespace detail

// A started, joinable thread whose work answers a T.
template <class T>
class JoinableThread {
 public:
  JoinableThread(std::shared_ptr<detail::ThreadControl> control, std::shared_ptr<std::optional<T>> slot)
      : control_(std::move(control)), slot_(std::move(slot)) {}
  JoinableThread(JoinableThread&&) noexcept = default;
  JoinableThread& operator=(JoinableThread&&) noexcept = default;

 private:
  template <class U>
  friend Expected<U, JoinError> join_thread(JoinableThread<U>&& thread);
  std::shared_ptr<detail::ThreadControl> control_;
  std::shared_ptr<std::optional<T>> slot_;
};

// The system's name of a thread is cut to 15 bytes; `name` is kept whole for
// failure reports. `stack_size` below the system's minimum is refused.
template <class F, class T = std::invoke_result_t<F&>>
Expected<JoinableThread<T>> spawn_thread_with_stack(std::string name, std::size_t stack_size, F work) {
  static_assert(!std::is_void_v<T>, "the work answers a value; use Ok for none");
  auto slot = std::make_shared<std::optional<T>>();
  auto started = detail::start_thread(
      std::move(name), stack_size,
      [slot, work = std::move(work)]() mutable { slot->emplace(work()); }, false);
  if (!started) return fail(std::move(started.error()));
  return JoinableThread<T>(std::move(started.value()), std::move(slot));
}

// Waits for the thread and answers its result, or the failure it ended by.
template <class T>
Expected<T, JoinError> join_thread(JoinableThread<T>&& thread) {
  auto control = std::move(thread.control_);
  auto slot = std::move(thread.slot_);
  if (!control) return fail(JoinError{"thread already joined"});
  if (auto failure = detail::join(*control)) return fail(JoinError{std::move(*failure)});
  if (!slot->has_value()) return fail(JoinError{"thread ended without a result"});
  return std::move(**slot);
}

// A detached thread with the system's default stack size.
Status<> spawn_thread(std::string name, std::function<void()> work);

void sleep_thread(std::chrono::nanoseconds duration);

}  // namespace zelk::shell
