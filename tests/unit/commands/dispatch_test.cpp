// dispatch_command with real JSON: which body runs with what, and the exact
// answer the page gets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/commands.h"
#include "platform/shell/call_channel.h"

namespace zelk {
namespace {

using nlohmann::json;

// What one dispatch did: whether the name was taken, every answer sent, and what each body was
// given.
struct Outcome {
  bool handled = false;
  std::vector<ipc::InvokeResponse> answers;
  std::vector<std::string> ran;  // what the bodies were given
};

class Dispatch : public ::testing::Test {
 protected:
  // Reinstalls every body on each call, because each one records into this call's local Outcome by
  // reference. The call always comes from window and web view "main". The responder appends every
  // answer, so a doubled reply is visible.
  Outcome run(std::string_view command, ipc::InvokePayload payload) {
    Outcome out;
    bodies_.notify = [&](const NotifyArgs& a) {
      out.ran.push_back("notify " + a.id + "|" + a.title + "|" + a.body + "|" + a.url.value_or("<none>"));
    };
    bodies_.set_badge = [&](const ipc::InvokeCall&, std::optional<int64_t> badge) -> Status<> {
      out.ran.push_back("set_badge " + (badge ? std::to_string(*badge) : std::string("<clear>")));
      // fail_send_ makes set_badge fail, so the test can check that the body's error text reaches
      // the page.
      if (fail_send_) return fail(std::string("runtime error: failed to send message to the webview"));
      return Ok{};
    };
    bodies_.open_external_url = [&](const ipc::InvokeCall&, const std::string& href) {
      out.ran.push_back("open " + href);
    };
    bodies_.resize_pip = [&](const ipc::InvokeCall&, double w, double h) -> Status<> {
      out.ran.push_back("resize_pip " + std::to_string(w) + "x" + std::to_string(h));
      return Ok{};
    };
    bodies_.close_pip = [&](const ipc::InvokeCall&) { out.ran.push_back("close_pip"); };
    bodies_.focus_window = [&](const ipc::InvokeCall&) -> Status<> {
      out.ran.push_back("focus_window");
      return Ok{};
    };
    bodies_.open_notification_settings = [&] { out.ran.push_back("open_notification_settings"); };
    // Unlike the other bodies, the permission body receives the responder and answers the call
    // itself.
    bodies_.answer_permission = [&](ipc::InvokeResponder r) {
      out.ran.push_back("permission");
      // As the runtime task would, once the job has been joined.
      r.resolve(permission_answer(permission_answer_job()));
    };

    ipc::InvokeCall call;
    call.command = std::string(command);
    call.payload = std::move(payload);
    call.window_label = "main";
    call.webview_label = "main";
    call.responder = ipc::InvokeResponder([&](ipc::InvokeResponse r) { out.answers.push_back(std::move(r)); });
    out.handled = dispatch_command(call, bodies_);
    return out;
  }
  // The arguments as the call channel reads them from a page's message.
  Outcome run(std::string_view command, const char* args) {
    // The text is parsed the way the call channel reads a page message. A failed read records a
    // test failure and dispatches a null JSON payload instead.
    auto read = shell::read_call_message("c", args);
    EXPECT_TRUE(read) << args;
    return run(command, read ? std::move(read->args) : json());
  }

  CommandBodies bodies_;
  bool fail_send_ = false;
};

// The single answer as the page sees it: the JSON value, or "!" and the text.
std::string answer_of(const Outcome& o) {
  // Any count other than one shows as "<n answers>", so a missing or doubled reply fails the
  // comparison. A success shows its dumped JSON, such as null or "granted", and an error shows as
  // "!" followed by its text.
  if (o.answers.size() != 1) return "<" + std::to_string(o.answers.size()) + " answers>";
  const auto& a = o.answers[0];
  return a.ok ? a.value.dump() : "!" + a.error;
}

TEST_F(Dispatch, AnswersAndBodies) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
    const char* ran;  // "" when no body may run
  };
  // Each case gives the name, the page arguments, the answer the page must get and the body call
  // expected. For example, a null url counts as absent. A count of 100000 is clamped to 99999,
  // while 0 and negatives clear the badge. Counts beyond i64 or with a fraction are refused before
  // the body runs. Links come back normalized, and schemes other than http, https and mailto are
  // refused. remove_notification answers null without any body.
  const Case cases[] = {
      {"notify", R"({"id":"n1","title":"T","body":"B","url":"https://zelk.app/c/1"})", "null",
       "notify n1|T|B|https://zelk.app/c/1"},
      {"notify", R"({"id":"n1","title":"T","body":"B"})", "null", "notify n1|T|B|<none>"},
      {"notify", R"({"id":"n1","title":"T","body":"B","url":null})", "null", "notify n1|T|B|<none>"},
      {"notify", R"({"id":"","title":"","body":""})", "null", "notify |||<none>"},
      {"notify", R"({"id":"n1","title":"T","body":"B","url":5})",
       "!invalid args `url` for command `notify`: invalid type: integer `5`, expected a string", ""},
      {"notify", R"({"title":"T"})",
       "!invalid args `id` for command `notify`: command notify missing required key id", ""},
      {"notify", R"({"id":"n1","title":"T"})",
       "!invalid args `body` for command `notify`: command notify missing required key body", ""},

      {"set_badge", R"({"count":3})", "null", "set_badge 3"},
      {"set_badge", R"({"count":3,"label":"x","window":"pip-0"})", "null", "set_badge 3"},
      {"set_badge", R"({"count":1})", "null", "set_badge 1"},
      {"set_badge", R"({"count":99999})", "null", "set_badge 99999"},
      {"set_badge", R"({"count":100000})", "null", "set_badge 99999"},
      {"set_badge", R"({"count":9223372036854775807})", "null", "set_badge 99999"},
      {"set_badge", R"({"count":0})", "null", "set_badge <clear>"},
      {"set_badge", R"({"count":-4})", "null", "set_badge <clear>"},
      {"set_badge", R"({"count":-9223372036854775808})", "null", "set_badge <clear>"},
      {"set_badge", R"({"count":2.5})",
       "!invalid args `count` for command `set_badge`: invalid type: floating point `2.5`, expected i64", ""},
      {"set_badge", R"({"count":9223372036854775808})",
       "!invalid args `count` for command `set_badge`: invalid value: integer `9223372036854775808`, expected i64",
       ""},
      {"set_badge", R"({"count":18446744073709552000})",
       "!invalid args `count` for command `set_badge`: invalid value: integer `18446744073709552000`, expected i64",
       ""},
      {"set_badge", R"({"count":-9223372036854775809})",
       "!invalid args `count` for command `set_badge`: invalid value: integer `-9223372036854775809`, expected i64",
       ""},
      {"set_badge", R"({})",
       "!invalid args `count` for command `set_badge`: command set_badge missing required key count", ""},
      {"set_badge", R"([3])",
       "!invalid args `count` for command `set_badge`: command set_badge missing required key count", ""},

      {"open_external_url", R"({"url":"HTTPS://ZELK.APP"})", "null", "open https://zelk.app/"},
      {"open_external_url", R"({"url":"mailto:team@zelk.app"})", "null", "open mailto:team@zelk.app"},
      {"open_external_url", R"({"url":"http://example.com/a b"})", "null", "open http://example.com/a%20b"},
      {"open_external_url", R"({"url":"zelk.app/pricing"})", "!relative URL without a base", ""},
      {"open_external_url", R"({"url":"https://"})", "!empty host", ""},
      {"open_external_url", R"({"url":"ftp://files.zelk.app/x"})", "!unsupported scheme", ""},
      {"open_external_url", R"({"url":"file:///etc/passwd"})", "!unsupported scheme", ""},
      {"open_external_url", R"js({"url":"javascript:alert(1)"})js", "!unsupported scheme", ""},
      {"open_external_url", R"({"url":"zelk://auth/callback"})", "!unsupported scheme", ""},

      {"resize_pip", R"({"width":320,"height":180.5})", "null", "resize_pip 320.000000x180.500000"},
      {"resize_pip", R"({"width":null,"height":180})",
       "!invalid args `width` for command `resize_pip`: invalid type: null, expected f64", ""},
      {"resize_pip", R"({"width":320})",
       "!invalid args `height` for command `resize_pip`: command resize_pip missing required key height", ""},

      {"remove_notification", R"({"id":"n1"})", "null", ""},
      {"remove_notification", R"({})",
       "!invalid args `id` for command `remove_notification`: command remove_notification missing required key id",
       ""},
      {"remove_notification", R"(["n1"])",
       "!invalid args `id` for command `remove_notification`: command remove_notification missing required key id",
       ""},

      {"close_pip", R"([1,2])", "null", "close_pip"},
      {"focus_window", R"({})", "null", "focus_window"},
      {"open_notification_settings", R"({})", "null", "open_notification_settings"},
      {"notification_permission", R"({})", R"("granted")", "permission"},
      {"request_notification_permission", R"({"prompt":true})", R"("granted")", "permission"},
  };
  // Every listed name must be taken and answered once with the exact text.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const auto out = run(c.command, c.args);
    EXPECT_TRUE(out.handled);
    EXPECT_EQ(answer_of(out), c.answer);
    // An empty ran string means no body may run, so the expected list is empty rather than holding
    // one "".
    const std::vector<std::string> expected_ran =
        *c.ran ? std::vector<std::string>{c.ran} : std::vector<std::string>{};
    EXPECT_EQ(out.ran, expected_ran);
  }
}

// An unknown name is not taken: no answer and no body, which leaves the not-found reply to the
// caller. not_found_text repeats the name verbatim, including a trailing space.
TEST_F(Dispatch, NamesMatchByteForByte) {
  for (const char* name : {"Set_badge", "set_badge ", " set_badge", "set_badge2", "set-badge", "",
                           "plugin:notification|notify"}) {
    SCOPED_TRACE(name);
    const auto out = run(name, "{}");
    EXPECT_FALSE(out.handled);
    EXPECT_TRUE(out.answers.empty());
    EXPECT_TRUE(out.ran.empty());
  }
  // A name with an embedded NUL is not "notify".
  EXPECT_FALSE(run(std::string_view("notify\0x", 8), "{}").handled);
  EXPECT_EQ(ipc::not_found_text("set_badge "), "Command set_badge  not found");
}

TEST_F(Dispatch, FailuresOfBodiesReachThePage) {
  fail_send_ = true;
  // The body's failure text reaches the page unchanged as the error.
  EXPECT_EQ(answer_of(run("set_badge", R"({"count":2})")),
            "!runtime error: failed to send message to the webview");

  // run() would overwrite this body, so the call is built here by hand, with no labels and no
  // payload.
  bodies_.focus_window = [](const ipc::InvokeCall&) -> Status<> { return fail(std::string("not its own web view")); };
  // run() installs its own focus body; use the table directly.
  std::vector<ipc::InvokeResponse> answers;
  ipc::InvokeCall call;
  call.command = "focus_window";
  call.responder = ipc::InvokeResponder([&](ipc::InvokeResponse r) { answers.push_back(std::move(r)); });
  // Even a failing body counts as handled and gets exactly one answer.
  EXPECT_TRUE(dispatch_command(call, bodies_));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error, "not its own web view");
}

TEST_F(Dispatch, BytesPayloadIsRefusedByName) {
  // A bytes payload is refused by naming the key the command needs.
  EXPECT_EQ(answer_of(run("set_badge", ipc::RawBody{'3'})),
            "!invalid args `count` for command `set_badge`: command set_badge expected a value for key "
            "count but the IPC call used a bytes payload");
  // close_pip reads no arguments, so even an empty byte body is answered with null.
  EXPECT_EQ(answer_of(run("close_pip", ipc::RawBody{})), "null");
}

TEST(PermissionAnswer, DeniedWhenTheJobCannotBeJoined) {
  // A job that cannot be joined, given as nullopt, gives "denied". A joined job gives "granted".
  EXPECT_EQ(permission_answer(std::nullopt), "denied");
  EXPECT_EQ(permission_answer(permission_answer_job()), "granted");
}

}  // namespace
}  // namespace zelk
