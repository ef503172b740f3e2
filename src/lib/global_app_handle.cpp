// Apart from the start-up code, so that readers of the cell (notifications,
// downloads) do not bring the whole start-up, tray and update checks along.
#include "lib/startup.h"

namespace zelk {

shell::OnceCell<shell::AppHandle>& global_app_handle() {
  static shell::OnceCell<shell::AppHandle> cell;
  return cell;
}

}  // namespace zelk
