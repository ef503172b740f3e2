/*
 * Builds and manages the program's web-view windows. build_app_window gives every window the same
 * start: the bridge script with the version and platform filled in, zoom keys, and the navigation,
 * new-window, page-load, title, download and media handlers. get_or_create_main_window adds the
 * main window's own start scripts, title and sizes, or returns the existing window. eval_in_main
 * and show_and_focus bring that window forward, and on_window_event hides it instead of closing
 * it. The UTF-8 helpers let an all-white-space page title fall back to the fixed title.
 */
#include "lib/windows.h"

#include <cstdint>
#include <utility>
#include <variant>

#include "common/json_string.h"
#include "lib/build_constants.h"
#include "lib/downloads.h"
#include "lib/launch_return.h"
#include "lib/navigation_policy.h"
#include "lib/site.h"
#include "lib/startup_probe.h"

// The bridge script's bytes linked into the executable; bridge_script views them without copying.
extern const unsigned char zelk_bridge_js[];
extern const std::size_t zelk_bridge_js_size;

namespace zelk {

namespace {

constexpr std::string_view fallback_title = "ZELK";
constexpr std::string_view main_label = "main";
constexpr std::string_view platform_name = "windows";

// Copies the text up to each match, then the replacement, and resumes searching after the match.
// Replaced text is therefore never searched again. Example: "a__ZELK_VERSION__b" with "1.2" gives
// "a1.2b".
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  // The input size is only a first guess; longer replacements grow the string as needed.
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string_view::npos; at = found + from.size()) {
    out.append(text.substr(at, found - at));
    out.append(to);
  }
  out.append(text.substr(at));
  return out;
}

// The listed code points make up the set that only_white_space accepts.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The next code point of UTF-8 text; an ill-formed byte counts as itself, which
// is never white space.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  // The caller guarantees at < text.size().
  const auto lead = static_cast<unsigned char>(text[at]);
  // Reads the sequence length from the lead byte's high bits: 1 for ASCII, 2, 3 or 4 for valid
  // lead patterns, and 0 for a continuation or invalid byte. Example: 0xC3 >> 5 == 6, so the
  // length is 2.
  const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // An invalid lead, or a sequence cut off by the end of the text, uses up one byte. A non-ASCII
  // byte comes back as U+FFFD, which is not white space.
  if (length <= 1 || at + static_cast<std::size_t>(length) > text.size()) {
    ++at;
    return length == 1 ? lead : 0xFFFD;
  }
  // Keeps only the payload bits of the lead byte. With 0xC3 and length 2 the mask is 0x1F, so c is
  // 3.
  char32_t c = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const auto cont = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
    // A byte outside 10xxxxxx ends the sequence early. Only the lead byte is used up, and the next
    // byte is decoded again on the following call.
    if ((cont & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    // Adds six bits per continuation byte. Example: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
    c = (c << 6) | (cont & 0x3F);
  }
  at += static_cast<std::size_t>(length);
  return c;
}

// An empty text has no code points, so it counts as white space and gets the fallback title.
bool only_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!is_unicode_white_space(next_code_point(text, at))) return false;
  }
  return true;
}

// Runs on the main thread, posted by eval_in_main. The main window is built there if it is missing
// and shown before the script runs, and a failed build or script is dropped.
void eval_in_main_task(const shell::AppHandle& app, const std::string& script) {
  auto window = get_or_create_main_window(app);
  if (!window) return;
  show_and_focus(*window);
  (void)shell::eval_script(shell::webview_of_window(*window), script);
}

}  // namespace

bool is_main_window(std::string_view label) { return label == main_label; }

bool is_popup_label(std::string_view label) { return label.size() >= 6 && label.starts_with("popup-"); }

std::string_view bridge_script() {
  return {reinterpret_cast<const char*>(zelk_bridge_js), zelk_bridge_js_size};
}

// The version marker is replaced first. The platform replacement then runs over that result, so a
// version text containing the platform marker would be replaced too.
std::string prepare_bridge_script(std::string_view bridge, std::string_view version, std::string_view platform) {
  return replace_all(replace_all(bridge, "__ZELK_VERSION__", version), "__ZELK_PLATFORM__", platform);
}

// The address is JSON-quoted, so quotes or backslashes in it cannot break the statement.
std::string start_url_script() { return "window.__ZELK_START__ = " + to_json_string(start_url().href()) + ";"; }

std::string window_title_for(std::string_view page_title) {
  return only_white_space(page_title) ? std::string(fallback_title) : std::string(page_title);
}

shell::WebviewWindowBuilder build_app_window(const shell::AppHandle& app, std::string label,
                                             shell::FirstPage first_page) {
  // Computed before the label is moved into the builder on the next line.
  const bool is_popup = is_popup_label(label);
  auto builder = shell::new_webview_window_builder(app, std::move(label), std::move(first_page));
  builder = shell::builder_initialization_script(
      std::move(builder), prepare_bridge_script(bridge_script(), app.context().package.version.to_string(), platform_name), true);
  builder = shell::builder_zoom_hotkeys_enabled(std::move(builder), true);
  // The handlers take the application from the web view that calls them: a
  // handle kept in the window would keep the application alive through its
  // own window list.
  builder = shell::builder_on_navigation(
      std::move(builder), [is_popup](const shell::WebView& webview, const shell::PageRequest& request) {
        // Only the bool is captured; the application handle comes from the calling web view on
        // each call.
        return navigation_policy(webview.app_handle(), is_popup, request);
      });
  builder = shell::builder_on_new_window(
      std::move(builder), [is_popup](const shell::WebView& webview, shell::NewWindowRequest& request) {
        return new_window_policy(webview.app_handle(), is_popup, request);
      });
  builder = shell::builder_on_page_load(
      std::move(builder), [](const shell::WebView& webview, const shell::PageLoadEvent& event) {
        // Nothing happens when a page loads; the test build records it.
        if (event.stage == shell::PageLoadStage::finished) {
          startup_probe::record({{"event", "page-load"}, {"label", webview.label()}, {"url", event.url}});
        }
      });
  builder = shell::builder_on_document_title_changed(std::move(builder), &title_changed_handler);
  builder = shell::builder_on_download(std::move(builder), &download_handler);
  builder = shell::builder_on_media_request(std::move(builder), &media_request_handler);
  // Whether capture devices are simulated is fixed at build time.
  builder = shell::builder_mock_capture_devices(std::move(builder), build_constants::mock_capture_devices);
  return builder;
}

Expected<shell::Window> get_or_create_main_window(const shell::AppHandle& app) {
  // A window already labelled "main" is returned unchanged, with none of the settings below
  // applied again.
  if (auto existing = shell::get_webview_window(app, main_label)) return *existing;
  // Scripts registered later run after the bridge script that build_app_window registered first:
  // the start address, then the launch target.
  std::string start_script = start_url_script();
  auto builder = build_app_window(app, std::string(main_label), shell::FirstPage::asset("index.html"));
  builder = shell::builder_initialization_script(std::move(builder), std::move(start_script), true);
  builder = shell::builder_initialization_script(std::move(builder), launch_target_script(site_origin()), true);
  builder = shell::builder_title(std::move(builder), std::string(fallback_title));
  // The opening inner size is 1280 by 840, and the window cannot be shrunk below 900 by 600.
  builder = shell::builder_inner_size(std::move(builder), 1280, 840);
  builder = shell::builder_min_inner_size(std::move(builder), 900, 600);
  builder = shell::builder_center(std::move(builder));
  return shell::build_webview_window(std::move(builder));
}

void show_and_focus(const shell::Window& window) {
  (void)shell::send_window_message(window, shell::UnminimizeWindow{});
  (void)shell::send_window_message(window, shell::ShowWindow{});
  (void)shell::send_window_message(window, shell::SetWindowFocus{});
}

void eval_in_main(const shell::AppHandle& app, std::string script) {
  (void)shell::run_on_main_thread(app, [app, script = std::move(script)]() { eval_in_main_task(app, script); });
}

shell::MediaRequestAnswer media_request_handler(const shell::WebView& /*webview*/,
                                                const shell::MediaRequest& request) {
  // An exact string comparison with the serialised site origin. Any difference in scheme, host or
  // port denies the request.
  if (request.origin == site_origin().origin().serialize()) return shell::MediaRequestAnswer::ask_user;
  return shell::MediaRequestAnswer::deny;
}

void title_changed_handler(const shell::WebView& webview, const std::string& title) {
  (void)shell::send_window_message(shell::window_of_webview(webview), shell::SetWindowTitle{window_title_for(title)});
}

void on_window_event(const shell::Window& window, shell::WindowEvent& event) {
  const std::string& label = window.label();
  // Both "pip-" and "main" are four characters long, so a shorter label can match neither branch.
  if (label.size() < 4) return;
  if (label.starts_with("pip-") && event.kind() == shell::WindowEventKind::destroyed) {
    // Nothing is sent when the main window no longer exists; a failed script is dropped.
    if (auto main = shell::get_webview_window(window.app_handle(), main_label)) {
      (void)shell::eval_script(shell::webview_of_window(*main), std::string(pip_gone_script));
    }
    return;
  }
  if (label == main_label && event.kind() == shell::WindowEventKind::close_requested) {
    // Closing the main window only hides it, so its page and state stay alive until the program
    // quits.
    event.prevent_close();
    (void)shell::send_window_message(window, shell::HideWindow{});
  }
}

}  // namespace zelk
