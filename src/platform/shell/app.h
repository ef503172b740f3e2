// The application: builder, services, the program's handlers, the handle the
// program keeps, and the event loop. Plain C++ only: the toolkit lives in
// gtk/, behind the backend seam (backend.h).
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "platform/context/context.h"

namespace zelk::ipc {
struct InvokeCall;
}

namespace zelk::shell {

class App;
class AppHandle;
class Window;

namespace detail {
struct AppState;
}

// What a window reports to the window listener.
enum class WindowEventKind { close_requested, destroyed, focused, unfocused, moved, resized };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const noexcept { return kind_; }
  // Only meaningful for close_requested: the window stays open.
  void prevent_close() noexcept { close_prevented_ = true; }
  bool close_prevented() const noexcept { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

// The program's handlers. All of them are called on the main thread.
using CommandHandler = std::function<void(ipc::InvokeCall& call)>;
using MenuListener = std::function<void(const AppHandle& app, const std::string& item_id)>;
using WindowListener = std::function<void(const Window& window, WindowEvent& event)>;
using SetupHook = std::function<Status<>(const AppHandle& app)>;

// A service: a name, its set-up (run inside build_app in the order added) and
// what it does when the application ends through its event loop.
struct Plugin {
  std::string name;
  // Called on the main thread inside build_app. An error fails the build.
  std::function<Status<>(const AppHandle& app)> setup;
  // Called on the main thread after the event loop has ended, in the order added.
  std::function<void(const AppHandle& app)> on_exit;
  // Scripts the service places at document start of every page, in order.
  std::vector<std::string> page_scripts;
  // The service's own state, reachable through plugin_state.
  std::shared_ptr<void> state;
};

class AppBuilder {
 public:
  AppBuilder() = default;
  // Services keep the order in which they are added.
  AppBuilder add_plugin(Plugin plugin) &&;
  AppBuilder set_command_handler(CommandHandler handler) &&;
  AppBuilder add_menu_listener(MenuListener listener) &&;
  AppBuilder add_window_listener(WindowListener listener) &&;
  AppBuilder set_setup_hook(SetupHook hook) &&;

  const std::vector<Plugin>& plugins() const noexcept { return plugins_; }

 private:
  friend Expected<App> build_app(AppBuilder builder, context::AppContext context);
  std::vector<Plugin> plugins_;
  CommandHandler command_handler_;
  std::vector<MenuListener> menu_listeners_;
  std::vector<WindowListener> window_listeners_;
  SetupHook setup_hook_;
};

AppBuilder new_app_builder();

// A cheap shared reference to the running application, usable on any thread.
// Copies share one application; dropping one has no visible effect.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

  bool valid() const noexcept { return state_ != nullptr; }
  const context::AppContext& context() const;
  const std::string& identifier() const;
  const std::vector<Plugin>& plugins() const;
  // The program's handlers, for the backend that delivers their events.
  const CommandHandler& command_handler() const;
  const std::vector<MenuListener>& menu_listeners() const;
  const std::vector<WindowListener>& window_listeners() const;

  const std::shared_ptr<detail::AppState>& state() const noexcept { return state_; }

 private:
  std::shared_ptr<detail::AppState> state_;
};

// The state of the service of that name, or null when it is absent or keeps none.
std::shared_ptr<void> plugin_state(const AppHandle& app, std::string_view plugin_name);
template <class T>
std::shared_ptr<T> plugin_state(const AppHandle& app, std::string_view plugin_name) {
  return std::static_pointer_cast<T>(plugin_state(app, plugin_name));
}

// The built application, before its event loop runs.
class App {
 public:
  const AppHandle& handle() const noexcept { return handle_; }

 private:
  friend Expected<App> build_app(AppBuilder builder, context::AppContext context);
  explicit App(AppHandle handle) : handle_(std::move(handle)) {}
  AppHandle handle_;
};

// Must be called on the thread that will run the event loop. Runs each
// service's set-up in the order added; the first error stops the build.
Expected<App> build_app(AppBuilder builder, context::AppContext context);

// What the event loop reports to the run-event callback.
enum class RunEvent { ready, exit };
using RunEventCallback = std::function<void(const AppHandle& app, RunEvent event)>;

// Runs the event loop on this thread until exit_app; calls the setup hook once
// when the loop is first ready (a setup error ends the process with code 101
// and "Failed to setup app: " and the error on standard error), then the
// services' on_exit, and answers the exit code.
int run_event_loop(App& app, const RunEventCallback& on_event);

// run_event_loop, then the end of the process with its code.
[[noreturn]] void run_app(App app, const RunEventCallback& on_event);

// Asks the event loop to end with `code`; from any thread. The loop then stops
// taking messages, the services' on_exit run, and the process ends.
Status<> exit_app(const AppHandle& app, int code);

// Main thread: the services' on_exit run, then this executable starts again
// in this process with the same arguments. If it cannot be started again the
// process ends with exit code 1.
[[noreturn]] void restart_app(const AppHandle& app);

}  // namespace zelk::shell
