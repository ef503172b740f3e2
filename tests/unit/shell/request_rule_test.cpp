// The rule for a page's requests to reach another program, as one table:
// what is known about the request -> go, ask or refuse, and the road.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/request_rule.h"

namespace zelk::shell {
namespace {

using enum RequestKind;
using enum Verdict;
using enum Road;

// Short alias that keeps the navigation rows narrow; the using enum declarations above already
// bring navigation, go, view and the other enumerators in unqualified.
constexpr auto nav = RequestKind::navigation;

// What the desktop's file system layer names on a desktop with GVfs, beyond
// the fixed list.
const std::vector<std::string> gvfs_schemes = {"gphoto2", "mtp"};

// One table row: the name printed on failure, the request, and the Answer decide_request must give
// with gvfs_schemes.
struct Row {
  const char* name;
  PageRequest request;
  Answer expected;
};

// A request in a certain window and load, whose page has answered: no child
// frame, no activation, no gesture.
PageRequest plain(RequestKind kind, std::string url) {
  // Every field not named here keeps its default; the helpers below switch facts on one at a time.
  return {.kind = kind, .url = std::move(url), .window_certain = true, .load_certain = true, .facts_known = true,
          .had_child_frame = false};
}
// Same as plain but with a child frame seen, the case in which who made a request stops being
// certain.
PageRequest framed(RequestKind kind, std::string url) {
  PageRequest r = plain(kind, std::move(url));
  r.had_child_frame = true;
  return r;
}
// Applies one of the mutators below to a copy, so a row reads as with(framed(...), activated);
// nesting with applies several.
PageRequest with(PageRequest r, void (*change)(PageRequest&)) {
  change(r);
  return r;
}
// A server redirect, decided while the main frame's address is `main_frame_uri`.
PageRequest redirect(PageRequest r, std::string main_frame_uri) {
  // Marks a server redirect and records the main frame's address at decision time; only when that
  // address equals the request's URL exactly does the redirect count as the main frame's own.
  r.is_redirect = true;
  r.main_frame_uri = std::move(main_frame_uri);
  return r;
}
// The gesture helpers differ in main_document_input: seen means the main document got the input,
// unseen means a gesture exists that it did not see, which the rule treats as a frame's.
void gesture_seen(PageRequest& r) { r.user_gesture = r.main_document_input = true; }
void gesture_unseen(PageRequest& r) { r.user_gesture = true; }
// An activation always brings a seen gesture; activated_unseen keeps the activation mark but drops
// the main document's input, and that row asks instead of going.
void activated(PageRequest& r) { r.user_gesture = r.main_document_input = r.activated = true; }
void activated_unseen(PageRequest& r) { r.user_gesture = r.activated = true; }
// Marks a request made inside the main document's own window.open call; in_open_clicked adds a
// seen gesture.
void in_open(PageRequest& r) { r.in_main_window_open = true; }
void in_open_clicked(PageRequest& r) { r.in_main_window_open = r.user_gesture = r.main_document_input = true; }
// With the window uncertain, even an activation, the main frame's redirect or window.open no
// longer make a request certain, as the rows below show.
void uncertain_window(PageRequest& r) { r.window_certain = false; }
// Comma operator: marks the window uncertain, then applies activated.
void uncertain_window_activated(PageRequest& r) { r.window_certain = false, activated(r); }
void uncertain_window_in_open(PageRequest& r) { r.window_certain = false, in_open(r); }
// With the load uncertain, the main frame's redirect is refused, while a load of the site's own
// address ends the uncertainty.
void uncertain_load(PageRequest& r) { r.load_certain = false; }
void uncertain_load_activated(PageRequest& r) { r.load_certain = false, activated(r); }
// The user answered Open: an ask becomes an uncertain go, but the sign-in return is still refused.
void confirmed(PageRequest& r) { r.confirmed = true; }
// The page has not reported yet; navigations to other programs then get ask_page.
void unknown(PageRequest& r) { r.facts_known = false; }
void site(PageRequest& r) { r.site_address = true; }
void site_gesture_unseen(PageRequest& r) { r.site_address = true, gesture_unseen(r); }
void popup_window(PageRequest& r) { r.from_popup = true; }
// A load the program started itself goes to the view as certain even with frames.
void by_program(PageRequest& r) { r.by_program = true; }

// The sign-in return: uncertain requests for exactly this path are refused instead of asked, while
// near misses are asked.
const std::string sign_in = "zelk://auth/callback?code=abc";

// Answer is {verdict, road, certain}; certain is false for a go reached through the user's Open or
// a frame's click.
constexpr Answer go_certain(Road road) { return {go, road, true}; }
constexpr Answer go_uncertain(Road road) { return {go, road, false}; }
constexpr Answer ask(Road road) { return {ask_user, road, false}; }
// Refusals and ask_page carry no road and are never certain.
constexpr Answer refused{refuse, none, false};
constexpr Answer needs_page{ask_page, none, false};

// Rows go from scheme checks, which decide before any fact matters, through certain and uncertain
// navigations, new windows, main-frame loads and open_external_url calls; neighbouring rows
// usually differ in one fact, so a failing row points at the fact that tipped it. For example
// framed(nav, "mailto:a@b") asks, the same with activated goes certainly to the opener, and with
// confirmed goes uncertainly.
const std::vector<Row> rows = {
    // --- navigations: schemes the web view loads stay in their frame ---
    {"https loads in the view, whatever the facts", with(framed(nav, "https://example.com/x"), uncertain_window),
     go_certain(view)},
    {"http, about, data, blob and the asset scheme load", plain(nav, "HTTP://example.com/"), go_certain(view)},
    {"about:blank", plain(nav, "about:blank"), go_certain(view)},
    {"data:", plain(nav, "data:text/html,<p>x"), go_certain(view)},
    {"blob:", plain(nav, "blob:https://zelk.app/0b2c"), go_certain(view)},
    {"the asset scheme", plain(nav, "zelk-app://localhost/index.html"), go_certain(view)},
    {"a near miss of the asset scheme is another program's", plain(nav, "zelk-apps://x"), go_certain(opener)},
    // --- navigations: local schemes and text that is no URL ---
    {"file: is refused", plain(nav, "file:///etc/passwd"), refused},
    {"FILE: in capitals", plain(nav, "FILE:///home/user/x.desktop"), refused},
    {"smb: whether or not GVfs names it", plain(nav, "smb://attacker.example/share"), refused},
    {"sftp:", plain(nav, "SFTP://host/etc/passwd"), refused},
    {"trash:", plain(nav, "trash:///"), refused},
    {"resource:", plain(nav, "resource:///org/gtk/x"), refused},
    {"a scheme GIO names", plain(nav, "mtp://phone/DCIM"), refused},
    {"not a URL", plain(nav, "not a url"), refused},
    {"empty", plain(nav, ""), refused},
    // --- navigations to other programs: the page is asked first ---
    {"mailto: before the page answered", with(plain(nav, "mailto:a@b"), unknown), needs_page},
    {"zelk: before the page answered", with(plain(nav, sign_in), unknown), needs_page},
    // --- certain: no frame, an exact activation, the main frame's redirect ---
    {"no child frame: mailto: goes to the opener", plain(nav, "mailto:a@b"), go_certain(opener)},
    {"no child frame: a custom scheme", plain(nav, "tel:+390000"), go_certain(opener)},
    {"ftp: is served as files", plain(nav, "ftp://example.com/f"), refused},
    {"no child frame: a site path", plain(nav, "zelk://x/a?path=/p"), go_certain(deep_link)},
    {"no child frame: the sign-in return", plain(nav, sign_in), go_certain(deep_link)},
    {"a frame, the user activated exactly this", with(framed(nav, "mailto:a@b"), activated), go_certain(opener)},
    {"a frame, the main frame's own redirect",
     redirect(framed(nav, sign_in), sign_in),
     go_certain(deep_link)},
    // --- uncertain: the sign-in return is refused, anything else asked ---
    {"a frame, no activation: mailto: asks", framed(nav, "mailto:a@b"), ask(opener)},
    {"a frame, no activation: a site path asks", framed(nav, "zelk://x/a?path=/p"), ask(deep_link)},
    {"a frame, no activation: the sign-in return is refused", framed(nav, sign_in), refused},
    {"the answer Open carries it out", with(framed(nav, "mailto:a@b"), confirmed), go_uncertain(opener)},
    {"Open never carries out the sign-in return", with(framed(nav, sign_in), confirmed), refused},
    {"the sign-in return with a fragment", framed(nav, "zelk://auth/callback#x"), refused},
    {"zelk://AUTH/callback is a site path, asked", framed(nav, "zelk://AUTH/callback?code=abc"), ask(deep_link)},
    {"zelk://auth/callback/ is a site path, asked", framed(nav, "zelk://auth/callback/?code=abc"), ask(deep_link)},
    {"the page could not be asked (facts default)",
     [] {
       // Sets had_child_frame directly on a plain request; the outcome matches the framed mailto
       // row, ask(opener).
       PageRequest r = plain(nav, "mailto:a@b");
       r.had_child_frame = true;
       return r;
     }(),
     ask(opener)},
    {"a frame's redirect while the main frame shows a page",
     redirect(framed(nav, sign_in), "https://site/"),
     refused},
    {"the main frame's address without a redirect",
     [] {
       // The main frame's address matches the URL but is_redirect stays false, so the redirect
       // rule does not apply and the sign-in return is refused.
       PageRequest r = framed(nav, sign_in);
       r.main_frame_uri = sign_in;
       return r;
     }(),
     refused},
    {"a redirect to a near miss of the main frame's address",
     redirect(framed(nav, "mailto:a@bx"), "mailto:a@b"),
     ask(opener)},
    // --- a gesture the main document did not see came from a frame ---
    {"no frame counted, a gesture the main document did not see", with(plain(nav, sign_in), gesture_unseen),
     refused},
    {"no frame counted, an unseen gesture to mailto: asks", with(plain(nav, "mailto:a@b"), gesture_unseen),
     ask(opener)},
    {"no frame, a gesture the main document saw", with(plain(nav, sign_in), gesture_seen), go_certain(deep_link)},
    {"an activation mark with an unseen gesture", with(framed(nav, "mailto:a@b"), activated_unseen),
     ask(opener)},
    // --- a window or load a frame could have started is uncertain ---
    {"uncertain window, no frame: mailto: asks", with(plain(nav, "mailto:a@b"), uncertain_window), ask(opener)},
    {"uncertain window: the sign-in return is refused", with(plain(nav, sign_in), uncertain_window), refused},
    {"uncertain window: a site path asks", with(plain(nav, "zelk://x/a?path=/p"), uncertain_window),
     ask(deep_link)},
    {"uncertain window: even the user's activation asks",
     with(framed(nav, "mailto:a@b"), uncertain_window_activated), ask(opener)},
    {"uncertain window: the main frame's redirect is refused",
     with(redirect(plain(nav, sign_in), sign_in), uncertain_window),
     refused},
    {"uncertain load: the main frame's redirect is refused",
     with(redirect(framed(nav, sign_in), sign_in), uncertain_load),
     refused},
    {"uncertain load, no frame: mailto: asks", with(plain(nav, "mailto:a@b"), uncertain_load), ask(opener)},
    {"uncertain load: the activation asks", with(framed(nav, "mailto:a@b"), uncertain_load_activated),
     ask(opener)},

    // --- new windows: the floating window ---
    {"the main document's window.open gets the floating window", with(framed(new_window, "about:blank#zelk-pip"), in_open),
     go_certain(floating)},
    {"about:srcdoc with the fragment", with(plain(new_window, "about:srcdoc?x#zelk-pip"), in_open),
     go_certain(floating)},
    {"the floating window outside the main document's window.open",
     with(plain(new_window, "about:blank#zelk-pip"), gesture_seen), refused},
    {"the floating window from an uncertain window", with(plain(new_window, "about:blank#zelk-pip"),
                                                           uncertain_window_in_open), refused},
    {"the floating window from a frame's click", with(framed(new_window, "about:blank#zelk-pip"), gesture_unseen),
     refused},
    {"a near miss of the fragment is a pop-up", with(framed(new_window, "about:blank#zelk-pip-2"), in_open),
     go_certain(popup)},
    {"the fragment in capitals is a pop-up", with(framed(new_window, "about:blank#ZELK-PIP"), in_open),
     go_certain(popup)},
    // --- new windows: pop-ups ---
    {"about:blank from the main document's window.open", with(framed(new_window, "about:blank"), in_open),
     go_certain(popup)},
    {"about:blank on the main document's click", with(framed(new_window, "about:blank"), in_open_clicked),
     go_certain(popup)},
    {"a site address the user activated", with(with(framed(new_window, "https://zelk.app/a"), site), activated),
     go_certain(popup)},
    {"a site address from a frameless main document with no input", with(plain(new_window, "https://zelk.app/a"), site),
     go_certain(popup)},
    {"a frame's about:blank with no input is denied", framed(new_window, "about:blank"), refused},
    {"a frame's site address with no input is denied", with(framed(new_window, "https://zelk.app/a"), site),
     refused},
    {"a frame's click opens a site pop-up, uncertain for life",
     with(framed(new_window, "https://zelk.app/a"), site_gesture_unseen), go_uncertain(popup)},
    {"a frame's click: about:blank, uncertain", with(framed(new_window, "about:blank"), gesture_unseen),
     go_uncertain(popup)},
    {"an uncertain window's own window.open is uncertain too",
     with(plain(new_window, "about:blank"), uncertain_window_in_open), refused},
    {"an uncertain window's pop-up on a click is uncertain",
     [] {
       // An uncertain window with a seen gesture: the pop-up opens, yet stays marked uncertain.
       PageRequest r = plain(new_window, "about:blank");
       r.window_certain = false;
       gesture_seen(r);
       return r;
     }(),
     go_uncertain(popup)},
    {"a pop-up keeps outside http(s) itself", with(with(framed(new_window, "https://example.com/"), popup_window),
                                                   in_open),
     go_certain(popup)},
    // --- new windows: the system browser and other programs ---
    {"outside https on the user's click of a main-document link",
     with(framed(new_window, "https://example.com/"), activated), go_certain(opener)},
    {"outside https from the main document's window.open on a click",
     with(framed(new_window, "https://example.com/"), in_open_clicked), go_certain(opener)},
    {"outside https without a gesture is denied", with(framed(new_window, "https://example.com/"), in_open),
     refused},
    {"outside https from a frameless page on a click", with(plain(new_window, "https://example.com/"), gesture_seen),
     go_certain(opener)},
    {"a frame's lent gesture never reaches the system browser",
     with(framed(new_window, "https://example.com/"), gesture_seen), refused},
    {"a frame's own click never reaches the system browser",
     with(framed(new_window, "https://example.com/"), gesture_unseen), refused},
    {"an uncertain window never reaches the system browser",
     with(plain(new_window, "https://example.com/"), uncertain_window_activated), refused},
    {"mailto: in a new window on the main document's click", with(framed(new_window, "mailto:a@b"), activated),
     go_certain(opener)},
    {"mailto: in a new window from a frame is denied, not asked",
     with(framed(new_window, "mailto:a@b"), gesture_unseen), refused},
    {"data: in a new window goes to the opener on a click", with(framed(new_window, "data:text/html,x"), activated),
     go_certain(opener)},
    {"http://zelk.app is not the site", with(framed(new_window, "http://zelk.app/"), activated), go_certain(opener)},
    // --- new windows: local schemes, even on the site's host ---
    {"file: on the site's www host", with(with(plain(new_window, "file://www.zelk.app/etc/passwd"), site), in_open),
     refused},
    {"smb: on the site's www host", with(with(plain(new_window, "smb://www.zelk.app/share"), site), in_open), refused},
    {"sftp: from a pop-up", with(with(plain(new_window, "sftp://attacker.example/x"), popup_window), in_open),
     refused},
    {"recent:", with(plain(new_window, "recent:///"), activated), refused},
    {"empty", with(plain(new_window, ""), in_open), refused},

    // --- where a main-frame load comes from ---
    {"a load of another origin by a frameless main document", plain(main_frame_load, "https://idp.example/"),
     go_certain(view)},
    {"a load of another origin with a frame and no input in the main document",
     framed(main_frame_load, "https://idp.example/"), go_uncertain(view)},
    {"the same, with the user's input in the main document in the last seconds",
     with(framed(main_frame_load, "https://idp.example/"), gesture_seen), go_certain(view)},
    {"a load of the site's, whatever the frames", with(framed(main_frame_load, "https://zelk.app/x"), site),
     go_certain(view)},
    {"the program's own load", with(framed(main_frame_load, "https://idp.example/"), by_program), go_certain(view)},
    {"a frameless document of an uncertain load starts an uncertain one",
     with(plain(main_frame_load, "https://idp.example/"), uncertain_load), go_uncertain(view)},
    {"the user's input in a document of an uncertain load", with(framed(main_frame_load, "https://idp.example/"),
                                                                  uncertain_load_activated),
     go_uncertain(view)},
    {"the site's load ends an uncertain one", with(with(plain(main_frame_load, "https://zelk.app/"), site),
                                                   uncertain_load),
     go_certain(view)},
    {"a main-frame redirect carrying the load's gesture",
     with(redirect(framed(nav, sign_in), sign_in), gesture_unseen),
     go_certain(deep_link)},

    // --- open_external_url ---
    {"a certain window's call opens", plain(external_url, "https://example.com/"), go_certain(opener)},
    {"an uncertain window's call asks", with(plain(external_url, "mailto:a@b"), uncertain_window), ask(opener)},
    {"an uncertain load's call asks", with(plain(external_url, "https://example.com/"), uncertain_load),
     ask(opener)},
    {"a file: call is refused", plain(external_url, "file:///etc/passwd"), refused},
};

// Every row is checked even after an earlier one fails; the message prints the enums as integers.
TEST(RequestRule, Table) {
  for (const auto& row : rows) {
    // Each row is decided with the two GVfs schemes given; the next test repeats the local-scheme
    // check with none.
    const Answer got = decide_request(row.request, gvfs_schemes);
    EXPECT_EQ(got, row.expected) << row.name << ": verdict " << int(got.verdict) << ", road " << int(got.road)
                                 << ", certain " << got.certain;
  }
}

TEST(RequestRule, LocalSchemesAreRefusedWithoutGvfsToo) {
  // Every fixed local scheme must be refused both as a navigation and as an activated new window,
  // with no GVfs schemes given.
  for (std::string_view scheme : refused_local_schemes()) {
    const std::string url = std::string(scheme) + "://attacker.example/share";
    EXPECT_EQ(decide_request(plain(navigation, url), {}), refused) << url;
    EXPECT_EQ(decide_request(with(plain(new_window, url), activated), {}), refused) << url;
  }
}

}  // namespace
}  // namespace zelk::shell
