/*
 * Drives the floating call window through the shell: opening it for a page's request, finding it
 * by label, placing, resizing and closing it. Every placement runs through place_pip_window, which
 * gathers the main window's monitor (or the window's own) and either a requested logical size or
 * the measured outer size, then asks pip_placement for a position. open_pip_window destroys any
 * earlier floating window, numbers the new one from the shared window counter and places it both
 * when built and when the request's features are applied. resize_pip checks and clamps the size,
 * then posts the resize and placement as a main-thread task.
 */
#include "lib/pip_window.h"

#include <string>
#include <utility>
#include <vector>

#include "lib/site.h"
#include "lib/windows.h"
#include "platform/shell/monitor.h"

namespace zelk {

namespace {

constexpr std::string_view window_title = "ZELK";

std::optional<Monitor> monitor_of(const shell::Window& window) {
  auto monitor = shell::get_current_monitor(window);
  if (!monitor) return std::nullopt;  // an error counts as no monitor
  return *monitor;
}

}  // namespace

std::optional<shell::Window> find_pip_window(const shell::AppHandle& app) {
  std::vector<std::string> labels;
  // Only labels are collected so first_pip_label stays pure; when several match, the first in the
  // shell's listing wins.
  for (const auto& window : shell::list_webview_windows(app)) labels.push_back(window.label());
  auto label = first_pip_label(labels);
  if (!label) return std::nullopt;
  return shell::Window(app, *label);
}

void place_pip_window(const shell::AppHandle& app, const shell::Window& window, std::optional<LogicalSize> size) {
  std::optional<Monitor> main_monitor;
  if (auto main = shell::get_webview_window(app, "main")) main_monitor = monitor_of(*main);
  std::optional<Monitor> own_monitor;
  // The window's own monitor is asked for only when the main window's is missing, since
  // pip_placement would ignore it otherwise.
  if (!main_monitor) own_monitor = monitor_of(window);
  std::optional<PhysicalSize> outer;
  // The outer size is measured only without a logical size and with some monitor; lacking either,
  // pip_placement returns none anyway.
  if (!size && (main_monitor || own_monitor)) {
    auto measured = shell::get_outer_size(window);
    if (measured) outer = *measured;
  }
  auto position = pip_placement(main_monitor, own_monitor, size, outer);
  if (!position) return;
  (void)shell::send_window_message(window, shell::SetWindowPhysicalPosition{position->x, position->y});
}

shell::NewWindowResponse open_pip_window(const shell::AppHandle& app, shell::WindowFeatures features) {
  // The earlier floating window is destroyed outright, not asked to close, before the new label's
  // number is taken.
  if (auto previous = find_pip_window(app)) (void)shell::send_window_message(*previous, shell::DestroyWindow{});
  std::string label = window_label(WindowKind::Pip, take_window_number());
  auto builder = build_app_window(app, std::move(label), shell::FirstPage::external("about:blank"));
  builder = shell::builder_window_features(std::move(builder), std::move(features));
  builder = shell::builder_title(std::move(builder), std::string(window_title));
  builder = shell::builder_always_on_top(std::move(builder), true);
  builder = shell::builder_visible_on_all_workspaces(std::move(builder), true);
  builder = shell::builder_min_inner_size(std::move(builder), pip_min_width, pip_min_height);
  // The web view learns the requested size only once the window exists; the
  // corner is found again with it.
  builder.on_request_features_applied = [](const shell::Window& window) {
    place_pip_window(window.app_handle(), window);
  };
  auto built = shell::build_webview_window(std::move(builder));
  if (!built) return shell::NewWindowDeny{};
  // Placed now with the outer size the built window reports; the callback above places it again
  // once the features are applied.
  place_pip_window(app, *built);
  return shell::NewWindowCreate{*built};
}

void resize_pip_task(const shell::Window& window, const shell::AppHandle& app, double width, double height) {
  (void)shell::send_window_message(window, shell::SetWindowSize{width, height});
  // The requested logical size is passed on, so the corner is computed from it rather than from a
  // measured outer size.
  place_pip_window(app, window, LogicalSize{width, height});
}

Status<> resize_pip(const shell::AppHandle& app, double width, double height) {
  const auto window = find_pip_window(app);
  auto size = resize_pip_size(window.has_value(), width, height);
  if (!size) return fail(std::move(size.error()));
  // Success here means only that the task was handed over, not that the window has changed size
  // yet.
  auto sent = shell::send_window_message(
      *window, shell::MainThreadTask{[window = *window, app, size = *size] {
        resize_pip_task(window, app, size.width, size.height);
      }});
  if (!sent) return fail(std::string("runtime error: failed to send message to the webview"));
  return Ok{};
}

void close_pip(const shell::AppHandle& app) {
  if (auto window = find_pip_window(app)) (void)shell::send_window_message(*window, shell::CloseWindow{});
}

}  // namespace zelk
