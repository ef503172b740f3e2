// The user's preferred user-interface language, and the one rule by which the
// program picks its English or Italian words from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::shell {

// The first of the user's preferred user-interface languages as a tag such as
// "it-IT", read like GLib's language list: LANGUAGE (a colon-separated list),
// else the first non-empty of LC_ALL, LC_MESSAGES and LANG. None for the "C" and
// "POSIX" locales or when nothing is set.
std::optional<std::string> get_system_locale();

// The same, reading variables through `lookup` (nullptr for an unset one).
std::optional<std::string> system_locale_from(const char* (*lookup)(const char*));

// "it_IT.UTF-8@euro" -> "it-IT"; "C", "POSIX" and empty names -> none.
std::optional<std::string> locale_name_to_tag(std::string_view name);

// Whether a tag asks for Italian: its first two characters are "it" in any
// ASCII letter case. An empty or one-character tag is not Italian.
bool is_italian_tag(std::string_view tag);

}  // namespace zelk::shell
