/*
 * Tests the thread helpers and the task runtime by observing each thread from inside.
 * facts_of_this_thread reads the name and stack size the system actually gave the thread, and the
 * tests compare these with what was requested. Refused starts and exceptions thrown by the work
 * are expected back as error values. Blocking jobs must each get a thread of their own even when
 * they wait for one another.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/shell/runtime.h"
#include "platform/shell/threads.h"

namespace zelk::shell {
namespace {

struct ThreadFacts {
  std::string name;
  size_t stack = 0;
};

ThreadFacts facts_of_this_thread() {
  ThreadFacts facts;
  char name[32] = {};
  // The 32-byte buffer is larger than the 16 bytes Linux stores for a thread name, so reading the
  // name never cuts it.
  pthread_getname_np(pthread_self(), name, sizeof name);
  facts.name = name;
  pthread_attr_t attr;
  // If the attributes cannot be read, stack stays 0 and the size checks below fail.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &facts.stack);
    pthread_attr_destroy(&attr);
  }
  return facts;
}

TEST(Threads, StartWithTheAskedStackSizeAndName) {
  constexpr size_t eight_mib = 8 * 1024 * 1024;
  struct Case {
    std::string name;
    std::string system_name;
  };
  for (const auto& c : std::vector<Case>{{"create-context", "create-context"},
                                         {"a-name-longer-than-fifteen", "a-name-longer-t"}}) {
    auto thread = spawn_thread_with_stack(c.name, eight_mib, [] { return facts_of_this_thread(); });
    ASSERT_TRUE(thread.has_value()) << thread.error();
    auto facts = join_thread(std::move(thread.value()));
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->name, c.system_name);
    EXPECT_GE(facts->stack, eight_mib);
    EXPECT_LT(facts->stack, eight_mib + 64 * 1024);
  }
}

TEST(Threads, RefusedStartsAndFailedWorkComeBackAsValues) {
  // A one-byte stack is below what pthread accepts, so the start itself fails and the error should
  // contain the os error text.
  auto tiny = spawn_thread_with_stack("tiny", 1, [] { return 1; });
  ASSERT_FALSE(tiny.has_value());
  EXPECT_NE(tiny.error().find("os error"), std::string::npos) << tiny.error();

  // The thread may fail and report before join_thread is reached.
  testing::internal::CaptureStderr();
  auto failing = spawn_thread_with_stack("failing", 1 << 20, []() -> int { throw std::runtime_error("boom"); });
  ASSERT_TRUE(failing.has_value());
  auto joined = join_thread(std::move(failing.value()));
  std::string report = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message, "boom");
  EXPECT_EQ(report, "thread 'failing' failed: boom\n");
}

TEST(Threads, DetachedThreadsRun) {
  std::atomic<bool> ran{false};
  ASSERT_TRUE(spawn_thread("detached", [&] { ran = true; }).has_value());
  for (int i = 0; i < 500 && !ran; ++i) sleep_thread(std::chrono::milliseconds(2));
  EXPECT_TRUE(ran);
}

TEST(Runtime, TasksAndBlockingJobsYieldTheirResultOrAJoinFailure) {
  EXPECT_EQ(block_on(spawn_async_task([] { return 41 + 1; })).value(), 42);
  EXPECT_EQ(block_on(spawn_blocking_job([] { return std::string("done"); })).value(), "done");

  auto failed = block_on(spawn_blocking_job([]() -> int { throw std::runtime_error("job failed"); }));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "job failed");
}

TEST(Runtime, BlockingJobsThatWaitForEachOtherAllGetAThread) {
  // Each job waits until all have started: a pool that held jobs back would hang here.
  constexpr int jobs = 24;
  std::barrier all_started(jobs);
  std::vector<JoinHandle<int>> handles;
  for (int i = 0; i < jobs; ++i) {
    handles.push_back(spawn_blocking_job([&all_started, i] {
      all_started.arrive_and_wait();
      return i;
    }));
  }
  for (int i = 0; i < jobs; ++i) EXPECT_EQ(std::move(handles[i]).join().value(), i);
}

}  // namespace
}  // namespace zelk::shell
