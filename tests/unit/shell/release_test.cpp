/*
 * Checks that release_app_resources, called from a thread other than the loop's, runs each
 * registered release action once on the main thread and returns only after they have finished; a
 * second call runs nothing more.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/release.h"

namespace zelk::shell {
namespace {

TEST(ReleaseAppResources, RunsEachActionOnceOnTheMainThreadAndWaits) {
  std::mutex mutex;
  std::vector<std::string> ran;
  bool off_main = false;
  std::vector<std::string> seen_by_caller;
  std::thread caller;
  auto app = build_app(new_app_builder().set_setup_hook([&](const AppHandle& handle) -> Status<> {
    // Taken inside setup on the thread that runs the loop, and copied into each action for
    // comparison.
    const auto main = std::this_thread::get_id();
    for (std::string name : {"tray", "windows"}) {
      // name is copied per action; mutex, ran and off_main are shared with the caller thread and
      // read after the loop ends.
      add_release_action(handle, [&, name, main] {
        std::lock_guard lock(mutex);
        off_main = off_main || std::this_thread::get_id() != main;
        ran.push_back(name);
      });
    }
    // As the update service does: from another thread, twice.
    caller = std::thread([&, handle] {
      release_app_resources(handle);
      {
        std::lock_guard lock(mutex);
        seen_by_caller = ran;  // the actions have finished when the call returns
      }
      // The second call must not run the actions again, as the final list of exactly two entries
      // shows.
      release_app_resources(handle);
      (void)exit_app(handle, 0);
    });
    return Ok{};
  }),
                       context::AppContext{});
  ASSERT_TRUE(app);
  EXPECT_EQ(run_event_loop(app.value(), [](const AppHandle&, RunEvent) {}), 0);
  // Joined after the loop returns; the thread was started inside setup and ends after asking for
  // exit.
  caller.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"tray", "windows"}));
  EXPECT_EQ(seen_by_caller, ran);
  EXPECT_FALSE(off_main);
}

}  // namespace
}  // namespace zelk::shell
