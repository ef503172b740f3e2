// The web process's own view of a page, for the web view's decisions.
//
// A script in a script world of the module's own watches the main document:
// page scripts cannot see that world, so they can neither reach its
// functions nor change the objects it uses, and every DOM object it reads
// answers with the engine's own values. Per main document it keeps
//   - whether a child frame has been seen since the document committed: at
//     every question (window.length as the engine counts it, which a page can
//     shadow in its own world but not in this one), whenever a frame of the
//     page gets a window object, and whenever the page sends a request that
//     loads a frame;
//   - the user's latest trusted input (a click or an Enter press, seen in
//     the capture phase), and the link, area or form submission it
//     activated, with the exact address it leads to.
// It answers the web view's questions, and tells the web view beforehand
// what a new-window request, which cannot wait for an answer, needs.
// The state lives on the document's own global object in that world, so a
// document restored from the back-forward cache brings its own back.
#include "platform/shell/web_process/page_facts.h"

#include <string>

#include "platform/shell/page_facts_message.h"

namespace zelk::shell::web_process {

namespace {

WebKitScriptWorld* facts_world = nullptr;

constexpr const char* facts_property = "__zelkFacts";

// An activation counts for this long after the input: the request it starts
// reaches the web view within milliseconds.
constexpr const char* watch_script = R"JS((function (w, tell) {
  var hadFrame = w.length > 0, input = null, last = null;
  function now() { return w.performance.now(); }
  function linkIn(path) {
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && (n.localName === 'a' || n.localName === 'area') && n.namespaceURI === 'http://www.w3.org/1999/xhtml' &&
          n.hasAttribute('href')) return n;
    }
    return null;
  }
  // The web view hears of the user's input, and of the addresses it
  // activates, before any request it starts: it cannot ask about a window.
  function activated(urls) {
    last = {urls: urls, at: now()};
    tell(hadFrame, true, urls);
  }
  function userInput(e) {
    if (!e.isTrusted || (e.type === 'keydown' && e.key !== 'Enter')) return;
    var path = e.composedPath();
    input = {path: path, at: now()};
    var link = linkIn(path);
    activated(link ? [link.href] : []);
  }
  w.addEventListener('click', userInput, true);
  w.addEventListener('keydown', userInput, true);
  // A submit event is the engine's even when a script asked for it; only one
  // inside the user's own click or key press on the form counts. It counts
  // for the submission's address: the submitter's formaction or the form's
  // action, with the form's data for GET.
  w.addEventListener('submit', function (e) {
    var form = e.target;
    if (!e.isTrusted || !input || now() - input.at > 1000 || input.path.indexOf(form) < 0) return;
    var submitter = e.submitter || null;
    var action = submitter && submitter.hasAttribute('formaction') ? submitter.formAction : form.action;
    var method = submitter && submitter.hasAttribute('formmethod') ? submitter.formMethod : form.method;
    var urls = [action];
    try {
      var data = new URLSearchParams(new FormData(form, submitter)).toString();
      var u = new URL(action);
      if (String(method).toLowerCase() === 'get' && u.protocol !== 'mailto:') {
        u.search = data;
        urls.push(u.href);
      } else if (u.protocol === 'mailto:') {
        urls.push({mailto: action});
      }
    } catch (x) {}
    activated(urls);
  }, true);
  // A mailto: submission's address is the engine's: the action with the
  // form's data after it.
  function matches(entry, url) {
    if (typeof entry === 'string') return entry === url;
    var rest = url.slice(entry.mailto.length);
    return url.indexOf(entry.mailto) === 0 && (rest[0] === '?' || rest[0] === '&');
  }
  w.addEventListener('pageshow', function (e) { if (e.persisted) tell(hadFrame, false, []); }, true);
  tell(hadFrame, false, []);
  return {
    frame: function () {
      if (!hadFrame) { hadFrame = true; tell(true, false, []); }
    },
    ask: function (url) {
      if (w.length > 0) hadFrame = true;
      var fresh = !!last && now() - last.at <= 1000;
      var match = fresh && last.urls.some(function (entry) { return matches(entry, url); });
      if (match) last = null;
      return [hadFrame, match, !!input && now() - input.at <= 1000];
    }
  };
}))JS";

// WebKitGTK marks this deprecated, with nothing in its place, as it moves
// towards frames in other processes; in this one the main frame is here.
WebKitFrame* main_frame_of(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

JSCValue* facts_of(WebKitFrame* main_frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(main_frame, facts_world);
  if (!context) return nullptr;
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* facts = jsc_value_object_get_property(global, facts_property);
  g_object_unref(global);
  g_object_unref(context);
  if (facts && !jsc_value_is_object(facts)) {
    g_object_unref(facts);
    return nullptr;
  }
  return facts;
}

// The main document tells the web view what it cannot ask in time; see
// page_facts_message.h. Only address strings are passed on.
void tell_view_main_document(gboolean had_frame, gboolean input, JSCValue* urls, gpointer data) noexcept {
  auto* page = static_cast<WebKitWebPage*>(data);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (guint i = 0; urls && jsc_value_is_array(urls); ++i) {
    JSCValue* length = jsc_value_object_get_property(urls, "length");
    const bool inside = jsc_value_to_int32(length) > static_cast<gint32>(i);
    g_object_unref(length);
    if (!inside) break;
    JSCValue* entry = jsc_value_object_get_property_at_index(urls, i);
    if (jsc_value_is_string(entry)) {
      char* text = jsc_value_to_string(entry);
      g_variant_builder_add(&list, "s", text);
      g_free(text);
    }
    g_object_unref(entry);
  }
  const std::string name(main_document_message_name);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(name.c_str(), g_variant_new(main_document_type, had_frame, input, &list)),
      nullptr, nullptr, nullptr);
}

void watch_main_document(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, facts_world);
  if (!context) return;
  JSCValue* make = jsc_context_evaluate(context, watch_script, -1);
  JSCValue* tell = jsc_value_new_function(context, "tell", G_CALLBACK(&tell_view_main_document), page, nullptr,
                                          G_TYPE_NONE, 3, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN, JSC_TYPE_VALUE);
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* facts = make && jsc_value_is_function(make)
                        ? jsc_value_function_call(make, JSC_TYPE_VALUE, window, JSC_TYPE_VALUE, tell, G_TYPE_NONE)
                        : nullptr;
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  for (JSCValue* value : {make, tell, window}) {
    if (value) g_object_unref(value);
  }
  if (facts && jsc_value_is_object(facts)) {
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, facts_property, static_cast<JSCValuePropertyFlags>(0), facts);
    g_object_unref(global);
  }
  if (facts) g_object_unref(facts);
  g_object_unref(context);
}

void note_child_frame(WebKitWebPage* page) {
  WebKitFrame* main_frame = main_frame_of(page);
  if (!main_frame) return;
  if (JSCValue* facts = facts_of(main_frame)) {
    if (JSCValue* result = jsc_value_object_invoke_method(facts, "frame", G_TYPE_NONE)) g_object_unref(result);
    g_object_unref(facts);
  }
}

// The page's main document's window.open says when it runs; see
// page_facts_message.h.
void tell_view_window_open(gboolean starts, gpointer data) noexcept {
  auto* page = static_cast<WebKitWebPage*>(data);
  const std::string name(main_window_open_message_name);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(name.c_str(), g_variant_new(main_window_open_type, starts)), nullptr, nullptr,
      nullptr);
}

// Arguments are turned into text before the view is told, as window.open
// itself would, so that no page code runs between the two messages.
constexpr const char* open_wrapper_script = R"JS((function (w, tell) {
  var original = w.open;
  return function open() {
    var args = [];
    for (var i = 0; i < arguments.length && i < 3; i++) args.push(arguments[i] === undefined ? undefined : String(arguments[i]));
    tell(true);
    try { return original.apply(this === undefined ? w : this, args); } finally { tell(false); }
  };
}))JS";

void wrap_window_open(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* make = jsc_context_evaluate(context, open_wrapper_script, -1);
  JSCValue* tell = jsc_value_new_function(context, "tell", G_CALLBACK(&tell_view_window_open), page, nullptr,
                                          G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
  JSCValue* wrapper =
      make ? jsc_value_function_call(make, JSC_TYPE_VALUE, global, JSC_TYPE_VALUE, tell, G_TYPE_NONE) : nullptr;
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  if (wrapper && jsc_value_is_function(wrapper)) {
    jsc_value_object_define_property_data(
        global, "open",
        static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE | JSC_VALUE_PROPERTY_ENUMERABLE |
                                           JSC_VALUE_PROPERTY_WRITABLE),
        wrapper);
  }
  for (JSCValue* value : {wrapper, tell, make, global}) {
    if (value) g_object_unref(value);
  }
  g_object_unref(context);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept {
  if (webkit_frame_is_main_frame(frame)) {
    watch_main_document(page, frame);
    wrap_window_open(page, frame, world);
  } else {
    note_child_frame(page);
  }
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
  const char* name = webkit_user_message_get_name(message);
  if (!name || page_facts_message_name != name) return FALSE;
  gboolean had_frame = TRUE, activated = FALSE, input = FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  WebKitFrame* main_frame = main_frame_of(page);
  JSCValue* facts = main_frame ? facts_of(main_frame) : nullptr;
  if (facts && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(page_facts_query_type))) {
    const char* url = nullptr;
    g_variant_get(parameters, "(&s)", &url);
    JSCValue* answer = jsc_value_object_invoke_method(facts, "ask", G_TYPE_STRING, url, G_TYPE_NONE);
    if (answer && jsc_value_is_array(answer)) {
      JSCValue* first = jsc_value_object_get_property_at_index(answer, 0);
      JSCValue* second = jsc_value_object_get_property_at_index(answer, 1);
      JSCValue* third = jsc_value_object_get_property_at_index(answer, 2);
      had_frame = jsc_value_to_boolean(first);
      activated = jsc_value_to_boolean(second);
      input = jsc_value_to_boolean(third);
      for (JSCValue* value : {first, second, third}) g_object_unref(value);
    }
    if (answer) g_object_unref(answer);
  }
  if (facts) g_object_unref(facts);
  const std::string reply_name(page_facts_message_name);
  webkit_user_message_send_reply(
      message, webkit_user_message_new(reply_name.c_str(),
                                       g_variant_new(page_facts_reply_type, had_frame, activated, input)));
  return TRUE;
}

// Every request of a page passes here, a frame's first one included, even for
// a frame that never runs a script and one inside a shadow tree, which
// window.length leaves out. The engine's own fetch metadata says which
// requests load a child frame; pages cannot set "Sec-" headers.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) noexcept {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (!destination) return FALSE;
  for (const char* frame : {"iframe", "frame", "object", "embed", "fencedframe"}) {
    if (g_ascii_strcasecmp(destination, frame) == 0) {
      note_child_frame(page);
      break;
    }
  }
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "send-request", G_CALLBACK(&on_send_request), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(&on_page_message), nullptr);
}

}  // namespace

void install_page_facts(WebKitWebExtension* extension) {
  facts_world = webkit_script_world_new_with_name("zelk-page-facts");
  g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&on_window_object_cleared),
                   nullptr);
}

}  // namespace zelk::shell::web_process
