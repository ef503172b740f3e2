// Where the product site begins and ends, and how the program's windows are
// named and numbered.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace zelk {

// The product site's origin, parsed from the build constant on every call.
// A constant that does not parse ends the process ("origin").
url::Url site_origin();

// The site origin joined with "/workspace"; a failed join ends the process
// ("start url").
url::Url start_url();

// The URL has the site's origin (a blob: URL counts with the origin it wraps),
// or its host is the site's host behind a "www." label, whatever scheme and port.
bool is_app_url(const url::Url& url);

enum class WindowKind {
  Main,   // "main"
  Pip,    // "pip-" and a number: the floating call window
  Popup,  // "popup-" and a number
};

// The kind told by a label alone, case-sensitively; none for any other label.
std::optional<WindowKind> window_kind(std::string_view label);

// "main", or the kind's prefix followed by the number in decimal.
std::string window_label(WindowKind kind, uint32_t number = 0);

// One sequence for both numbered kinds, from 0; wraps after 2^32 - 1.
extern std::atomic<uint32_t> window_counter;

// Takes the next window number. A number taken for a window that then fails
// to build stays used.
uint32_t take_window_number();

}  // namespace zelk
