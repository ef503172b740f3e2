/*
 * Checks the shell's event loop through its public calls. run_loop builds an app whose setup hook
 * installs a window message sink that writes into a shared Record, then runs the caller's setup
 * code inside that hook and returns the loop's exit code. The tests send window messages,
 * main-thread tasks, queries and exit requests from the main thread and from worker threads, then
 * compare what the sink and the tasks recorded. Each test arranges for exit_app to be called, and
 * the code given to the first accepted call is what run_event_loop returns. The last tests check
 * plugin setup and exit order, and that OnceCell keeps a single write under contention.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/once_cell.h"
#include "platform/shell/window.h"

namespace zelk::shell {
namespace {

// What the sink saw, as short texts, and whether each arrived on the main thread.
struct Record {
  // Guards seen and off_main, because in the posting test the main thread and several workers can
  // reach add at the same time.
  std::mutex mutex;
  std::vector<std::string> seen;
  // Captured when the Record is constructed, so a Record must be made on the thread that later
  // runs the loop; each test builds it on the test's own thread.
  std::thread::id main = std::this_thread::get_id();
  bool off_main = false;

  void add(std::string text) {
    std::lock_guard lock(mutex);
    // Sticky: once any add runs off the main thread, off_main stays true for the rest of the test.
    if (std::this_thread::get_id() != main) off_main = true;
    seen.push_back(std::move(text));
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads keep
  // adding.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// Turns a message into the short text the tests compare; any variant not listed maps to "other"
// instead of failing.
std::string describe(const WindowMessage& message) {
  if (std::holds_alternative<ShowWindow>(message)) return "show";
  if (std::holds_alternative<CloseWindow>(message)) return "close";
  if (std::holds_alternative<DestroyWindow>(message)) return "destroy";
  // Only the title variant carries data worth recording, so SetWindowTitle{"4"} becomes "title 4".
  if (auto* title = std::get_if<SetWindowTitle>(&message)) return "title " + title->title;
  return "other";
}

// Builds an application whose sink records into `record`, runs `setup` as the
// setup hook and answers the loop's exit code.
int run_loop(Record& record, std::function<void(const AppHandle&)> setup) {
  // The hook captures record and setup by reference; both stay valid because they are only used
  // while run_loop is still on the stack.
  auto app = build_app(new_app_builder().set_setup_hook([&](const AppHandle& handle) -> Status<> {
    // Installed before setup runs, so messages sent from setup are already recorded; each entry
    // reads "label: kind", e.g. "main: show".
    set_window_message_sink(handle, [&](const AppHandle&, const std::string& label, WindowMessage& message) {
      record.add(label + ": " + describe(message));
    });
    setup(handle);
    return Ok{};
  }),
                       context::AppContext{});
  // EXPECT rather than ASSERT, because ASSERT_* can only be used in functions returning void.
  EXPECT_TRUE(app.has_value());
  // The run-event callback ignores every event; results are read only from the record and the
  // returned code.
  return run_event_loop(app.value(), [](const AppHandle&, RunEvent) {});
}

TEST(EventLoop, OnTheMainThreadMessagesRunAtOnceButCloseAndDestroyArePosted) {
  Record record;
  std::vector<std::string> after_sending;
  int code = run_loop(record, [&](const AppHandle& app) {
    Window main(app, "main");
    // Sent first, yet it lands after "task" in the final record: close is posted to the loop
    // instead of being handled inside the send call.
    ASSERT_TRUE(send_window_message(main, CloseWindow{}).has_value());
    ASSERT_TRUE(send_window_message(main, ShowWindow{}).has_value());
    ASSERT_TRUE(send_window_message(main, DestroyWindow{}).has_value());
    ASSERT_TRUE(run_on_main_thread(app, [&] { record.add("task"); }).has_value());
    // Snapshot taken before setup returns, so it holds only what ran synchronously inside the send
    // and run calls: show and the task, but not close or destroy.
    after_sending = record.take();
    // The code 7 must come back from run_event_loop, and the posted close and destroy still reach
    // the sink after this request, in the order they were sent.
    ASSERT_TRUE(exit_app(app, 7).has_value());
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(after_sending, (std::vector<std::string>{"main: show", "task"}));
  EXPECT_EQ(record.take(), (std::vector<std::string>{"main: show", "task", "main: close", "main: destroy"}));
}

TEST(EventLoop, PostedMessagesRunOnTheMainThreadInArrivalOrder) {
  Record record;
  // 8 × 200 gives the 1600 entries expected below; half of each thread's sends are title messages
  // and half are tasks.
  constexpr int threads = 8, per_thread = 200;
  std::atomic<int> refused{0};
  run_loop(record, [&](const AppHandle& app) {
    // The workers post while the loop runs; the last one to finish asks it to end.
    auto remaining = std::make_shared<std::atomic<int>>(threads);
    for (int t = 0; t < threads; ++t) {
      std::thread([app, t, remaining, &record, &refused] {
        Window window(app, "w" + std::to_string(t));
        for (int i = 0; i < per_thread; ++i) {
          // Even i goes through the window sink and odd i through a task, and the task writes the
          // same "wT: title i" text, so both routes can be checked as one ordered stream per
          // thread.
          auto sent = (i % 2 == 0)
                          ? send_window_message(window, SetWindowTitle{std::to_string(i)})
                          : run_on_main_thread(app, [&record, t, i] {
                              record.add("w" + std::to_string(t) + ": title " + std::to_string(i));
                            });
          // Counts any send the loop refused; none are expected, since exit is only asked for
          // after every worker has finished sending.
          if (!sent) ++refused;
        }
        // Only the worker whose decrement reaches zero asks for exit, so all 1600 sends come
        // before it; its result is discarded.
        if (--*remaining == 0) (void)exit_app(app, 0);
      }).detach();
    }
  });
  EXPECT_EQ(refused.load(), 0);
  // Set by Record::add if any sink call or task ran on a worker thread.
  EXPECT_FALSE(record.off_main);
  auto seen = record.take();
  ASSERT_EQ(seen.size(), static_cast<size_t>(threads * per_thread));
  // Each sender's messages arrive in the order it sent them.
  std::vector<int> next(threads, 0);
  for (const auto& line : seen) {
    // Takes the thread number between the leading "w" and the colon: "w3: title 17" gives 3.
    int t = std::stoi(line.substr(1, line.find(':') - 1));
    // The number after the last space is the sender's index, 17 in that example.
    int i = std::stoi(line.substr(line.rfind(' ') + 1));
    // Each thread's indices must appear as 0, 1, 2, … with no gap or swap, which checks the order
    // across both routes together.
    EXPECT_EQ(i, next[t]) << line;
    next[t] = i + 1;
  }
}

TEST(EventLoop, AfterExitNothingMoreIsTakenAndEarlierMessagesStillRun) {
  Record record;
  // Kept so the handle can still be used once the loop has returned.
  AppHandle kept;
  int code = run_loop(record, [&](const AppHandle& app) {
    kept = app;
    // Joined inside setup, so all four calls finish before setup returns; the task posted before
    // exit still runs afterwards.
    std::thread([app, &record] {
      ASSERT_TRUE(run_on_main_thread(app, [&record] { record.add("before exit"); }).has_value());
      ASSERT_TRUE(exit_app(app, 3).has_value());
      // Refused because exit has already been asked for, even though the loop has not returned
      // yet.
      EXPECT_FALSE(run_on_main_thread(app, [&record] { record.add("after exit"); }).has_value());
      // A second exit is refused as well, which is why the code stays 3.
      EXPECT_FALSE(exit_app(app, 4).has_value());
    }).join();
  });
  EXPECT_EQ(code, 3);  // the first exit counts
  EXPECT_EQ(record.take(), std::vector<std::string>{"before exit"});
  // After the loop has returned, a window message is refused too.
  EXPECT_FALSE(send_window_message(Window(kept, "main"), ShowWindow{}).has_value());
}

TEST(EventLoop, QueriesFromWorkersAreAnsweredOnTheMainThread) {
  Record record;
  // Starts as an error so that, if the worker never stores a result, the ASSERT below prints "not
  // asked".
  Expected<std::thread::id> from_worker = fail(std::string("not asked"));
  Expected<int> failed = 0;
  run_loop(record, [&](const AppHandle& app) {
    EXPECT_EQ(query_main_thread(app, [] { return 5; }).value(), 5);  // at once on the main thread
    // Detached; the loop ends only when this worker calls exit_app after both queries, so both
    // results are stored before run_loop returns.
    std::thread([app, &from_worker, &failed] {
      from_worker = query_main_thread(app, [] { return std::this_thread::get_id(); });
      // An exception thrown by the queried function comes back as an error holding its what()
      // text, not as a throw on the worker.
      failed = query_main_thread(app, []() -> int { throw std::runtime_error("no monitor"); });
      (void)exit_app(app, 0);
    }).detach();
  });
  ASSERT_TRUE(from_worker.has_value()) << from_worker.error();
  // The answering thread must be the one that built the Record, which is the thread that ran the
  // loop.
  EXPECT_EQ(from_worker.value(), record.main);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no monitor");
}

TEST(EventLoop, ServicesSetUpInOrderAndEndInOrder) {
  std::vector<std::string> calls;
  // Makes a plugin whose setup and on_exit append to calls; its setup fails with "refused" when ok
  // is false.
  auto service = [&](std::string name, bool ok) {
    Plugin plugin;
    plugin.name = name;
    // name is copied into the lambda because the Plugin outlives this factory call; calls lives
    // for the whole test and is taken by reference.
    plugin.setup = [&calls, name, ok](const AppHandle&) -> Status<> {
      calls.push_back("setup " + name);
      if (!ok) return fail(std::string("refused"));
      return Ok{};
    };
    plugin.on_exit = [&calls, name](const AppHandle&) { calls.push_back("exit " + name); };
    // Read back through plugin_state in the hook, to check that each plugin's state can be reached
    // by name.
    plugin.state = std::make_shared<std::string>(name + " state");
    return plugin;
  };

  int setups = 0;
  auto app = build_app(new_app_builder()
                           .add_plugin(service("a", true))
                           .add_plugin(service("b", true))
                           .set_setup_hook([&](const AppHandle& handle) -> Status<> {
                             ++setups;
                             calls.push_back("hook");
                             // The typed form gives the state as that type; a name with no plugin
                             // gives nullptr, as the next line checks.
                             EXPECT_EQ(*plugin_state<std::string>(handle, "b"), "b state");
                             EXPECT_EQ(plugin_state(handle, "c"), nullptr);
                             (void)exit_app(handle, 0);
                             return Ok{};
                           }),
                       context::AppContext{});
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(run_event_loop(app.value(), [](const AppHandle&, RunEvent) {}), 0);
  EXPECT_EQ(setups, 1);
  // Plugins set up in the order added, the hook runs after all of them, and exit hooks run in the
  // same order as setup, not reversed.
  EXPECT_EQ(calls, (std::vector<std::string>{"setup a", "setup b", "hook", "exit a", "exit b"}));

  calls.clear();
  // b's failure stops the build: c is never set up, a's exit hook is not run, and the error names
  // the plugin that failed.
  auto refused = build_app(
      new_app_builder().add_plugin(service("a", true)).add_plugin(service("b", false)).add_plugin(service("c", true)),
      context::AppContext{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "failed to set up service b: refused");
  EXPECT_EQ(calls, (std::vector<std::string>{"setup a", "setup b"}));
}

TEST(OnceCell, OnlyTheFirstOfManyConcurrentWritersWins) {
  OnceCell<int> cell;
  EXPECT_EQ(cell.get(), nullptr);
  std::atomic<int> winners{0};
  std::vector<std::thread> writers;
  // Sixteen threads race, and set returns true for exactly one of them.
  for (int i = 0; i < 16; ++i) {
    writers.emplace_back([&, i] {
      if (cell.set(i)) ++winners;
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(winners.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
  // Which writer wins is not fixed, so the stored value is read instead of expecting a particular
  // i.
  const int first = *cell.get();
  // A later set fails and leaves the first value in place.
  EXPECT_FALSE(cell.set(99));
  EXPECT_EQ(*cell.get(), first);
}

}  // namespace
}  // namespace zelk::shell
