// The one rule for every request of a page to reach another program: a
// navigation, a new window, the floating call window and open_external_url.
// From what is known about the request (PageRequest), it answers go, ask the
// user or refuse, and which road a request that goes takes. The scheme lists
// live here and nowhere else. The toolkit side only gathers the facts and
// carries the answer out; request_rule.cpp reads as the rule itself.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelk::shell {

enum class RequestKind {
  navigation,    // a frame of the window's page goes to an address
  new_window,    // window.open, or a link or form with a target
  external_url,  // the page's open_external_url call
  // A load of the main frame starts: only its certainty is answered. The
  // document it commits is as certain as its start, and so are its redirects.
  main_frame_load,
};

// Everything the window knows about one request when it decides it.
struct PageRequest {
  RequestKind kind = RequestKind::navigation;
  std::string url;
  // The address is the product site's (filled in by the caller that knows
  // the site; the rule does not).
  bool site_address = false;
  // The window was opened by the program, or by a request that was certainly
  // its opener's main document's own. Uncertain for life otherwise.
  bool window_certain = false;
  // What the window's main document shows came from a load whose start was
  // certain (the program's own, the user's in the main document, or the
  // main document's own in a certain window).
  bool load_certain = false;
  // The window is a pop-up the program built for a page.
  bool from_popup = false;
  // The engine's user-gesture flag. It belongs to the web process, not to
  // the frame that acts: a frame can borrow it.
  bool user_gesture = false;
  bool is_redirect = false;
  // The web process has answered for this request (navigations wait for it;
  // a new window cannot, and uses what the web process told beforehand).
  bool facts_known = false;
  // The main document has had a child frame since it committed; true when
  // not known.
  bool had_child_frame = true;
  // The user has just activated a link, area or form of the main document
  // whose address is exactly this one.
  bool activated = false;
  // Trusted input of the user reached the main document, in its capture
  // phase, just before the request (for a main-frame load: in the last few
  // seconds, as browsers give a click transient activation). A gesture
  // without it happened inside a frame, whatever the child-frame mark says.
  bool main_document_input = false;
  // Made inside the main document's own window.open.
  bool in_main_window_open = false;
  // The web view's address when the request is decided; it follows the main
  // frame's provisional load and server redirects, never a frame's.
  std::string main_frame_uri;
  // The user answered Open to this request's question.
  bool confirmed = false;
  // The program itself started the load: its first page, or the first page
  // of a window made for a request (which is as certain as that request).
  bool by_program = false;
};

enum class Verdict {
  go,        // carried out by its road
  ask_page,  // the web process must be asked first, then the rule again
  ask_user,  // the user says whether it goes ahead (then `confirmed`)
  refuse,    // nothing happens, without a word
};

enum class Road {
  view,       // the web view loads it (navigation)
  deep_link,  // handle_deep_link
  opener,     // the system opener
  popup,      // a pop-up window of the program
  floating,   // the floating call window
  none,
};

struct Answer {
  Verdict verdict = Verdict::refuse;
  Road road = Road::none;
  // For a window that is opened: whether it is certain.
  bool certain = false;

  friend bool operator==(const Answer&, const Answer&) = default;
};

// `desktop_file_schemes` are further schemes the desktop serves as files
// (GIO's list on top of the fixed one here), in lower case.
Answer decide_request(const PageRequest& request, std::span<const std::string> desktop_file_schemes);

// Schemes desktops serve as files or as local documents, in lower case,
// whether or not GVfs is there. Refused for every page request.
std::span<const std::string_view> refused_local_schemes();

// Whether `scheme` (lower case) is refused as a local one: the fixed list
// above or `desktop_file_schemes`.
bool is_refused_local_scheme(std::string_view scheme, std::span<const std::string> desktop_file_schemes);

}  // namespace zelk::shell
