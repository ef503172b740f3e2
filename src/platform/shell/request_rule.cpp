#include "platform/shell/request_rule.h"

#include <algorithm>

#include "platform/shell/webview.h"
#include "platform/url/url.h"

namespace zelk::shell {

namespace {

// The schemes the web view loads itself, besides the program's asset scheme.
constexpr std::string_view web_view_schemes[] = {"http", "https", "about", "data", "blob"};

// Without GVfs GIO names only file and resource, while another desktop's
// handler (KDE's, say) may still serve these as files: the schemes of GVfs's
// backends, of KDE's KIO workers, and of help and manual viewers, which have
// read local files through such addresses.
constexpr std::string_view local_schemes[] = {
    // GVfs, by scheme and by mount type
    "file", "resource", "smb", "smb-share", "smb-server", "smb-network", "sftp", "ssh", "ftp", "ftps", "ftpis",
    "nfs", "afp", "afp-server", "afp-volume", "dav", "davs", "dav+sd", "davs+sd", "dns-sd", "webdav", "trash",
    "recent", "network", "computer", "burn", "archive", "admin", "mtp", "gphoto2", "afc", "cdda", "obex",
    "google-drive", "onedrive", "wsdd", "localtest",
    // KIO
    "fish", "webdavs", "remote", "desktop", "applications", "programs", "settings", "kdeconnect", "audiocd",
    "camera", "bookmarks", "filenamesearch", "baloosearch", "timeline", "recentlyused", "recentdocuments", "tags",
    "activities", "thumbnail", "zip", "tar", "ar", "krarc", "iso", "gdrive", "fonts",
    // help and manual viewers
    "ghelp", "help", "man", "info",
};

Answer go(Road road, bool certain = true) { return {Verdict::go, road, certain}; }
constexpr Answer refused{Verdict::refuse, Road::none, false};

bool is_web_view(const std::string& scheme) {
  return scheme == asset_scheme || std::ranges::find(web_view_schemes, scheme) != std::end(web_view_schemes);
}

bool is_sign_in_return(const url::Url& url) {
  return url.scheme() == "zelk" && url.host() == "auth" && url.path() == "/callback";
}

bool is_floating_window_request(const url::Url& url) {
  return url.scheme() == "about" && url.fragment() == std::optional<std::string>("zelk-pip");
}

// Whether the request is certainly the main document's own, in a window and
// a load that a frame could not have started.
bool main_documents_own(const PageRequest& r) {
  if (!r.window_certain || !r.load_certain) return false;
  // The main frame's own server redirect, of a load whose start was certain
  // (`load_certain` is then that load's). A frame's redirect is decided
  // while the main frame shows, or loads, another address.
  if (r.kind == RequestKind::navigation && r.is_redirect && !r.url.empty() && r.main_frame_uri == r.url) return true;
  // A gesture the main document did not see came from inside a frame; a
  // frame the mark missed (in a shadow tree, without script) included.
  if (r.user_gesture && !r.main_document_input) return false;
  if (r.activated || !r.had_child_frame) return true;
  return r.kind == RequestKind::new_window && r.in_main_window_open;
}

// WebKitGTK does not say who starts a main-frame load. Certain are the
// program's own, any load of the site's, the user's in the main document
// (its trusted input in the last few seconds), and one a certain main
// document without child frames started. What is left is a load of another
// origin while a frame was there and the user had not touched the main
// document: a frame could have started it.
bool load_start_certain(const PageRequest& r) {
  if (r.by_program || r.site_address) return true;
  return r.load_certain && (!r.had_child_frame || r.main_document_input);
}

// What becomes of a request that may be a frame's: the sign-in return is
// refused, anything else asks the user first.
Answer uncertain(const PageRequest& r, const url::Url& url, Road road) {
  if (is_sign_in_return(url)) return refused;
  return r.confirmed ? go(road, false) : Answer{Verdict::ask_user, road, false};
}

Answer decide_navigation(const PageRequest& r, const url::Url& url) {
  const std::string scheme = url.scheme();
  if (is_web_view(scheme)) return go(Road::view);
  if (!r.facts_known) return {Verdict::ask_page, Road::none, false};
  const Road road = scheme == "zelk" ? Road::deep_link : Road::opener;
  return main_documents_own(r) ? go(road) : uncertain(r, url, road);
}

// Windows never ask: a window request is answered while the page waits.
Answer decide_new_window(const PageRequest& r, const url::Url& url) {
  const bool certain = main_documents_own(r);
  // Only the main document's own window.open (the bridge's) gets it; an
  // open one is left alone otherwise.
  if (is_floating_window_request(url)) return certain && r.in_main_window_open ? go(Road::floating) : refused;
  const std::string scheme = url.scheme();
  const bool web = scheme == "https" || scheme == "http";
  if (scheme == "about" || r.site_address || (r.from_popup && web)) {
    // As a pop-up blocker: no window without a click or key press, unless
    // the main document certainly asked; one a frame could have asked for
    // is uncertain for life.
    if (certain) return go(Road::popup);
    return r.user_gesture ? go(Road::popup, false) : refused;
  }
  // No window reaches the system browser, or any other program, unless the
  // user acted and it is certainly the main document's own.
  return certain && r.user_gesture ? go(Road::opener) : refused;
}

}  // namespace

std::span<const std::string_view> refused_local_schemes() { return local_schemes; }

bool is_refused_local_scheme(std::string_view scheme, std::span<const std::string> desktop_file_schemes) {
  return std::ranges::find(local_schemes, scheme) != std::end(local_schemes) ||
         std::ranges::find(desktop_file_schemes, scheme) != desktop_file_schemes.end();
}

Answer decide_request(const PageRequest& r, std::span<const std::string> desktop_file_schemes) {
  auto url = url::Url::parse(r.url);
  if (!url) return refused;
  // A page must not have a local path, or a share the desktop would mount,
  // opened on its behalf.
  if (is_refused_local_scheme(url->scheme(), desktop_file_schemes)) return refused;
  switch (r.kind) {
    case RequestKind::navigation:
      return decide_navigation(r, *url);
    case RequestKind::new_window:
      return decide_new_window(r, *url);
    case RequestKind::external_url:
      return r.window_certain && r.load_certain ? go(Road::opener) : uncertain(r, *url, Road::opener);
    case RequestKind::main_frame_load:
      return go(Road::view, load_start_certain(r));
  }
  return refused;
}

}  // namespace zelk::shell
