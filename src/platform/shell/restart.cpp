#include <unistd.h>

#include <string>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/app_state.h"
#include "platform/shell/process.h"

namespace zelk::shell {

void restart_app(const AppHandle& app) {
  if (app.valid() && app.state()->on_main_thread()) detail::run_exit_steps(app);
  std::vector<std::string> arguments = program_arguments();
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The lock and socket of the single-instance guard are close-on-exec, so
  // the new image becomes the running instance again.
  ::execv("/proc/self/exe", argv.data());
  print_stderr("the program cannot be started again");
  exit_process(1);
}

}  // namespace zelk::shell
