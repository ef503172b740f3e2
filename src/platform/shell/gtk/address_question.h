// Internal to the GTK backend: the question put to the user when a page asks
// for an address that the program cannot tie to the user's own click, on that
// page's window only. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zelk::shell::gtk {

struct WindowRecord;

// What Open carries out; it gets the window's record, which is still there.
using AddressOpenAction = std::function<void(WindowRecord& record)>;

// Asks, in a small modal dialog on the record's window, whether to open
// `url`, shown as `shown_address` does; Cancel is the default. `on_open` runs
// only if the user answers Open while the window still shows the main
// document the request was made under: `from_document`, a value of the
// record's `main_document`, the current one when not given. Nothing is asked
// while another question of the window is open, once that document has gone,
// or after the user cancelled a question under it.
void ask_about_address(WindowRecord& record, std::string url, AddressOpenAction on_open,
                       std::optional<std::uint64_t> from_document = std::nullopt);

// Takes the window's open question away unanswered, as when its main
// document has changed or the window goes.
void withdraw_address_question(WindowRecord& record) noexcept;

}  // namespace zelk::shell::gtk
