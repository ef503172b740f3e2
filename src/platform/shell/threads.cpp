#include "platform/shell/threads.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "platform/shell/process.h"

namespace zelk::shell {
namespace detail {

struct ThreadControl {
  std::string name;
  std::function<void()> body;
  pthread_t handle{};
  bool joined = false;
  // Written by the thread before it ends, read after pthread_join.
  std::optional<std::string> failure;

  // A handle dropped without a join must not leak the system thread.
  ~ThreadControl() {
    if (!joined && handle != pthread_t{}) pthread_detach(handle);
  }
};

namespace {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r answers a pointer that may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

void* thread_main(void* raw) noexcept {
  // The thread holds its own reference so that a detached thread keeps its
  // control block alive while it runs.
  auto* holder = static_cast<std::shared_ptr<ThreadControl>*>(raw);
  std::shared_ptr<ThreadControl> control = std::move(*holder);
  delete holder;
  // The system name is limited to 15 bytes plus the terminator.
  pthread_setname_np(pthread_self(), control->name.substr(0, 15).c_str());
  try {
    control->body();
  } catch (const std::exception& e) {
    control->failure = e.what();
  } catch (...) {
    control->failure = "unknown exception";
  }
  control->body = nullptr;
  if (control->failure) {
    print_stderr("thread '" + control->name + "' failed: " + *control->failure);
  }
  return nullptr;
}

}  // namespace

Expected<std::shared_ptr<ThreadControl>> start_thread(std::string name, std::size_t stack_size,
                                                      std::function<void()> body, bool detached) {
  auto control = std::make_shared<ThreadControl>();
  control->name = std::move(name);
  control->body = std::move(body);

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(os_error_text(rc));
  struct AttrGuard {
    pthread_attr_t* a;
    ~AttrGuard() { pthread_attr_destroy(a); }
  } guard{&attr};
  if (stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) return fail(os_error_text(rc));
  }
  if (detached) {
    if (int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED); rc != 0) {
      return fail(os_error_text(rc));
    }
  }
  auto* holder = new std::shared_ptr<ThreadControl>(control);
  if (int rc = pthread_create(&control->handle, &attr, &thread_main, holder); rc != 0) {
    delete holder;
    return fail(os_error_text(rc));
  }
  if (detached) control->joined = true;
  return control;
}

std::optional<std::string> join(ThreadControl& control) {
  if (control.joined) return std::string("thread cannot be joined");
  control.joined = true;
  if (int rc = pthread_join(control.handle, nullptr); rc != 0) return os_error_text(rc);
  return control.failure;
}

}  // namespace detail

Status<> spawn_thread(std::string name, std::function<void()> work) {
  auto started = detail::start_thread(std::move(name), 0, std::move(work), true);
  if (!started) return fail(std::move(started.error()));
  return Ok{};
}

void sleep_thread(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace zelk::shell
