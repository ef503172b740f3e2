// The installed command handler with the program's own bodies, where no
// window or desktop is needed to see the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "lib/page_commands.h"

namespace zelk {
namespace {

// The one answer of a call as the page sees it: the JSON value, or "!" and the text.
std::string answer(const char* command, const char* args) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto future = done->get_future();
  ipc::InvokeCall call;
  call.command = command;
  call.payload = nlohmann::json::parse(args);
  call.window_label = call.webview_label = "main";
  call.responder = ipc::InvokeResponder([done](ipc::InvokeResponse r) {
    done->set_value(r.ok ? r.value.dump() : "!" + r.error);
  });
  handle_page_command(call);
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "<no answer>";
  return future.get();
}

TEST(PageCommands, AnswersOfTheInstalledHandler) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  } cases[] = {
      {"notification_permission", "{}", R"("granted")"},
      {"request_notification_permission", "[]", R"("granted")"},
      {"resize_pip", R"({"width":300,"height":200})", "!no floating window"},
      {"close_pip", "{}", "null"},
      {"focus", "{}", "!Command focus not found"},
      // No application behind the call: the body sees no window to send to.
      {"set_badge", R"({"count":3})", "!runtime error: failed to send message to the webview"},
      {"open_external_url", R"({"url":"ftp://x"})", "!unsupported scheme"},
      {"notify", R"({"id":"1","title":"t","body":"b"})", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.command, c.args), c.answer) << c.command;
}

TEST(PageCommands, ManyPermissionCallsInFlightEachGetTheirAnswer) {
  std::vector<std::future<std::string>> all;
  for (int i = 0; i < 32; ++i) all.push_back(std::async(std::launch::async, [] {
    return answer("notification_permission", "{}");
  }));
  for (auto& f : all) EXPECT_EQ(f.get(), R"("granted")");
}

}  // namespace
}  // namespace zelk
