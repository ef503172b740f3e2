// Page zoom steps for the zoom shortcuts, which WebKitGTK leaves to the
// embedder: Ctrl with plus, minus or 0, and Ctrl with the mouse wheel.
#pragma once

namespace zelk::shell {

enum class ZoomStep { in, out, reset };

inline constexpr double zoom_levels[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The next level from `current`: the nearest level above (in) or below (out),
// staying at the ends; reset gives 1.0. A level that is off the list (set by
// the page or a smooth wheel) moves to its neighbour on the list.
double next_zoom_level(double current, ZoomStep step) noexcept;

}  // namespace zelk::shell
