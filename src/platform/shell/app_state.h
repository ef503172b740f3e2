// Internal: what an AppHandle refers to. Not for the program's code.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/backend.h"
#include "platform/shell/events.h"
#include "platform/shell/window.h"

namespace zelk::shell::detail {

struct QueuedMessage {
  std::string label;
  WindowMessage message;
};

struct AppState {
  context::AppContext context;
  std::vector<Plugin> plugins;
  CommandHandler command_handler;
  std::vector<MenuListener> menu_listeners;
  std::vector<WindowListener> window_listeners;
  SetupHook setup_hook;

  std::unique_ptr<backend::EventLoop> loop;
  std::thread::id main_thread;

  std::mutex queue_mutex;
  std::deque<QueuedMessage> queue;   // under queue_mutex
  bool drain_scheduled = false;      // under queue_mutex
  bool accepting = true;             // under queue_mutex
  int exit_code = 0;                 // under queue_mutex

  // Main thread only.
  WindowMessageSink sink;
  // What the backend keeps per application (window registry, tray, ...), by name.
  std::map<std::string, std::shared_ptr<void>, std::less<>> backend_slots;
  const RunEventCallback* run_event = nullptr;

  // Application events; any thread.
  EventRegistry events;

  bool on_main_thread() const noexcept { return std::this_thread::get_id() == main_thread; }
};

// Appends to the queue and makes sure a drain is scheduled. With an exit
// code, the item is the last the queue takes and the code becomes the loop's.
Status<> enqueue(const std::shared_ptr<AppState>& state, QueuedMessage item,
                 std::optional<int> exit_code = std::nullopt);

// Main thread: carries queued messages out, one at a time, in arrival order.
void drain_queue(const std::shared_ptr<AppState>& state) noexcept;

// Main thread, once the event loop has ended: the downloads under way end,
// then the services' on_exit run in the order added.
void run_exit_steps(const AppHandle& app);

// Main thread: carries one message out.
void execute_message(const std::shared_ptr<AppState>& state, QueuedMessage& item);

}  // namespace zelk::shell::detail
