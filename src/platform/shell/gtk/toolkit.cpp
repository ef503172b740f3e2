#include "platform/shell/gtk/toolkit.h"

#include <gtk/gtk.h>

#include <string>

namespace zelk::shell::gtk {

Status<> ensure_toolkit() {
  static bool started = false;
  if (started) return Ok{};
  if (!gtk_init_check(nullptr, nullptr)) return fail(std::string("cannot open the display"));
  started = true;
  return Ok{};
}

}  // namespace zelk::shell::gtk
