// The shared asynchronous runtime: a few worker threads for short tasks and a
// separate blocking pool for jobs that wait (system calls, dialogs, network).
// Tasks are function objects; a JoinHandle yields the result, or a JoinError
// when the work ended by an exception.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/expected.h"
#include "platform/shell/threads.h"

namespace zelk::shell {

namespace detail {

template <class T>
struct JoinSlot {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Expected<T, JoinError>> result;

  void finish(Expected<T, JoinError> value) {
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(value));
    }
    done.notify_all();
  }
};

// A pool of threads that run queued jobs in arrival order. Threads start on
// demand (at most `max_threads`) and end after `idle_seconds` without work.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t max_threads, int idle_seconds);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Fails when no thread can be started to run the job.
  Status<> submit(std::function<void()> job);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace detail

template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::JoinSlot<T>> slot) : slot_(std::move(slot)) {}

  bool is_finished() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->result.has_value();
  }

  // Blocks until the work has ended; once only.
  Expected<T, JoinError> join() && {
    std::unique_lock lock(slot_->mutex);
    slot_->done.wait(lock, [&] { return slot_->result.has_value(); });
    return std::move(*slot_->result);
  }

 private:
  std::shared_ptr<detail::JoinSlot<T>> slot_;
};

class AsyncRuntime {
 public:
  AsyncRuntime(std::size_t task_threads, std::size_t blocking_threads);

  // Runs `work` on a runtime thread. A refused start yields a JoinError.
  template <class F, class T = std::invoke_result_t<F&>>
  JoinHandle<T> spawn_async_task(F work) {
    return submit_to(tasks_, std::move(work));
  }

  // Runs `work` on the blocking pool, where waiting does not hold up tasks.
  template <class F, class T = std::invoke_result_t<F&>>
  JoinHandle<T> spawn_blocking_job(F work) {
    return submit_to(blocking_pool_, std::move(work));
  }

  detail::ThreadPool& blocking_pool() noexcept { return blocking_pool_; }

 private:
  template <class F, class T = std::invoke_result_t<F&>>
  static JoinHandle<T> submit_to(detail::ThreadPool& pool, F work) {
    static_assert(!std::is_void_v<T>, "the work answers a value; use Ok for none");
    auto slot = std::make_shared<detail::JoinSlot<T>>();
    auto submitted = pool.submit([slot, work = std::move(work)]() mutable {
      try {
        slot->finish(work());
      } catch (const std::exception& e) {
        slot->finish(fail(JoinError{e.what()}));
      } catch (...) {
        slot->finish(fail(JoinError{"unknown exception"}));
      }
    });
    if (!submitted) slot->finish(fail(JoinError{submitted.error()}));
    return JoinHandle<T>(std::move(slot));
  }

  detail::ThreadPool tasks_;
  detail::ThreadPool blocking_pool_;
};

// The process-wide runtime, made on first use.
AsyncRuntime& async_runtime();

// Convenience forms on the shared runtime.
template <class F>
auto spawn_async_task(F work) {
  return async_runtime().spawn_async_task(std::move(work));
}
template <class F>
auto spawn_blocking_job(F work) {
  return async_runtime().spawn_blocking_job(std::move(work));
}

// Runs a task to completion on the calling thread: waits for a handle's result.
template <class T>
Expected<T, JoinError> block_on(JoinHandle<T> handle) {
  return std::move(handle).join();
}

}  // namespace zelk::shell
