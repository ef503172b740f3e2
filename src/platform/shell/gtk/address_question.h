// Internal to the GTK backend: the question put to the user when a page asks
// for an address that the program cannot tie to the user's own click, on that
// page's window only. Main thread.
#pragma once

#include <functional>
#include <string>

namespace zelk::shell::gtk {

struct WindowRecord;

// What Open carries out; it gets the window's record, which is still there.
using AddressOpenAction = std::function<void(WindowRecord& record)>;

// Asks, in a small modal dialog on the record's window, whether to open
// `url`. Cancel is the default. `on_open` runs only if the user answers Open.
void ask_about_address(WindowRecord& record, std::string url, AddressOpenAction on_open);

}  // namespace zelk::shell::gtk
