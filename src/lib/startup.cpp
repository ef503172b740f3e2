/*
 * Brings the program up in a fixed order. run assembles the application builder with its plugins
 * and handlers, builds the generated context on a dedicated large-stack thread and waits for it,
 * builds the application and enters the event loop; a failure at any of these ends the process
 * with status 101. Once the loop is ready the shell calls setup_app, which stores the application
 * handle, sets up the tray, call channel and main window, listens for deep links before replaying
 * this launch's own, and starts the update loop. The test probe can force a failure at named
 * steps.
 */
#include "lib/startup.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "lib/context.h"
#include "lib/launch_return.h"
#include "lib/links.h"
#include "lib/page_commands.h"
#include "lib/startup_probe.h"
#include "lib/tray.h"
#include "lib/update_checks.h"
#include "lib/windows.h"
#include "platform/shell/call_channel.h"
#include "platform/shell/deep_link.h"
#include "platform/shell/events.h"
#include "platform/shell/plugins.h"
#include "platform/shell/process.h"
#include "platform/shell/threads.h"
#include "platform/shell/unreachable.h"

namespace zelk {

namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;
// The system keeps 15 bytes of a thread's name.
constexpr std::string_view context_thread_name = "create-context";

// True only when the probe names exactly this step.
bool forced(std::string_view step) {
  auto which = startup_probe::forced_failure();
  return which && *which == step;
}

[[noreturn]] void fatal(const std::string& report) {
  shell::print_stderr(report);
  shell::exit_process(101);
}

}  // namespace

Status<> setup_app(const shell::AppHandle& app) {
  // Stored before anything else, so helpers reached from the later steps, such as
  // show_notification, already find the handle.
  global_app_handle().set(app);
  startup_probe::record({{"event", "setup"}});
  if (forced("setup")) return fail(std::string("forced start-up failure"));
  // The tray comes first: it is the first read of the texts, which fixes the language.
  if (auto tray = setup_tray(app); !tray) return tray;
  shell::install_call_channel(app);
  shell::on_unreachable_page(app, &return_to_launch_page);
  auto main_window = get_or_create_main_window(app);
  if (!main_window) return fail(std::move(main_window.error()));
  // Hands the probe a quit action that ends the application through its event loop with status 0.
  startup_probe::on_setup([app]() { (void)shell::exit_app(app, 0); });

  // From here on, links that later launches hand over reach handle_deep_link.
  shell::listen_event(app, std::string(shell::deep_link_event),
                      [app](std::string_view payload) { open_url_listener(app, payload); });
  // This launch's links are read only after the listener is in place; an error or an empty answer
  // handles none.
  if (auto links = shell::current_deep_links(app); links && links->has_value()) {
    for (const auto& link : **links) handle_deep_link(app, link);
  }

  // The update thread holds its own handle for the life of the process.
  if (auto started = shell::spawn_thread("", [app] { start_update_loop(app); }); !started) {
    // A thread that cannot start ends the process instead of returning an error from setup.
    fatal("failed to spawn thread: " + started.error());
  }
  return Ok{};
}

void run() {
  auto builder = shell::new_app_builder()
                     .add_plugin(shell::single_instance_plugin(&on_second_instance))
                     .add_plugin(shell::notification_plugin())
                     .add_plugin(shell::opener_plugin({.link_click_script = true}))
                     .add_plugin(shell::deep_link_plugin())
                     .add_plugin(shell::updater_plugin())
                     .add_plugin(shell::dialog_plugin())
                     .add_plugin(shell::window_state_plugin(
                         shell::WindowStateFlags::all, &is_main_window))
                     .set_command_handler(&handle_page_command)
                     .add_menu_listener(&handle_menu_event)
                     .add_window_listener(&on_window_event)
                     .set_setup_hook(&setup_app);

  context::AssetTable assets = prepare_asset_table();

  // A stack no system can give makes the start itself fail in the test build.
  const std::size_t stack =
      forced("thread") ? std::numeric_limits<std::size_t>::max() / 2 : context_thread_stack;
  auto thread = shell::spawn_thread_with_stack(
      std::string(context_thread_name), stack,
      [assets]() -> Expected<context::AppContext, std::string> {
        if (forced("context")) {
          return fail(report_context_step_failure("forced failure", "forced start-up failure"));
        }
        return build_generated_context(assets);
      });
  // The context is built off the main thread and joined at once; run waits for it before building
  // the application.
  if (!thread) fatal("unable to create thread with 8MiB stack: " + thread.error());

  auto joined = shell::join_thread(std::move(thread.value()));
  // A thread that could not be joined and a context build that returned an error both end here.
  if (!joined || !joined.value()) fatal("the generated context failed during its creation");

  // The forced "build" failure skips build_app, so the builder and the context are never used.
  auto app = forced("build") ? Expected<shell::App>(fail(std::string("forced start-up failure")))
                             : shell::build_app(std::move(builder), std::move(joined.value().value()));
  if (!app) fatal("error while building ZELK: " + app.error());

  // The run-event callback ignores every event; all handling sits in the listeners installed on
  // the builder.
  shell::run_app(std::move(app.value()), [](const shell::AppHandle&, shell::RunEvent) {});
}

}  // namespace zelk
