/*
 * Pure arithmetic for the floating call window: recognising its request, finding its label,
 * converting sizes to physical pixels and choosing its bottom-right spot. pip_placement picks a
 * monitor and an extent and hands them to pip_corner, which uses pip_margin. resize_pip_size
 * validates and clamps a size asked for by the page. Nothing here touches a window.
 */
#include "lib/pip.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelk {

bool is_pip_request(const url::Url& url) {
  return url.scheme() == "about" && url.fragment() == std::optional<std::string>("zelk-pip");
}

std::optional<std::string> first_pip_label(const std::vector<std::string>& labels) {
  for (const auto& label : labels)
    if (label.starts_with("pip-")) return label;
  return std::nullopt;
}

uint32_t physical_extent(double logical, double scale_factor) {
  const double value = std::round(logical * scale_factor);  // halves away from zero
  // NaN fails every comparison, so it needs its own test; zero and negative products also give 0.
  if (std::isnan(value) || value <= 0) return 0;
  // 4294967295 is 2^32 - 1; anything at or above it saturates, so the cast below only sees
  // in-range values.
  if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

int32_t pip_margin(double scale_factor) {
  // At scale 1.5 the margin is trunc(24.0) = 24; at 1.1 it is trunc(17.6) = 17.
  const double value = std::trunc(16.0 * scale_factor);
  if (std::isnan(value)) return 0;
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

PhysicalPosition pip_corner(const Monitor& monitor, PhysicalSize extent) {
  // Unsigned arithmetic wraps; the conversion back to int32 is modulo 2^32.
  const auto margin = static_cast<uint32_t>(pip_margin(monitor.scale_factor));
  const int32_t ax = monitor.work_area_position.x, ay = monitor.work_area_position.y;
  const auto right = static_cast<uint32_t>(ax) + monitor.work_area_size.width;
  const auto bottom = static_cast<uint32_t>(ay) + monitor.work_area_size.height;
  // Work area at (0,0), 1920 x 1040, extent 400 x 300, margin 16: x = 1920 - 416 = 1504, y = 1040
  // - 316 = 724.
  const auto x = static_cast<int32_t>(right - (extent.width + margin));
  const auto y = static_cast<int32_t>(bottom - (extent.height + margin));
  // An extent wider than the work area wraps, e.g. 1920 - 2000 converts to -80, and max pulls it
  // back to the origin 0.
  return {std::max(x, ax), std::max(y, ay)};
}

std::optional<PhysicalPosition> pip_placement(const std::optional<Monitor>& main_monitor,
                                              const std::optional<Monitor>& own_monitor,
                                              const std::optional<LogicalSize>& logical_size,
                                              const std::optional<PhysicalSize>& outer_size) {
  // The floating window's own monitor is used only when the main window's is absent.
  const std::optional<Monitor>& monitor = main_monitor ? main_monitor : own_monitor;
  if (!monitor) return std::nullopt;
  PhysicalSize extent;
  if (logical_size) {
    extent = {physical_extent(logical_size->width, monitor->scale_factor),
              physical_extent(logical_size->height, monitor->scale_factor)};
  } else if (outer_size) {
    extent = *outer_size;
  } else {
    return std::nullopt;
  }
  return pip_corner(*monitor, extent);
}

Expected<LogicalSize> resize_pip_size(bool window_found, double width, double height) {
  if (!window_found) return fail(std::string("no floating window"));
  if (!std::isfinite(width) || !std::isfinite(height)) return fail(std::string("bad size"));
  // Each side is clamped separately: 100 x 5000 becomes 320 x 1200.
  return LogicalSize{std::min(pip_max_width, std::max(pip_min_width, width)),
                     std::min(pip_max_height, std::max(pip_min_height, height))};
}

}  // namespace zelk
