// Monitors and outer sizes on GDK. GDK speaks logical pixels times an integer
// scale; the program speaks physical pixels, so every value is multiplied out.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>

#include "platform/shell/gtk/registry.h"
#include "platform/shell/monitor.h"

namespace zelk::shell {

namespace {

// Negative logical lengths become zero before widening, so at scale 2 a width of 960 gives 1920
// and a width of -5 gives 0.
uint32_t physical(int logical, int scale) {
  return static_cast<uint32_t>(std::max(0, logical)) * static_cast<uint32_t>(scale);
}

Monitor describe(GdkMonitor* monitor) {
  // A scale below 1 from GDK is raised to 1, so no size collapses to zero.
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  Monitor m;
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  // Positions stay signed and are not clamped, since monitors left of or above the origin sit at
  // negative coordinates: x = -1280 at scale 2 becomes -2560.
  m.position = {geometry.x * scale, geometry.y * scale};
  m.size = {physical(geometry.width, scale), physical(geometry.height, scale)};
  m.work_area_position = {work.x * scale, work.y * scale};
  m.work_area_size = {physical(work.width, scale), physical(work.height, scale)};
  m.scale_factor = scale;
  return m;
}

// Runs on the main thread through query_main_thread; an unknown label or no monitor gives nullopt
// rather than an error.
std::optional<Monitor> current_monitor(const AppHandle& app, const std::string& label) {
  gtk::WindowRecord* record = gtk::find_record(app, label);
  if (!record) return std::nullopt;
  GtkWidget* widget = GTK_WIDGET(record->window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* window = gtk_widget_get_window(widget)) {
    monitor = gdk_display_get_monitor_at_window(display, window);
  } else {
    // Not on screen yet: where GTK will put it.
    int x = 0, y = 0;
    // The position is in logical pixels, which is what gdk_display_get_monitor_at_point expects.
    gtk_window_get_position(record->window, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::nullopt;
  return describe(monitor);
}

// Unlike current_monitor, an unknown label here is an error.
Expected<PhysicalSize> outer_size(const AppHandle& app, const std::string& label) {
  gtk::WindowRecord* record = gtk::find_record(app, label);
  if (!record) return fail("no window labelled " + label);
  GtkWidget* widget = GTK_WIDGET(record->window);
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  if (GdkWindow* window = gtk_widget_get_window(widget)) {
    GdkRectangle frame{};
    // The frame extents include the decorations; a zero width or height means nothing was
    // measured, so the client size below is used instead.
    gdk_window_get_frame_extents(window, &frame);
    if (frame.width > 0 && frame.height > 0) {
      return PhysicalSize{physical(frame.width, scale), physical(frame.height, scale)};
    }
  }
  // Before the window is on screen there is no frame to measure.
  int width = 0, height = 0;
  // This is the size without decorations, so before mapping the result can be smaller than the
  // frame measured later.
  gtk_window_get_size(record->window, &width, &height);
  return PhysicalSize{physical(width, scale), physical(height, scale)};
}

}  // namespace

// The handle and label are copied into the lambda, so the main-thread job does not depend on
// `window` staying alive.
Expected<std::optional<Monitor>> get_current_monitor(const Window& window) {
  return query_main_thread(window.app_handle(),
                           [app = window.app_handle(), label = window.label()] { return current_monitor(app, label); });
}

Expected<PhysicalSize> get_outer_size(const Window& window) {
  auto answer = query_main_thread(
      window.app_handle(), [app = window.app_handle(), label = window.label()] { return outer_size(app, label); });
  // A failure to run the query on the main thread is passed on as this call's error.
  if (!answer) return fail(std::move(answer.error()));
  return std::move(*answer);
}

}  // namespace zelk::shell
