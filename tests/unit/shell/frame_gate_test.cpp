/*
 * Checks the frame gate, which decides from a page's frame reports whether a navigation may reach
 * the external handler. after replays a list of report strings into a fresh FrameReports, all
 * stamped with one time, and the tests then ask navigation_reaches_handler about a URL, a gesture
 * flag and a decision time. Schemes the web view loads itself always pass; other schemes pass or
 * not depending on whether an embedded frame was seen in the current document and on which frame's
 * input came last.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/frame_gate.h"

namespace zelk::shell {
namespace {

using namespace std::chrono_literals;
using Clock = FrameReports::Clock;

// The app's asset scheme, which counts as one the web view loads itself; near misses such as
// "zelk-apps" do not.
constexpr std::string_view assets = "zelk-app";

// Reports are applied in list order with the same timestamp, so cases differ in time only through
// the decision time they pass.
FrameReports after(const std::vector<std::string>& reports, Clock::time_point at) {
  FrameReports state;
  for (const auto& report : reports) take_frame_report(state, report, at);
  return state;
}

TEST(FrameGate, SchemesTheWebViewLoadsItselfAreNeverHeldBack) {
  const auto now = Clock::now();
  // A document with an embedded frame and input in that frame, the strictest state, to show these
  // schemes pass anyway.
  const FrameReports framed = after({"main-document", "sub-document", "sub-input"}, now);
  for (std::string_view url : {"https://evil.example/", "HTTP://x/", "about:blank", "data:text/html,x",
                               "blob:https://x/1", "zelk-app://localhost/index.html", "Zelk-App:x"}) {
    EXPECT_TRUE(is_web_view_scheme(url, assets)) << url;
    EXPECT_TRUE(navigation_reaches_handler(framed, url, false, assets, now)) << url;
  }
  for (std::string_view url : {"mailto:a@b", "zelk://auth/callback?code=x", "file:///etc/passwd", "ftp://x/",
                               "zelk-apps://x", "httpx://x", "javascript:1", "no scheme", ":x", "1http://x", ""}) {
    // A real scheme followed by a colon is required: no scheme, an empty scheme, one starting with
    // a digit and the empty string all fail.
    EXPECT_FALSE(is_web_view_scheme(url, assets)) << url;
  }
}

TEST(FrameGate, OtherSchemesPassWhileNoEmbeddedFrameIsSeenOrWithTheMainFramesOwnInput) {
  const auto t = Clock::now();
  struct Case {
    const char* name;
    std::vector<std::string> reports;
    bool gesture;
    Clock::time_point decided_at;
    bool passes;
  };
  // Each case replays its reports at t and decides at decided_at. Main-frame input that follows
  // the frame's input is refused at t + 1s but passes at t + forwarded_gesture_life. A new
  // main-document report clears earlier frames, main-restored blocks, and misspelt or empty
  // reports are ignored.
  const std::vector<Case> cases = {
      {"a fresh view", {}, false, t, true},
      {"a document without frames", {"main-document", "main-input"}, false, t, true},
      {"a frame seen, no gesture", {"main-document", "sub-document"}, false, t, false},
      {"a frame seen, a gesture but no input yet", {"main-document", "sub-document"}, true, t, false},
      {"a gesture of input in the frame", {"main-document", "sub-document", "sub-input"}, true, t + 10s, false},
      {"input in the main frame, no gesture", {"main-document", "sub-document", "main-input"}, false, t, false},
      {"a gesture of input in the main frame", {"main-document", "sub-document", "main-input"}, true, t, true},
      {"main input just after the frame's", {"sub-document", "sub-input", "main-input"}, true, t + 1s, false},
      {"main input once the frame's gesture is spent",
       {"sub-document", "sub-input", "main-input"}, true, t + forwarded_gesture_life, true},
      {"frame input after the main frame's", {"sub-document", "main-input", "sub-input"}, true, t + 10s, false},
      {"the next document has no frames", {"sub-document", "sub-input", "main-document"}, false, t, true},
      {"frames of the next document", {"sub-document", "main-document", "sub-document"}, false, t, false},
      {"a document back from the cache", {"main-document", "main-restored"}, false, t, false},
      {"unknown reports change nothing", {"main-document", "sub-frame", "Sub-document", ""}, false, t, true},
  };
  for (const auto& c : cases) {
    const FrameReports state = after(c.reports, t);
    // Three outside URLs per case, so the verdict must not depend on which outside scheme is
    // asked.
    for (std::string_view url : {"mailto:a@b", "zelk://x/a?path=/p", "custom-scheme:x"}) {
      EXPECT_EQ(navigation_reaches_handler(state, url, c.gesture, assets, c.decided_at), c.passes)
          << c.name << ": " << url;
    }
  }
}

}  // namespace
}  // namespace zelk::shell
