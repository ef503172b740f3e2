// The floating call window: how a request for it is recognised, where it is
// placed and which sizes the page may give it. The arithmetic here is pure;
// open_pip_window and the page commands (pip_window.h) carry it out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "platform/shell/monitor.h"
#include "platform/url/url.h"

namespace zelk {

// An "about" URL whose fragment is exactly "zelk-pip"; nothing else is read.
bool is_pip_request(const url::Url& url);

// The first label of a floating call window ("pip-" and anything after it).
std::optional<std::string> first_pip_label(const std::vector<std::string>& labels);

using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;

struct LogicalSize {
  double width = 0, height = 0;
};

// A logical length in physical pixels: rounded half away from zero, then
// saturated into 0..2^32-1; NaN gives 0.
uint32_t physical_extent(double logical, double scale_factor);

// 16 logical pixels, truncated toward zero and saturated into int32; NaN gives 0.
int32_t pip_margin(double scale_factor);

// Bottom-right corner a margin inside the monitor's work area, but never left of or above
// its origin. Sums wrap in 32 bits, as the window system's coordinates do.
PhysicalPosition pip_corner(const Monitor& monitor, PhysicalSize extent);

// Where place_pip_window moves the window, or none when it leaves it alone.
// The main window's monitor wins over the floating window's own; a logical
// size (converted without frame) wins over the outer size.
std::optional<PhysicalPosition> pip_placement(const std::optional<Monitor>& main_monitor,
                                              const std::optional<Monitor>& own_monitor,
                                              const std::optional<LogicalSize>& logical_size,
                                              const std::optional<PhysicalSize>& outer_size);

inline constexpr double pip_min_width = 320, pip_max_width = 1600;
inline constexpr double pip_min_height = 220, pip_max_height = 1200;

// The size resize_pip gives the window, or its error text: "no floating
// window" (checked first) or "bad size" for a width or height that is not finite.
Expected<LogicalSize> resize_pip_size(bool window_found, double width, double height);

}  // namespace zelk
