#include "platform/shell/gtk/toolkit.h"

#include <gtk/gtk.h>

#include <string>

namespace zelk::shell::gtk {

Status<> ensure_toolkit(const std::string& program_name) {
  static bool started = false;
  if (started) return Ok{};
  // Docks, task switchers and compositors tie a window to its desktop entry
  // by the program name: it becomes the X11 WM_CLASS (name, and the class
  // with its first letter capitalised) and the Wayland app id. It has to be
  // set before the toolkit starts, which fixes the class.
  if (!program_name.empty()) g_set_prgname(program_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail(std::string("cannot open the display"));
  started = true;
  return Ok{};
}

}  // namespace zelk::shell::gtk
