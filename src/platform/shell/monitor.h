// Monitors and window extents in physical pixels, as the floating call window
// is placed by them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/expected.h"
#include "platform/shell/window.h"

namespace zelk::shell {

struct PhysicalPosition {
  int32_t x = 0, y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  uint32_t width = 0, height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  // The part not taken by panels and docks.
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;  // DPI / 96: positive and finite
};

// The monitor that shows the window (most of it), or none when the window is
// gone or not yet on screen. From any thread; answered on the main thread.
Expected<std::optional<Monitor>> get_current_monitor(const Window& window);

// The window's size with its frame. An error when the window is gone.
Expected<PhysicalSize> get_outer_size(const Window& window);

}  // namespace zelk::shell
