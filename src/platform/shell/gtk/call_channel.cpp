// The GTK half of the page-call channel: a script message handler with reply
// on each web view's content manager. A posted call is answered exactly once:
// by the channel's own refusal, by the checker's, or through the responder the
// program gets, which may be used from any thread and hops to the main thread
// to complete the reply.
#include "platform/shell/gtk/call_channel.h"

#include <memory>
#include <optional>
#include <utility>

#include "platform/acl/acl.h"
#include "platform/ipc/invoke.h"
#include "platform/shell/app_state.h"
#include "platform/shell/call_channel.h"
#include "platform/shell/gtk/glib_ptr.h"
#include "platform/shell/gtk/webview_attach.h"
#include "platform/shell/webview.h"
#include "platform/shell/window.h"

namespace zelk::shell::gtk {

namespace {

// What the channel keeps per web view.
struct ChannelState {
  std::weak_ptr<detail::AppState> app;
  std::string label;
  std::string local_scheme;
  // The address of the document on display. The web view's own URI moves to
  // the next page as soon as a navigation starts, while the old document can
  // still post; calls are judged by the page that actually sent them.
  std::string committed_uri;
  bool provisional = false;
  // The checker's view of committed_uri, worked out once per address.
  std::optional<url::Url> parsed_page;
  acl::CallingPage page = acl::CallingPage::remote(nullptr);

  void set_committed(const char* uri) {
    std::string next = uri ? uri : "";
    if (next == committed_uri && !committed_uri.empty()) return;
    committed_uri = std::move(next);
    page = calling_page(committed_uri, local_scheme, parsed_page);
  }
};

// One reply, completed at most once and released on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
  std::weak_ptr<detail::AppState> app;
  bool done = false;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::weak_ptr<detail::AppState> a)
      : reply(webkit_script_message_reply_ref(r)), context(GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(c)))),
        app(std::move(a)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread.
  void complete(const ipc::InvokeResponse& response) {
    if (done) return;
    done = true;
    if (response.ok) {
      const std::string text = response.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      GObjectPtr<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply, response.error.c_str());
    }
  }

  // The last copy of a responder may be dropped on any thread; the reply is
  // WebKit's and is touched on the main thread only. A call nobody answered
  // still settles the page's promise.
  ~PendingReply() {
    auto* raw_reply = reply;
    auto* raw_context = context.release();
    const bool answered = done;
    auto finish = [raw_reply, raw_context, answered]() {
      if (!answered) webkit_script_message_reply_return_error_message(raw_reply, dropped_call_text.data());
      webkit_script_message_reply_unref(raw_reply);
      g_object_unref(raw_context);
    };
    auto state = app.lock();
    if (state && state->on_main_thread()) {
      finish();
    } else if (!state || !run_on_main_thread(AppHandle(state), finish)) {
      // The loop has ended: nothing can be completed safely any more.
    }
  }
};

void reject_now(WebKitScriptMessageReply* reply, std::string_view text) {
  std::string owned(text);
  webkit_script_message_reply_return_error_message(reply, owned.c_str());
}

void handle_call(const std::shared_ptr<ChannelState>& channel, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto state = channel->app.lock();
  if (!state) {
    reject_now(reply, refused_call_text);
    return;
  }
  if (!jsc_value_is_string(value)) {
    reject_now(reply, refused_call_text);
    return;
  }
  GFreePtr<char> text(jsc_value_to_string(value));
  auto message = read_call_message(text ? std::string_view(text.get()) : std::string_view(), call_channel_key());
  if (!message) {
    reject_now(reply, message.error());
    return;
  }

  AppHandle app(state);
  acl::CallSubject subject{message->command, channel->label, channel->label, channel->page};
  const auto& authority = app.context().permissions;
  if (!authority) {
    reject_now(reply, acl::not_allowed_text(message->command));
    return;
  }
  if (auto allowed = acl::authorize_call(*authority, subject); !allowed) {
    reject_now(reply, allowed.error());
    return;
  }
  const auto& handler = app.command_handler();
  if (!handler) {
    reject_now(reply, ipc::not_found_text(message->command));
    return;
  }

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), channel->app);
  ipc::InvokeCall call;
  call.command = std::move(message->command);
  call.payload = std::move(message->args);
  call.window_label = channel->label;
  call.webview_label = channel->label;
  call.app = std::make_shared<const AppHandle>(app);
  call.window = std::make_shared<const Window>(app, channel->label);
  std::weak_ptr<detail::AppState> weak = channel->app;
  call.responder = ipc::InvokeResponder([pending, weak](ipc::InvokeResponse response) {
    auto s = weak.lock();
    if (!s) return;
    if (s->on_main_thread()) {
      pending->complete(response);
      return;
    }
    (void)run_on_main_thread(AppHandle(s), [pending, response = std::move(response)]() {
      pending->complete(response);
    });
  });
  handler(call);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
  const auto& channel = *static_cast<std::shared_ptr<ChannelState>*>(data);
  try {
    handle_call(channel, value, reply);
  } catch (...) {
    // A throwing handler must not cross into WebKit. If the call was handed
    // over, its responder settles it when dropped; otherwise the reply is
    // still ours to answer here.
  }
  return TRUE;
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) noexcept {
  auto& channel = **static_cast<std::shared_ptr<ChannelState>*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      channel.provisional = true;
      break;
    case WEBKIT_LOAD_COMMITTED:
      channel.set_committed(webkit_web_view_get_uri(webview));
      channel.provisional = false;
      break;
    case WEBKIT_LOAD_FINISHED:
      channel.provisional = false;
      break;
    default:
      break;
  }
}

// Same-document changes (history, fragments) move the address without a load.
void on_uri_changed(WebKitWebView* webview, GParamSpec*, gpointer data) noexcept {
  auto& channel = **static_cast<std::shared_ptr<ChannelState>*>(data);
  if (channel.provisional) return;
  channel.set_committed(webkit_web_view_get_uri(webview));
}

void free_channel_ref(gpointer data, GClosure*) noexcept { delete static_cast<std::shared_ptr<ChannelState>*>(data); }

void* channel_ref(const std::shared_ptr<ChannelState>& channel) { return new std::shared_ptr<ChannelState>(channel); }

}  // namespace

void attach_call_channel(const AppHandle& app, const std::string& label, WebKitWebView* webview,
                         WebKitUserContentManager* content, std::string_view local_scheme) {
  auto channel = std::make_shared<ChannelState>();
  channel->app = app.state();
  channel->label = label;
  channel->local_scheme = std::string(local_scheme);

  const std::string name(call_handler_name);
  // A content manager carries one channel: a second would answer every call twice.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr)) {
    return;
  }
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message), channel_ref(channel), &free_channel_ref,
                        GConnectFlags(0));
  g_signal_connect_data(webview, "load-changed", G_CALLBACK(on_load_changed), channel_ref(channel),
                        &free_channel_ref, GConnectFlags(0));
  g_signal_connect_data(webview, "notify::uri", G_CALLBACK(on_uri_changed), channel_ref(channel),
                        &free_channel_ref, GConnectFlags(0));

  const std::string source = invoke_script(call_channel_key());
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace zelk::shell::gtk

namespace zelk::shell {

void install_call_channel(const AppHandle& app) {
  gtk::add_webview_attacher(app, [](const AppHandle& owner, const std::string& label, WebKitWebView* webview,
                                    WebKitUserContentManager* content) {
    gtk::attach_call_channel(owner, label, webview, content, asset_scheme);
  });
}

}  // namespace zelk::shell
