// Camera and microphone requests (getUserMedia). The window's handler decides
// whether the user is asked at all; the user's answer then holds for the
// asking origin until the program ends: Deny for every later request of that
// origin, Allow for the devices it named.
#include "platform/shell/gtk/media_requests.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/dialog_texts.h"
#include "platform/shell/gtk/registry.h"
#include "platform/url/url.h"

namespace zelk::shell::gtk {

namespace {

constexpr std::string_view state_slot = "media-requests";

struct Answer {
  bool allowed = false;
  bool camera = false;
  bool microphone = false;
};

// A dialog on screen for one origin, and the requests that wait for it.
struct Asking {
  GtkWidget* dialog = nullptr;
  std::vector<GObjectPtr<WebKitPermissionRequest>> waiting;
};

struct MediaState {
  std::map<std::string, Answer, std::less<>> answers;
  std::map<std::string, Asking, std::less<>> asking;
};

MediaState& media_state(const AppHandle& app) {
  auto& slots = app.state()->backend_slots;
  auto it = slots.find(state_slot);
  if (it == slots.end()) it = slots.emplace(std::string(state_slot), std::make_shared<MediaState>()).first;
  return *static_cast<MediaState*>(it->second.get());
}

MediaRequest describe(WebKitWebView* view, WebKitPermissionRequest* request) {
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  MediaRequest described;
  described.camera = webkit_user_media_permission_is_for_video_device(media) != FALSE;
  described.microphone = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
  // The page the window shows speaks for the request: a frame inside it can
  // only ask when that page lets it.
  const char* uri = webkit_web_view_get_uri(view);
  if (auto page = url::Url::parse(uri ? uri : "")) described.origin = page->origin().serialize();
  return described;
}

std::string_view dialog_title(const DialogTexts& texts, const MediaRequest& request) {
  if (request.camera && request.microphone) return texts.camera_and_microphone_title;
  return request.camera ? texts.camera_title : texts.microphone_title;
}

std::string_view dialog_question(const DialogTexts& texts, const MediaRequest& request) {
  if (request.camera && request.microphone) return texts.camera_and_microphone_question;
  return request.camera ? texts.camera_question : texts.microphone_question;
}

// "https://zelk.app" -> "zelk.app": the site as people write it.
std::string site_text(std::string_view origin) {
  const auto scheme_end = origin.find("://");
  return std::string(scheme_end == std::string_view::npos ? origin : origin.substr(scheme_end + 3));
}

struct DialogData {
  std::weak_ptr<detail::AppState> app;
  std::string origin;
  bool camera = false;
  bool microphone = false;
};

void settle(const AppHandle& app, GtkWindow* parent, const MediaRequest& asked, WebKitPermissionRequest* request);

void on_dialog_response(GtkDialog* dialog, gint response, gpointer user) noexcept {
  try {
    // The dialog's end frees `user`: everything needed is copied first.
    const DialogData data = *static_cast<DialogData*>(user);
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    auto state = data.app.lock();
    std::vector<GObjectPtr<WebKitPermissionRequest>> waiting;
    if (state) {
      AppHandle app(state);
      auto& media = media_state(app);
      if (auto it = media.asking.find(data.origin); it != media.asking.end() && it->second.dialog == GTK_WIDGET(dialog)) {
        waiting = std::move(it->second.waiting);
        media.asking.erase(it);
      }
      // Closing the dialog without choosing answers only the requests at hand.
      if (response == GTK_RESPONSE_ACCEPT) {
        Answer& answer = media.answers[data.origin];
        answer.allowed = true;
        answer.camera |= data.camera;
        answer.microphone |= data.microphone;
      } else if (response == GTK_RESPONSE_REJECT) {
        media.answers[data.origin] = Answer{};
      }
    }
    if (parent) g_object_ref(parent);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    for (auto& request : waiting) {
      if (response != GTK_RESPONSE_ACCEPT && response != GTK_RESPONSE_REJECT) {
        webkit_permission_request_deny(request.get());
        continue;
      }
      // Each waiting request meets the answer; one that names a device the
      // answer did not cover asks again.
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request.get());
      MediaRequest asked{data.origin, webkit_user_media_permission_is_for_video_device(media) != FALSE,
                         webkit_user_media_permission_is_for_audio_device(media) != FALSE};
      settle(AppHandle(state), parent, asked, request.get());
    }
    if (parent) g_object_unref(parent);
  } catch (...) {
  }
}

// A dialog gone without an answer (its window closed under it): the requests
// it held are denied, and nothing is remembered.
void on_dialog_destroy(GtkWidget* dialog, gpointer user) noexcept {
  try {
    auto& data = *static_cast<DialogData*>(user);
    auto state = data.app.lock();
    if (!state) return;
    auto& media = media_state(AppHandle(state));
    auto it = media.asking.find(data.origin);
    if (it == media.asking.end() || it->second.dialog != dialog) return;
    auto waiting = std::move(it->second.waiting);
    media.asking.erase(it);
    for (auto& request : waiting) webkit_permission_request_deny(request.get());
  } catch (...) {
  }
}

void free_dialog_data(gpointer data, GClosure*) noexcept { delete static_cast<DialogData*>(data); }

void ask_user(const AppHandle& app, GtkWindow* parent, const MediaRequest& asked, WebKitPermissionRequest* request) {
  const DialogTexts& texts = dialog_texts();
  const std::string question = with_site(dialog_question(texts, asked), site_text(asked.origin));
  // The question goes in as plain text, never as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(dialog_title(texts, asked)).c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(texts.deny_label).c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(texts.allow_label).c_str(), GTK_RESPONSE_ACCEPT);
  // Enter alone never hands out the camera.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);

  auto& asking = media_state(app).asking[asked.origin];
  asking.dialog = dialog;
  asking.waiting.emplace_back(GObjectPtr<WebKitPermissionRequest>(
      WEBKIT_PERMISSION_REQUEST(g_object_ref(request))));
  auto* data = new DialogData{app.state(), asked.origin, asked.camera, asked.microphone};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), data);
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_dialog_destroy), data, &free_dialog_data, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

void settle(const AppHandle& app, GtkWindow* parent, const MediaRequest& asked, WebKitPermissionRequest* request) {
  auto& media = media_state(app);
  if (auto known = media.answers.find(asked.origin); known != media.answers.end()) {
    const Answer& answer = known->second;
    if (!answer.allowed) return webkit_permission_request_deny(request);
    if ((!asked.camera || answer.camera) && (!asked.microphone || answer.microphone))
      return webkit_permission_request_allow(request);
  }
  if (auto open = media.asking.find(asked.origin); open != media.asking.end()) {
    open->second.waiting.emplace_back(GObjectPtr<WebKitPermissionRequest>(
        WEBKIT_PERMISSION_REQUEST(g_object_ref(request))));
    return;
  }
  ask_user(app, parent, asked, request);
}

}  // namespace

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer user) noexcept {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  try {
    auto* record = static_cast<WindowRecord*>(user);
    auto state = record->app.lock();
    const MediaRequest asked = describe(view, request);
    // Screen sharing is no camera or microphone; it stays refused.
    const bool askable = state && record->on_media_request && (asked.camera || asked.microphone) &&
                         !webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    if (!askable ||
        record->on_media_request(WebView(AppHandle(state), record->label), asked) != MediaRequestAnswer::ask_user) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    settle(AppHandle(state), record->window, asked, request);
  } catch (...) {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace zelk::shell::gtk
