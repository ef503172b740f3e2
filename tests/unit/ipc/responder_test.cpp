/*
 * Checks that an InvokeResponder gives its sink exactly one answer even when eight copies race on
 * separate threads. It also checks that respond_unit_or_error turns Ok into a success with a null
 * value and turns a failure into its error text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ipc/invoke.h"

namespace zelk::ipc {
namespace {

TEST(InvokeResponder, FirstAnswerWinsAcrossThreads) {
  std::mutex m;
  std::vector<InvokeResponse> seen;
  InvokeResponder responder([&](InvokeResponse r) {
    std::lock_guard lock(m);
    seen.push_back(std::move(r));
  });

  // Counts the threads whose resolve or reject returned true. Four copies resolve and four reject,
  // and only one of the eight may win.
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread holds its own copy, as a task on a worker would.
    threads.emplace_back([copy = responder, i, &winners] {
      bool won = (i % 2 == 0) ? copy.resolve(i) : copy.reject("no " + std::to_string(i));
      if (won) ++winners;
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(winners.load(), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(responder.answered());
  // An answer that comes after the race returns false and adds nothing to seen.
  EXPECT_FALSE(responder.resolve(nullptr));
  EXPECT_EQ(seen.size(), 1u);
}

TEST(InvokeResponder, UnitOrError) {
  std::vector<InvokeResponse> seen;
  auto sink = [&](InvokeResponse r) { seen.push_back(std::move(r)); };

  respond_unit_or_error(InvokeResponder(sink), Ok{});
  respond_unit_or_error(InvokeResponder(sink), fail(std::string("bad size")));

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].ok);
  EXPECT_TRUE(seen[0].value.is_null());
  EXPECT_FALSE(seen[1].ok);
  EXPECT_EQ(seen[1].error, "bad size");
  EXPECT_EQ(not_found_text("set_badge2"), "Command set_badge2 not found");
}

}  // namespace
}  // namespace zelk::ipc
