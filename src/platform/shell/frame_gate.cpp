#include "platform/shell/frame_gate.h"

#include <cctype>
#include <string>

namespace zelk::shell {

namespace {

// The scheme as URL parsers read it, in lower case; empty when the text does
// not start with one.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    const bool allowed = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return {};
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

void take_frame_report(FrameReports& reports, std::string_view report, FrameReports::Clock::time_point now) {
  if (report == main_document_report) {
    // The embedded frames of the previous document went with it.
    reports.sub_frames_seen = false;
  } else if (report == sub_document_report || report == main_document_restored_report) {
    // A document restored from the back-forward cache brings its frames back
    // without their documents starting again.
    reports.sub_frames_seen = true;
  } else if (report == main_input_report) {
    reports.last_input = FrameReports::Input::main_frame;
  } else if (report == sub_input_report) {
    reports.last_input = FrameReports::Input::sub_frame;
    reports.last_sub_frame_input = now;
  }
}

bool is_web_view_scheme(std::string_view url, std::string_view asset_scheme) {
  const std::string scheme = scheme_of(url);
  if (scheme.empty()) return false;
  for (std::string_view web : {"http", "https", "about", "data", "blob"}) {
    if (scheme == web) return true;
  }
  return equals_ignoring_case(scheme, asset_scheme);
}

bool navigation_reaches_handler(const FrameReports& reports, std::string_view url, bool user_gesture,
                                std::string_view asset_scheme, FrameReports::Clock::time_point now) {
  if (is_web_view_scheme(url, asset_scheme) || !reports.sub_frames_seen) return true;
  if (!user_gesture || reports.last_input != FrameReports::Input::main_frame) return false;
  return !reports.last_sub_frame_input || now - *reports.last_sub_frame_input >= forwarded_gesture_life;
}

}  // namespace zelk::shell
