/*
 * Builds an application from an AppBuilder and runs its event loop. The builder's setters collect
 * services and handlers. build_app moves them into one shared AppState together with a new event
 * loop, then runs each service's set-up. AppHandle reads everything back from that state.
 * run_event_loop reports ready, runs the setup hook, blocks in the loop, then runs the exit steps.
 * exit_app ends the loop through the state's message queue.
 */
#include "platform/shell/app.h"

#include <exception>
#include <utility>

#include "platform/shell/app_state.h"
#include "platform/shell/process.h"

namespace zelk::shell {

// The setters take *this as an rvalue and return it moved, so calls chain on a temporary:
// new_app_builder().add_plugin(p).set_setup_hook(h). The set_ ones replace an earlier value; the
// add_ ones append.
AppBuilder AppBuilder::add_plugin(Plugin plugin) && {
  plugins_.push_back(std::move(plugin));
  return std::move(*this);
}

AppBuilder AppBuilder::set_command_handler(CommandHandler handler) && {
  command_handler_ = std::move(handler);
  return std::move(*this);
}

AppBuilder AppBuilder::add_menu_listener(MenuListener listener) && {
  menu_listeners_.push_back(std::move(listener));
  return std::move(*this);
}

AppBuilder AppBuilder::add_window_listener(WindowListener listener) && {
  window_listeners_.push_back(std::move(listener));
  return std::move(*this);
}

AppBuilder AppBuilder::set_setup_hook(SetupHook hook) && {
  setup_hook_ = std::move(hook);
  return std::move(*this);
}

AppBuilder new_app_builder() { return AppBuilder{}; }

// These accessors read through state_ without checking it, so they need a valid() handle;
// plugin_state checks valid() first.
const context::AppContext& AppHandle::context() const { return state_->context; }
const std::string& AppHandle::identifier() const { return state_->context.config.identifier; }
const std::vector<Plugin>& AppHandle::plugins() const { return state_->plugins; }
const CommandHandler& AppHandle::command_handler() const { return state_->command_handler; }
const std::vector<MenuListener>& AppHandle::menu_listeners() const { return state_->menu_listeners; }
const std::vector<WindowListener>& AppHandle::window_listeners() const { return state_->window_listeners; }

// The first service with that name, in the order added, wins; a later one with the same name is
// never reached.
std::shared_ptr<void> plugin_state(const AppHandle& app, std::string_view plugin_name) {
  if (!app.valid()) return nullptr;
  for (const auto& plugin : app.plugins()) {
    if (plugin.name == plugin_name) return plugin.state;
  }
  return nullptr;
}

Expected<App> build_app(AppBuilder builder, context::AppContext context) {
  auto state = std::make_shared<detail::AppState>();
  state->context = std::move(context);
  state->plugins = std::move(builder.plugins_);
  state->command_handler = std::move(builder.command_handler_);
  state->menu_listeners = std::move(builder.menu_listeners_);
  state->window_listeners = std::move(builder.window_listeners_);
  state->setup_hook = std::move(builder.setup_hook_);
  // on_main_thread compares against this id, which is why build_app must run on the loop's thread.
  state->main_thread = std::this_thread::get_id();
  state->loop = backend::make_event_loop();
  if (!state->loop) return fail(std::string("the event loop cannot be created"));

  AppHandle handle(state);
  for (const auto& plugin : state->plugins) {
    if (!plugin.setup) continue;
    // Each set-up gets a handle to the full state, the loop included; the first error returns at
    // once and the later set-ups do not run.
    auto done = plugin.setup(handle);
    if (!done) return fail("failed to set up service " + plugin.name + ": " + done.error());
  }
  return App(std::move(handle));
}

namespace detail {

void run_exit_steps(const AppHandle& app) {
  backend::end_downloads(app);
  for (const auto& plugin : app.plugins()) {
    if (plugin.on_exit) plugin.on_exit(app);
  }
}

}  // namespace detail

int run_event_loop(App& app, const RunEventCallback& on_event) {
  const auto& state = app.handle().state();
  // This points at the caller's callback, which lives only during this call, so it is cleared
  // before returning.
  state->run_event = &on_event;
  // A session's logout, a terminal's Ctrl+C or its closing ends the program
  // as the tray's Quit does, so its state is saved.
  std::weak_ptr<detail::AppState> weak = state;
  // The handler holds only a weak pointer because the state owns the loop that keeps the handler;
  // a strong one would form a reference cycle.
  state->loop->on_end_signal([weak]() {
    if (auto s = weak.lock()) (void)exit_app(AppHandle(s), 0);
  });
  // Ready is reported before the setup hook. A hook that fails or throws ends the process with 101
  // at once, without the exit steps.
  state->loop->run_first([state]() {
    AppHandle handle(state);
    if (*state->run_event) (*state->run_event)(handle, RunEvent::ready);
    if (!state->setup_hook) return;
    std::string error;
    try {
      auto done = state->setup_hook(handle);
      if (done) return;
      error = std::move(done.error());
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown exception";
    }
    print_stderr("Failed to setup app: " + error);
    exit_process(101);
  });
  state->loop->run();

  AppHandle handle(state);
  if (on_event) on_event(handle, RunEvent::exit);
  detail::run_exit_steps(handle);
  state->run_event = nullptr;
  // The exit code is read under the mutex because enqueue sets it from any thread.
  std::lock_guard lock(state->queue_mutex);
  return state->exit_code;
}

void run_app(App app, const RunEventCallback& on_event) { exit_process(run_event_loop(app, on_event)); }

// An empty handle fails with "no application". The queued task holds a weak pointer, so it does
// nothing if the state is already gone when it runs.
Status<> exit_app(const AppHandle& app, int code) {
  if (!app.valid()) return fail(std::string("no application"));
  const auto& state = app.state();
  std::weak_ptr<detail::AppState> weak = state;
  // The quit rides the same queue, so everything sent before it is carried out
  // first; after it nothing more is taken, and only the first exit counts.
  return detail::enqueue(state,
                         {std::string(), MainThreadTask{[weak]() {
                            if (auto s = weak.lock()) s->loop->quit();
                          }}},
                         code);
}

}  // namespace zelk::shell
