#include "platform/shell/gtk/frame_reports.h"

#include <string>

#include "platform/shell/gtk/glib_ptr.h"

namespace zelk::shell::gtk {

namespace {

// Page scripts cannot see this world, so they can neither post to its
// handler nor change the functions and objects its script uses.
constexpr const char* frame_world = "zelk-frames";
constexpr const char* frame_handler = "frames";

// Runs at the start of each document of each frame, before any page script,
// so its listeners run first in the capture phase at the window: an input
// event is reported before any page handler can navigate on it. Only the
// browser's own input events count, never ones a page dispatches.
constexpr const char* frame_script = R"JS((function () {
  var handler = window.webkit.messageHandlers.frames;
  var main = window === window.top;
  function report(what) { handler.postMessage(what); }
  // A top document may be a pop-up's: it shares these scripts and this
  // handler, so only the program, from the window's own loads, says when the
  // main document starts afresh.
  if (!main) report('sub-document');
  var input = main ? 'main-input' : 'sub-input';
  ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'auxclick', 'dblclick', 'contextmenu',
   'keydown', 'keypress', 'keyup', 'touchstart', 'touchend'].forEach(function (kind) {
    window.addEventListener(kind, function (event) { if (event.isTrusted) report(input); }, true);
  });
  if (main) {
    window.addEventListener('pageshow', function (event) {
      if (event.isTrusted && event.persisted) report('main-restored');
    }, true);
  }
})();)JS";

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept {
  auto& reports = **static_cast<std::shared_ptr<FrameReports>*>(data);
  try {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    GFreePtr<char> text(jsc_value_to_string(value));
    if (!text || std::string_view(text.get()) == main_document_report) return;
    take_frame_report(reports, text.get(), FrameReports::Clock::now());
  } catch (...) {
  }
}

void free_reports_ref(gpointer data, GClosure*) noexcept { delete static_cast<std::shared_ptr<FrameReports>*>(data); }

}  // namespace

std::shared_ptr<FrameReports> attach_frame_reports(WebKitUserContentManager* content) {
  auto reports = std::make_shared<FrameReports>();
  if (!webkit_user_content_manager_register_script_message_handler_in_world(content, frame_handler, frame_world)) {
    return reports;
  }
  const std::string signal = std::string("script-message-received::") + frame_handler;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_report), new std::shared_ptr<FrameReports>(reports),
                        &free_reports_ref, GConnectFlags(0));
  WebKitUserScript* script =
      webkit_user_script_new_for_world(frame_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, frame_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return reports;
}

}  // namespace zelk::shell::gtk
