/*
 * Records, in one process-wide map under a mutex, where each requested download is to be saved,
 * keyed by the URL text, and on a successful finish turns that destination into a notification.
 * Requested events store the destination; finished events take it out whether or not they
 * succeeded, so only downloads under way stay in the map. Once an insert has thrown, the abandoned
 * flag turns every later remember and take into a no-op.
 */
#include "lib/downloads.h"

#include "common/utf8.h"

#include <utility>

#include "lib/notifications.h"
#include "lib/ui_texts.h"

namespace zelk {

bool PendingDownloads::remember(const std::string& url, const std::string& destination) {
  std::lock_guard lock(mutex_);
  if (abandoned_) return false;
  try {
    // insert_or_assign overwrites, so two downloads of the same URL share one entry and the first
    // to finish takes it.
    destinations_.insert_or_assign(url, destination);
  } catch (...) {
    // An insert that throws, for example on allocation, leaves the map in doubt, so it is never
    // written or read again.
    abandoned_ = true;
    return false;
  }
  return true;
}

std::optional<std::string> PendingDownloads::take(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (abandoned_) return std::nullopt;
  auto found = destinations_.find(url);
  if (found == destinations_.end()) return std::nullopt;
  std::optional<std::string> destination(std::move(found->second));
  destinations_.erase(found);
  return destination;
}

std::size_t PendingDownloads::size() {
  std::lock_guard lock(mutex_);
  return destinations_.size();
}

void PendingDownloads::abandon_for_test() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
}

PendingDownloads& pending_downloads() {
  // A function-local static, built once on first call; C++ makes that start-up thread-safe.
  static PendingDownloads pending;
  return pending;
}

bool handle_download_event(PendingDownloads& pending, shell::DownloadEvent& event, const DownloadNotifier& notify) {
  if (auto* requested = std::get_if<shell::DownloadRequested>(&event)) {
    // The destination stays as the web view proposed it.
    pending.remember(requested->url, requested->destination);
    return true;
  }
  auto& finished = std::get<shell::DownloadFinished>(event);
  // Removed whether or not it succeeded; the final path is not used.
  auto destination = pending.take(finished.url);
  // A failed download, or one whose URL was already taken or never remembered, gives no
  // notification.
  if (finished.success && destination) {
    const UiTexts& texts = ui_texts_cell();
    notify("download:" + path_to_text(*destination), texts.download_complete_title, texts.download_complete_body);
  }
  return true;
}

bool download_handler(const shell::WebView& /*webview*/, shell::DownloadEvent& event) {
  return handle_download_event(pending_downloads(), event,
                               [](std::string id, std::string_view title, std::string_view body) {
                                 show_notification(id, title, body, "");
                               });
}

std::string path_to_text(std::string_view path) { return to_valid_utf8(path); }

}  // namespace zelk
