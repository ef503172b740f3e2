// The checker's refusal text, on its own so that the web processes' module,
// which links nothing of the program, refuses in the same words.
#pragma once

#include <string>
#include <string_view>

namespace zelk::acl {

// "Command {} not allowed by ACL"
inline std::string not_allowed_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

}  // namespace zelk::acl
