// What the program and its web processes say to each other for one page call.
// Both sides include this; it needs nothing but the standard library.
#pragma once

#include <string_view>

namespace zelk::shell {

// A page's call travels from its web process to the web view that shows the
// page, as a message of this name. Its parameters are "(ss)": the command and
// the arguments as JSON text. The answer has the same name and "(bs)": true
// with the command's value as JSON text, or false with the refusal's text.
inline constexpr std::string_view call_message_name = "zelk-call";
inline constexpr const char* call_message_type = "(ss)";
inline constexpr const char* answer_message_type = "(bs)";

// Texts of the channel's own refusals.
inline constexpr std::string_view refused_call_text = "call refused: not sent by the page's invoke function";
inline constexpr std::string_view dropped_call_text = "call dropped without an answer";
inline constexpr std::string_view unavailable_call_text = "call channel unavailable in this document";

}  // namespace zelk::shell
