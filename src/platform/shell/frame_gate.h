// Which navigations of a web view may reach the program's own handlers.
//
// WebKitGTK's navigation decisions do not say which frame navigates, so an
// embedded frame's navigation to a "mailto:" or "zelk:" address would steer
// the program like one of the main page's. Scripts in a script world of their
// own, which page scripts cannot reach, report from every frame, in order with
// the navigation decisions: the start of each document (main or embedded) and
// each trusted input event, with the frame it landed in. From those reports
// the gate tells a navigation that may be an embedded frame's from one that is
// certainly the main frame's.
//
// Navigations to the schemes the web view loads itself are left alone: they
// stay inside the frame that makes them.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace zelk::shell {

// What the frame reports say; one per web view.
struct FrameReports {
  using Clock = std::chrono::steady_clock;
  enum class Input { none, main_frame, sub_frame };

  // An embedded frame's document has started since the main document did.
  bool sub_frames_seen = false;
  // The frame the latest input event landed in.
  Input last_input = Input::none;
  // When the latest input event that landed in an embedded frame was reported.
  std::optional<Clock::time_point> last_sub_frame_input;
};

// The report texts, as the frame script posts them.
inline constexpr std::string_view main_document_report = "main-document";
inline constexpr std::string_view main_document_restored_report = "main-restored";
inline constexpr std::string_view sub_document_report = "sub-document";
inline constexpr std::string_view main_input_report = "main-input";
inline constexpr std::string_view sub_input_report = "sub-input";

// Takes one report into the state; unknown texts change nothing.
void take_frame_report(FrameReports& reports, std::string_view report, FrameReports::Clock::time_point now);

// WebKit carries a frame's user gesture on to timers and posted messages for
// one second; a navigation made then still counts as made with the gesture.
// The margin covers the time between the report and the navigation's decision.
inline constexpr std::chrono::milliseconds forwarded_gesture_life{2000};

// Whether the web view loads `url`'s scheme itself: http, https, about, data,
// blob and the asset scheme (compared without regard to case).
bool is_web_view_scheme(std::string_view url, std::string_view asset_scheme);

// Whether a navigation may go on to the window's navigation handler. A
// navigation to a scheme the web view does not load itself passes only when
// no embedded frame has been seen in the main document, or when it carries a
// user gesture of an input that landed in the main frame, the latest input,
// with no embedded frame's input recent enough to have lent it its gesture.
bool navigation_reaches_handler(const FrameReports& reports, std::string_view url, bool user_gesture,
                                std::string_view asset_scheme, FrameReports::Clock::time_point now);

}  // namespace zelk::shell
