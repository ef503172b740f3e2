// The program's entry and the order in which it comes up.
#pragma once

#include <string>
#include <vector>

#include "common/expected.h"
#include "platform/shell/app.h"
#include "platform/shell/once_cell.h"

namespace zelk {

// Assembles the application, builds the generated context on a thread of its
// own, builds the application and runs the event loop. Never returns.
[[noreturn]] void run();

// The setup hook: called once on the main thread when the event loop is first ready.
Status<> setup_app(const shell::AppHandle& app);

// Filled once by setup_app; empty until then.
shell::OnceCell<shell::AppHandle>& global_app_handle();

// A later start handed its arguments (program path first) and working folder over.
void on_second_instance(const shell::AppHandle& app, std::vector<std::string> arguments,
                        std::string working_directory);

}  // namespace zelk
