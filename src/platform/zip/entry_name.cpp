/*
 * Checks an archive entry name before it becomes a path below a target folder. check_entry_name
 * turns backslashes into slashes, refuses empty, absolute and drive-letter names, and records a
 * trailing slash as a directory. It then has check_component test each slash-separated part
 * against what Windows or the folder boundary would not allow. Every refusal message quotes the
 * whole entry name.
 */
#include <algorithm>
#include <array>
#include <cctype>

#include "platform/zip/zip.h"

namespace zelk::zip {
namespace {

bool is_reserved_device_name(std::string_view component) {
  // Only the part before the first dot counts, with trailing spaces dropped and letters
  // upper-cased, so "con.txt" and "Com1 .log" are both reserved.
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(plain.begin(), plain.end(), base) != plain.end()) return true;
  // COM and LPT are reserved only with a single digit from 1 to 9, so "COM0" and "COM10" pass.
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

Status<> check_component(std::string_view c) {
  // Empty components come from names such as "a//b".
  if (c.empty()) return fail(std::string("empty path component"));
  if (c == "..") return fail(std::string("\"..\" would leave the folder"));
  if (c == ".") return fail(std::string("\".\" path component"));
  for (unsigned char ch : c) {
    if (ch < 0x20) return fail(std::string("control character in name"));
    if (std::string_view("<>:\"|?*").find(static_cast<char>(ch)) != std::string_view::npos) {
      return fail(std::string("character '") + static_cast<char>(ch) +
                  "' is not allowed in a Windows name");
    }
  }
  if (c.back() == '.' || c.back() == ' ') {
    return fail(std::string("a Windows name cannot end in a dot or a space"));
  }
  if (is_reserved_device_name(c)) return fail(std::string("reserved Windows device name"));
  return Ok{};
}

}  // namespace

Expected<EntryPath> check_entry_name(std::string_view name) {
  auto refuse = [&](const std::string& why) {
    return fail("archive entry \"" + std::string(name) + "\": " + why);
  };
  if (name.empty()) return refuse("empty name");
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.front() == '/') return refuse("absolute path");
  // "C:" and the like: a drive, relative or not, is never below our folder.
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    return refuse("drive letter");
  }
  EntryPath out;
  // Only one trailing slash is removed, so "a//" still leaves an empty last component and is
  // refused.
  if (path.back() == '/') {
    out.directory = true;
    path.pop_back();
  }
  size_t pos = 0;
  while (true) {
    const size_t end = std::min(path.find('/', pos), path.size());
    std::string_view component(path.data() + pos, end - pos);
    if (auto ok = check_component(component); !ok) return refuse(ok.error());
    out.components.emplace_back(component);
    if (end == path.size()) break;
    pos = end + 1;
  }
  return out;
}

}  // namespace zelk::zip
