// The process itself: its arguments, its working directory, standard error and
// the immediate end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace zelk::shell {

// Writes the text and a line feed to standard error in one write.
void print_stderr(std::string_view text) noexcept;

// Flushes the standard streams and ends the process with `code` at once,
// without running static destructors (threads of the runtime may still run).
[[noreturn]] void exit_process(int code) noexcept;

// The arguments the process was started with, the program path first, read
// from the system so that `main` need not pass them on.
std::vector<std::string> program_arguments();

Expected<std::string> current_directory();

}  // namespace zelk::shell
