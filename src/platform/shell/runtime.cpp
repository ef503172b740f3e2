#include "platform/shell/runtime.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

namespace zelk::shell {
namespace detail {

struct ThreadPool::Shared {
  std::string name;
  std::size_t max_threads;
  std::chrono::seconds idle;

  std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<std::shared_ptr<std::function<void()>>> jobs;  // under mutex
  std::size_t threads = 0;                  // under mutex
  std::size_t idle_threads = 0;             // under mutex
  bool stopping = false;                    // under mutex
};

namespace {

void worker(const std::shared_ptr<ThreadPool::Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (!shared->jobs.empty()) {
      auto job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
      lock.unlock();
      (*job)();  // jobs catch their own exceptions
      job = nullptr;
      lock.lock();
      continue;
    }
    if (shared->stopping) break;
    ++shared->idle_threads;
    bool woke = shared->work_ready.wait_for(lock, shared->idle,
                                            [&] { return !shared->jobs.empty() || shared->stopping; });
    --shared->idle_threads;
    if (!woke) break;
  }
  --shared->threads;
}

}  // namespace

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, int idle_seconds)
    : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(name);
  shared_->max_threads = std::max<std::size_t>(1, max_threads);
  shared_->idle = std::chrono::seconds(idle_seconds);
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->work_ready.notify_all();
  // Workers hold their own reference to the shared block and finish on their own.
}

Status<> ThreadPool::submit(std::function<void()> job) {
  auto queued = std::make_shared<std::function<void()>>(std::move(job));
  std::unique_lock lock(shared_->mutex);
  shared_->jobs.push_back(queued);
  bool need_thread = shared_->idle_threads < shared_->jobs.size() && shared_->threads < shared_->max_threads;
  if (!need_thread) {
    lock.unlock();
    shared_->work_ready.notify_one();
    return Ok{};
  }
  ++shared_->threads;
  lock.unlock();
  auto shared = shared_;
  auto started = spawn_thread(shared->name, [shared]() { worker(shared); });
  if (!started) {
    lock.lock();
    --shared_->threads;
    // Without any thread the job would wait forever: take it back and refuse.
    if (shared_->threads == 0) {
      std::erase(shared_->jobs, queued);
      return fail("cannot start a thread: " + started.error());
    }
    // Otherwise a running thread picks the job up later.
  }
  return Ok{};
}

}  // namespace detail

AsyncRuntime::AsyncRuntime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_("zelk-runtime", task_threads, 10), blocking_pool_("zelk-blocking", blocking_threads, 10) {}

AsyncRuntime& async_runtime() {
  // Never destroyed: its threads may still run while the process ends.
  static AsyncRuntime* runtime =
      new AsyncRuntime(std::max(2u, std::thread::hardware_concurrency()), 512);
  return *runtime;
}

}  // namespace zelk::shell
