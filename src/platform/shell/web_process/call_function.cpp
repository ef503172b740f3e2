// Loaded into every web process of the program. It gives the main frame of
// each page the function pages call the program with,
//
//   window.__ZELK_IPC__(command, args) -> Promise
//
// a non-enumerable, non-writable, non-configurable property, there before any
// script of the document runs. A call goes as a message from the page to the
// web view that shows it, so the program learns which window a call comes
// from by where it arrives, not from anything the page says. Page scripts
// have no road to these messages; sub-frames get no function. Each function
// speaks only for the document it was made for, and only while that document
// is still its main frame's current one: any other call is refused here, in
// the checker's words for a foreign page, and nothing is sent.
//
// The promise resolves with the command's JSON answer, or rejects with the
// refusal's text (a string).
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

#include "platform/acl/refusal.h"
#include "platform/shell/call_message.h"
#include "platform/shell/web_process/page_facts.h"

namespace {

constexpr const char* function_name = "__ZELK_IPC__";

WebKitWebExtension* extension = nullptr;

std::string valid_utf8(const char* text) {
  if (!text) return {};
  if (g_utf8_validate(text, -1, nullptr)) return text;
  char* made = g_utf8_make_valid(text, -1);
  std::string out(made);
  g_free(made);
  return out;
}

// The promise's two functions, held until the view answers.
struct Settlers {
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;

  Settlers() = default;
  Settlers(const Settlers&) = delete;
  Settlers& operator=(const Settlers&) = delete;
  ~Settlers() {
    if (resolve) g_object_unref(resolve);
    if (reject) g_object_unref(reject);
  }

  static void take(JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* self = static_cast<Settlers*>(data);
    self->resolve = JSC_VALUE(g_object_ref(resolve));
    self->reject = JSC_VALUE(g_object_ref(reject));
  }

  static void call(JSCValue* function, JSCValue* argument) {
    if (JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE)) {
      g_object_unref(result);
    }
  }

  void refuse(std::string_view text) {
    const std::string owned(text);
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(reject), owned.c_str());
    call(reject, value);
    g_object_unref(value);
  }

  void settle(bool ok, const char* text) {
    if (!ok) {
      refuse(text);
      return;
    }
    JSCContext* context = jsc_value_get_context(resolve);
    JSCValue* value = jsc_value_new_from_json(context, text);
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
    if (!value) {
      refuse(zelk::shell::dropped_call_text);
      return;
    }
    call(resolve, value);
    g_object_unref(value);
  }
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Settlers> settlers(static_cast<Settlers*>(data));
  GError* error = nullptr;
  WebKitUserMessage* answer = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!answer) {
    g_clear_error(&error);
    settlers->refuse(zelk::shell::dropped_call_text);
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(answer);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(zelk::shell::answer_message_type))) {
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &text);
    settlers->settle(ok, text);
  } else {
    settlers->refuse(zelk::shell::dropped_call_text);
  }
  g_object_unref(answer);
}

// A promise already settled with a refusal, for calls that cannot be sent.
JSCValue* refused_promise(JSCContext* context, std::string_view text) {
  Settlers settlers;
  JSCValue* promise = jsc_value_new_promise(context, &Settlers::take, &settlers);
  settlers.refuse(text);
  return promise;
}

// Whether the function made for the global object of `made_in` may still
// speak for its page: that global object must still be the current one of
// the page's main frame. A document that has been left (for the next page, or
// the site after a window's first about:blank) keeps its functions, and a
// script of another document or window may hold and call them; the view can
// only judge by the page it shows now. A document that comes back from the
// back-forward cache is its frame's current one again, and its function
// with it.
bool speaks_for_page(JSCContext* made_in, WebKitWebPage* page) {
  // Deprecated for site isolation, under which a page's main frame may live in
  // another process; WebKitGTK runs without it, and then this is the frame.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* main_frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!main_frame) return false;
  JSCContext* current = webkit_frame_get_js_context_for_script_world(main_frame, webkit_script_world_get_default());
  // One JSCContext per global object while it is referenced; `made_in` is.
  const bool same = current == made_in;
  if (current) g_object_unref(current);
  return same;
}

// The page function. A value the arguments cannot be turned into JSON from
// (a cycle, a throwing toJSON) throws back to the caller, as JSON.stringify
// would; undefined arguments travel as null.
JSCValue* invoke(JSCValue* command, JSCValue* args, gpointer data) {
  const guint64 page_id = *static_cast<guint64*>(data);
  JSCContext* context = jsc_value_get_context(command);

  char* command_text = jsc_value_to_string(command);
  if (!command_text) return nullptr;  // the exception goes to the caller
  std::string name = valid_utf8(command_text);
  g_free(command_text);

  std::string json = "null";
  if (!jsc_value_is_undefined(args)) {
    char* encoded = jsc_value_to_json(args, 0);
    if (!encoded && jsc_context_get_exception(context)) return nullptr;
    if (encoded) json = valid_utf8(encoded);
    g_free(encoded);
  }

  WebKitWebPage* page = extension ? webkit_web_extension_get_page(extension, page_id) : nullptr;
  if (!page) return refused_promise(context, zelk::shell::unavailable_call_text);
  // Checked after the conversions above, which can run page code. `context`
  // is the function's own: the engine hands a callback its arguments in the
  // context of the global object the function was made in, whoever calls.
  if (!speaks_for_page(context, page)) return refused_promise(context, zelk::acl::not_allowed_text(name));

  auto settlers = std::make_unique<Settlers>();
  JSCValue* promise = jsc_value_new_promise(context, &Settlers::take, settlers.get());
  const std::string message_name(zelk::shell::call_message_name);
  WebKitUserMessage* message = webkit_user_message_new(
      message_name.c_str(), g_variant_new(zelk::shell::call_message_type, name.c_str(), json.c_str()));
  webkit_web_page_send_message_to_view(page, message, nullptr, &on_answer, settlers.release());
  return promise;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* function = jsc_value_new_function(
      context, function_name, G_CALLBACK(&invoke), new guint64(webkit_web_page_get_id(page)),
      [](gpointer data) { delete static_cast<guint64*>(data); }, JSC_TYPE_VALUE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_define_property_data(global, function_name, static_cast<JSCValuePropertyFlags>(0), function);
  g_object_unref(function);
  g_object_unref(global);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* web_extension) {
  extension = web_extension;
  // Only the pages' own world: isolated worlds are the program's, not the page's.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), nullptr);
  zelk::shell::web_process::install_page_facts(web_extension);
}
