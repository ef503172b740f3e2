// Downloads of every window: where each one goes, and the notification that
// announces a successful one.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/shell/webview.h"

namespace zelk {

// The destinations of downloads under way, by the text of their URL.
class PendingDownloads {
 public:
  // Answers false, leaving the map alone, once the lock has been abandoned.
  bool remember(const std::string& url, const std::string& destination);
  // The destination stored for `url`, removed from the map; none when there
  // was none or the lock has been abandoned.
  std::optional<std::string> take(const std::string& url);
  std::size_t size();

  // For tests: what an earlier holder failing inside the lock leaves behind.
  void abandon_for_test();

 private:
  std::mutex mutex_;
  // Set when a holder failed while it held the lock. std::mutex has no such
  // state of its own; from then on the map is left as it was.
  bool abandoned_ = false;
  std::map<std::string, std::string> destinations_;
};

// The one map of the process, made on first use.
PendingDownloads& pending_downloads();

// Announces a finished download: id, title and body (texts as they stand).
using DownloadNotifier = std::function<void(std::string id, std::string_view title, std::string_view body)>;

// The rules of download_handler over a given map and notifier.
// Downloads are keyed by the text of their URL as the web view reports it.
bool handle_download_event(PendingDownloads& pending, shell::DownloadEvent& event, const DownloadNotifier& notify);

// Installed on every window; true lets the download go on. The web view is not used.
bool download_handler(const shell::WebView& webview, shell::DownloadEvent& event);

// Bytes of a path as UTF-8 text: each byte sequence that is no UTF-8 becomes U+FFFD.
std::string path_to_text(std::string_view path);

}  // namespace zelk
