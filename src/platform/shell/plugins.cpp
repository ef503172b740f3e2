#include "platform/shell/plugins.h"

#include <memory>
#include <utility>

#include "platform/shell/app_state.h"
#include "platform/shell/backend.h"
#include "platform/shell/download_names.h"
#include "platform/shell/notifications.h"
#include "platform/shell/process.h"
#include "platform/shell/single_instance.h"
#include "platform/shell/window.h"
#include "platform/shell/window_state.h"

namespace zelk::shell {

namespace {

Plugin named(std::string_view name) {
  Plugin plugin;
  plugin.name = std::string(name);
  return plugin;
}

}  // namespace

Plugin single_instance_plugin(SecondInstanceCallback on_second_instance) {
  Plugin plugin = named(plugin_names::single_instance);
  // The guard lives in a slot of the service's state so that the lock and the
  // socket stay for the life of the application.
  auto slot = std::make_shared<std::unique_ptr<SingleInstanceGuard>>();
  plugin.state = slot;
  plugin.setup = [slot, callback = std::move(on_second_instance)](const AppHandle& app) -> Status<> {
    auto dir = single_instance_dir(app.identifier());
    if (!dir) return fail("single instance: " + dir.error());
    auto cwd = current_directory();
    HandOver mine{cwd ? cwd.value() : std::string(), program_arguments()};

    std::weak_ptr<detail::AppState> weak = app.state();
    auto deliver = [weak, callback](HandOver received) -> bool {
      auto state = weak.lock();
      if (!state) return false;
      AppHandle handle(state);
      return run_on_main_thread(handle, [weak, callback, received = std::move(received)]() mutable {
               auto s = weak.lock();
               if (s && callback) {
                 callback(AppHandle(s), std::move(received.arguments), std::move(received.working_directory));
               }
             })
          .has_value();
    };
    auto outcome = SingleInstanceGuard::acquire(dir.value(), app.identifier(), mine, std::move(deliver));
    if (!outcome) return fail("single instance: " + outcome.error());
    if (outcome->handed_over()) exit_process(0);
    *slot = std::move(outcome->guard);
    // Now that no other instance runs, and before any download of this one,
    // every private download folder there is one that an earlier run left.
    discard_stale_download_areas(backend::download_folder());
    return Ok{};
  };
  return plugin;
}

Plugin notification_plugin() {
  Plugin plugin = named(plugin_names::notification);
  auto service = std::make_shared<NotificationService>();
  plugin.state = service;
  // The sender's name is known only once the application has its context;
  // set-up runs before anything can deliver.
  plugin.setup = [service](const AppHandle& app) -> Status<> {
    const auto& config = app.context().config;
    service->app_name = config.product_name.value_or(config.identifier);
    return Ok{};
  };
  return plugin;
}

Plugin opener_plugin(OpenerSettings settings) {
  Plugin plugin = named(plugin_names::opener);
  plugin.state = std::make_shared<OpenerSettings>(settings);
  return plugin;
}

Plugin updater_plugin() {
  Plugin plugin = named(plugin_names::updater);
  plugin.state = std::make_shared<UpdaterPluginOptions>();
  return plugin;
}

Plugin dialog_plugin() { return named(plugin_names::dialog); }

Plugin window_state_plugin(WindowStateFlags flags, WindowFilter filter) {
  Plugin plugin = named(plugin_names::window_state);
  auto settings = std::make_shared<WindowStateSettings>();
  settings->flags = flags;
  settings->filter = std::move(filter);
  plugin.state = settings;
  plugin.setup = [settings](const AppHandle& app) -> Status<> {
    detail::load_window_states(app, *settings);
    return Ok{};
  };
  plugin.on_exit = [settings](const AppHandle& app) { detail::save_window_states(app, *settings); };
  return plugin;
}

}  // namespace zelk::shell
