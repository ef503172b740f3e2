#include "lib/downloads.h"

#include <utility>

#include "lib/notifications.h"
#include "lib/ui_texts.h"

namespace zelk {

bool PendingDownloads::remember(const std::string& url, const std::string& destination) {
  std::lock_guard lock(mutex_);
  if (abandoned_) return false;
  try {
    destinations_.insert_or_assign(url, destination);
  } catch (...) {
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

std::string path_to_text(std::string_view path) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    const auto lead = static_cast<unsigned char>(path[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      text += replacement;
      ++i;
      continue;
    }
    // The longest valid start of a sequence is replaced by one U+FFFD.
    std::size_t valid = 1;
    while (valid < length && i + valid < path.size()) {
      const auto c = static_cast<unsigned char>(path[i + valid]);
      const unsigned char lo = valid == 1 ? low : 0x80, hi = valid == 1 ? high : 0xBF;
      if (c < lo || c > hi) break;
      ++valid;
    }
    if (valid == length) {
      text.append(path.substr(i, length));
    } else {
      text += replacement;
    }
    i += valid;
  }
  return text;
}

}  // namespace zelk
