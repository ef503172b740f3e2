#include "platform/shell/zoom.h"

#include <cmath>
#include <iterator>

namespace zelk::shell {

namespace {
// Levels this close count as equal, so 1.1 * 1.0 rounding stays on the list.
constexpr double epsilon = 1e-3;
}  // namespace

double next_zoom_level(double current, ZoomStep step) noexcept {
  if (step == ZoomStep::reset || !std::isfinite(current)) return 1.0;
  if (step == ZoomStep::in) {
    for (double level : zoom_levels) {
      if (level > current + epsilon) return level;
    }
    return zoom_levels[std::size(zoom_levels) - 1];
  }
  for (auto it = std::rbegin(zoom_levels); it != std::rend(zoom_levels); ++it) {
    if (*it < current - epsilon) return *it;
  }
  return zoom_levels[0];
}

}  // namespace zelk::shell
