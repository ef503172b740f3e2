/*
 * Turns the POSIX locale variables into a language tag and tests tags for Italian.
 * system_locale_from checks the variables in a fixed order through a caller-given lookup, and its
 * first non-empty entry decides: locale_name_to_tag converts that entry, so a "C" there yields
 * none without trying later variables. get_system_locale plugs in getenv.
 */
#include "platform/shell/locale.h"

#include <cstdlib>

namespace zelk::shell {

std::optional<std::string> locale_name_to_tag(std::string_view name) {
  // Drops the codeset and modifier, so "de_DE@euro" becomes "de_DE".
  const size_t cut = name.find_first_of(".@");
  if (cut != std::string_view::npos) name = name.substr(0, cut);
  // A name that is only a suffix, such as ".UTF-8", is empty after the cut.
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  for (char& ch : tag) {
    if (ch == '_') ch = '-';
  }
  return tag;
}

std::optional<std::string> system_locale_from(const char* (*lookup)(const char*)) {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = lookup(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string_view list(value);
    // Only LANGUAGE holds a list, but a colon never belongs to a locale name.
    while (!list.empty()) {
      const size_t colon = list.find(':');
      const std::string_view first = list.substr(0, colon);
      // With LANGUAGE=":fr_FR:en" the empty first entry is skipped and "fr-FR" comes back.
      if (!first.empty()) return locale_name_to_tag(first);
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> get_system_locale() {
  return system_locale_from([](const char* name) -> const char* { return std::getenv(name); });
}

bool is_italian_tag(std::string_view tag) {
  if (tag.size() < 2) return false;
  // ASCII-only lowering, independent of the C locale, so "IT-it" also counts.
  auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  return lower(tag[0]) == 'i' && lower(tag[1]) == 't';
}

}  // namespace zelk::shell
