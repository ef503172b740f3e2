/*
 * Derives the product site's origin and start address from a build constant, and names and numbers
 * the program's windows. A URL that fails to parse or join ends the process with a message on
 * standard error. Window labels join a kind prefix with a number from the shared window_counter,
 * and window_kind reads that prefix back.
 */
#include "lib/site.h"

#include <cstdio>
#include <cstdlib>

#include "lib/build_constants.h"

namespace zelk {
namespace {

// Only wrong build constants get here; there is nothing to recover.
[[noreturn]] void fatal(const char* what, url::ParseError error) {
  // The precision in %.*s bounds the print by the error text's length, so the text need not be
  // NUL-terminated.
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(url::error_text(error).size()),
               url::error_text(error).data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

std::atomic<uint32_t> window_counter{0};

url::Url site_origin() {
  auto parsed = url::Url::parse(build_constants::site_origin);
  if (!parsed) fatal("origin", parsed.error());
  return std::move(*parsed);
}

url::Url start_url() {
  auto joined = site_origin().join("/workspace");
  if (!joined) fatal("start url", joined.error());
  return std::move(*joined);
}

bool is_app_url(const url::Url& candidate) {
  const url::Url site = site_origin();
  if (candidate.origin() == site.origin()) return true;
  const std::optional<std::string> host = candidate.host();
  const std::optional<std::string> site_host = site.host();
  return host && site_host && *host == "www." + *site_host;
}

std::optional<WindowKind> window_kind(std::string_view label) {
  if (label == "main") return WindowKind::Main;
  if (label.starts_with("pip-")) return WindowKind::Pip;
  if (label.starts_with("popup-")) return WindowKind::Popup;
  return std::nullopt;
}

std::string window_label(WindowKind kind, uint32_t number) {
  switch (kind) {
    case WindowKind::Main:
      return "main";
    case WindowKind::Pip:
      return "pip-" + std::to_string(number);
    case WindowKind::Popup:
      return "popup-" + std::to_string(number);
  }
  // Reached only for a value outside the listed kinds, which gets an empty label.
  return {};
}

uint32_t take_window_number() {
  // Unsigned arithmetic wraps, so the largest value is followed by 0.
  return window_counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace zelk
