// The GTK half of the page-call channel. Pages call through a function the
// program's web-process module gives their main frame; each call arrives as a
// message on the web view that shows the page, so the view, not the page,
// says which window a call comes from. A call is answered exactly once: by the
// channel's own refusal, by the checker's, or through the responder the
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

// The answer message for one call.
WebKitUserMessage* answer_message(bool ok, std::string_view text) {
  std::string owned(text);
  if (!g_utf8_validate(owned.data(), static_cast<gssize>(owned.size()), nullptr)) {
    GFreePtr<char> valid(g_utf8_make_valid(owned.data(), static_cast<gssize>(owned.size())));
    owned = valid.get();
  }
  const std::string name(call_message_name);
  return webkit_user_message_new(name.c_str(), g_variant_new(answer_message_type, ok ? TRUE : FALSE, owned.c_str()));
}

void reject_now(WebKitUserMessage* message, std::string_view text) {
  webkit_user_message_send_reply(message, answer_message(false, text));
}

// One reply, completed at most once and released on the main thread.
struct PendingReply {
  WebKitUserMessage* message;
  std::weak_ptr<detail::AppState> app;
  bool done = false;

  PendingReply(WebKitUserMessage* m, std::weak_ptr<detail::AppState> a)
      : message(WEBKIT_USER_MESSAGE(g_object_ref(m))), app(std::move(a)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread.
  void complete(const ipc::InvokeResponse& response) {
    if (done) return;
    done = true;
    if (response.ok) {
      reply(true, response.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
      reply(false, response.error);
    }
  }

  void reply(bool ok, std::string_view text) { webkit_user_message_send_reply(message, answer_message(ok, text)); }

  // The last copy of a responder may be dropped on any thread; the message is
  // WebKit's and is touched on the main thread only. A call nobody answered
  // still settles the page's promise.
  ~PendingReply() {
    auto* raw_message = message;
    const bool answered = done;
    auto finish = [raw_message, answered]() {
      if (!answered) reject_now(raw_message, dropped_call_text);
      g_object_unref(raw_message);
    };
    auto state = app.lock();
    if (state && state->on_main_thread()) {
      finish();
    } else if (!state || !run_on_main_thread(AppHandle(state), finish)) {
      // The loop has ended: nothing can be completed safely any more.
    }
  }
};

void handle_call(const std::shared_ptr<ChannelState>& channel, WebKitUserMessage* posted) {
  auto state = channel->app.lock();
  GVariant* parameters = webkit_user_message_get_parameters(posted);
  if (!state || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(call_message_type))) {
    reject_now(posted, refused_call_text);
    return;
  }
  const char* command = nullptr;
  const char* args = nullptr;
  g_variant_get(parameters, "(&s&s)", &command, &args);
  auto message = read_call_message(command, args);
  if (!message) {
    reject_now(posted, message.error());
    return;
  }

  AppHandle app(state);
  acl::CallSubject subject{message->command, channel->label, channel->label, channel->page};
  const auto& authority = app.context().permissions;
  if (!authority) {
    reject_now(posted, acl::not_allowed_text(message->command));
    return;
  }
  if (auto allowed = acl::authorize_call(*authority, subject); !allowed) {
    reject_now(posted, allowed.error());
    return;
  }
  const auto& handler = app.command_handler();
  if (!handler) {
    reject_now(posted, ipc::not_found_text(message->command));
    return;
  }

  auto pending = std::make_shared<PendingReply>(posted, channel->app);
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

gboolean on_message(WebKitWebView*, WebKitUserMessage* posted, gpointer data) noexcept {
  const char* name = webkit_user_message_get_name(posted);
  if (!name || call_message_name != name) return FALSE;
  const auto& channel = *static_cast<std::shared_ptr<ChannelState>*>(data);
  try {
    handle_call(channel, posted);
  } catch (...) {
    // A throwing handler must not cross into WebKit. If the call was handed
    // over, its responder settles it when dropped; otherwise the call is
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
                         std::string_view local_scheme) {
  auto channel = std::make_shared<ChannelState>();
  channel->app = app.state();
  channel->label = label;
  channel->local_scheme = std::string(local_scheme);

  g_signal_connect_data(webview, "user-message-received", G_CALLBACK(on_message), channel_ref(channel),
                        &free_channel_ref, GConnectFlags(0));
  g_signal_connect_data(webview, "load-changed", G_CALLBACK(on_load_changed), channel_ref(channel),
                        &free_channel_ref, GConnectFlags(0));
  g_signal_connect_data(webview, "notify::uri", G_CALLBACK(on_uri_changed), channel_ref(channel),
                        &free_channel_ref, GConnectFlags(0));
}

std::string call_function_folder() {
  GFreePtr<char> program(g_file_read_link("/proc/self/exe", nullptr));
  if (!program) return {};
  GFreePtr<char> bin(g_path_get_dirname(program.get()));
  GFreePtr<char> folder(g_build_filename(bin.get(), ZELK_WEB_PROCESS_DIR_FROM_BIN, nullptr));
  GFreePtr<char> canonical(g_canonicalize_filename(folder.get(), nullptr));
  return canonical.get();
}

void load_call_function(WebKitWebContext* context, const std::string& folder) {
  if (folder.empty() || !g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
    g_warning("pages cannot call the program: no web-process module folder at %s", folder.c_str());
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

}  // namespace zelk::shell::gtk

namespace zelk::shell {

void install_call_channel(const AppHandle& app) {
  gtk::add_webview_attacher(app, [](const AppHandle& owner, const std::string& label, WebKitWebView* webview,
                                    WebKitUserContentManager*) {
    gtk::attach_call_channel(owner, label, webview, asset_scheme);
  });
}

}  // namespace zelk::shell
