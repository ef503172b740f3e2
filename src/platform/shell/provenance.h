// Whether a page's request to an address the web view does not load itself
// (mailto:, zelk:, a custom scheme) may steer the program without asking.
//
// WebKitGTK's decisions do not say which frame asks, and a user gesture does
// not say it either: an embedded frame can borrow the main page's. The facts
// come from the web process instead, asked for the window that decides, when
// it decides: whether the main document has had a child frame since it
// committed, and whether the user has just activated a link, area or form of
// the main document that leads to exactly this address. The web view adds
// the one fact only it holds at that time: where a server redirect of the
// main frame's own load is going (the web process learns it only once the
// redirect is allowed). What these facts cannot tie to the main document is
// asked of the user or refused.
#pragma once

#include <string>
#include <string_view>

namespace zelk::shell {

// The web process's answer for one request of a window's page.
struct PageFacts {
  // The main document has (or had, since it committed) a child frame. True
  // when the web process could not be asked: no facts, no certainty.
  bool had_child_frame = true;
  // The user has just activated a link, area or form of the main document
  // whose address is exactly the request's; the activation is spent.
  bool activated = false;
  // The web view's address when the request is decided: it follows the main
  // frame's provisional load and its server redirects, never a frame's.
  std::string main_frame_uri;
};

// Whether the web view loads `url`'s scheme itself: http, https, about, data,
// blob and the asset scheme (compared without regard to case). Requests to
// these stay in the frame that makes them and need no provenance.
bool is_web_view_scheme(std::string_view url, std::string_view asset_scheme);

// Whether the request for `url` is certainly the main document's: the
// document has had no child frame, or the user just activated exactly this
// address in it, or it is the main frame's own server redirect (the main
// frame is loading exactly this address).
bool is_main_documents_request(const PageFacts& facts, std::string_view url, bool is_redirect);

enum class UncertainRequest {
  ask_user,  // the user says whether it goes ahead
  refuse,    // refused without a word
};

// What becomes of a request whose provenance is not certain: the sign-in
// return (zelk: host "auth", path "/callback") is refused, anything else is
// asked.
UncertainRequest uncertain_request(std::string_view url);

// Whether a new-window request is for the floating call window: an "about"
// address whose fragment is exactly "zelk-pip".
bool is_floating_window_request(std::string_view url);

}  // namespace zelk::shell
