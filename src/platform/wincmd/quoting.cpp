/*
 * Builds the parameter lines handed to NSIS installers and to msiexec, quoting each program
 * argument the way that installer reads it back. nsis_parameters and msi_parameters choose the
 * mode switches and quote program arguments one by one, with quote_nsis_argument or
 * quote_msi_argument respectively. They append installer arguments unchanged and join everything
 * with single spaces.
 */
#include <cstdint>

#include "platform/wincmd/wincmd.h"

#include "common/utf8.h"

namespace zelk::wincmd {
namespace {

std::string join(std::span<const std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

std::string quote_nsis_argument(std::string_view arg) {
  // Only emptiness, a space, a TAB or a '/' forces surrounding quotes. Quote escaping applies
  // either way: a\"c becomes a\\\"c without quotes.
  const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The backslashes already written before a quote get as many again, plus one more that
      // escapes the quote itself.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    // Trailing backslashes are doubled inside quotes so that the closing quote is not escaped.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string quote_msi_argument(std::string_view raw) {
  // Windows passes arguments as UTF-16; here they arrive as bytes, so invalid
  // sequences are replaced the way a lossy conversion to text would.
  const std::string arg = to_valid_utf8(raw);
  // An empty argument becomes four quote characters, an empty quoted value inside the
  // double-quoted LAUNCHAPPARGS. An argument with no space and no quote passes through unchanged.
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string::npos) return arg;
  std::string escaped;
  for (char c : arg) {
    if (c == '"') escaped += "\"\"\"\"";
    else escaped += c;
  }
  const size_t eq = escaped.find('=');
  // An option such as "-name=value" keeps the name bare and quotes only the value, so -x=a b gives
  // -x=""a b"".
  if (escaped.front() == '-' && eq != std::string::npos) {
    return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::string nsis_parameters(InstallMode mode, std::span<const std::string> program_args,
                            std::span<const std::string> installer_args) {
  std::vector<std::string> parts;
  switch (mode) {
    case InstallMode::passive: parts = {"/P", "/UPDATE", "/R", "/ARGS"}; break;
    case InstallMode::quiet: parts = {"/S", "/UPDATE", "/R", "/ARGS"}; break;
    case InstallMode::basic_ui: parts = {"/UPDATE", "/ARGS"}; break;
  }
  for (const auto& a : program_args) parts.push_back(quote_nsis_argument(a));
  parts.insert(parts.end(), installer_args.begin(), installer_args.end());
  return join(parts);
}

std::string msi_parameters(InstallMode mode, std::string_view package_path,
                           std::span<const std::string> program_args,
                           std::span<const std::string> installer_args) {
  std::vector<std::string> parts = {"/i", "\"" + std::string(package_path) + "\""};
  switch (mode) {
    case InstallMode::passive: parts.push_back("/passive"); break;
    case InstallMode::quiet: parts.push_back("/quiet"); break;
    case InstallMode::basic_ui: parts.push_back("/qb+"); break;
  }
  parts.push_back("/promptrestart");
  parts.insert(parts.end(), installer_args.begin(), installer_args.end());
  parts.push_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> quoted;
  for (const auto& a : program_args) quoted.push_back(quote_msi_argument(a));
  // All quoted program arguments go, space-joined, into one double-quoted LAUNCHAPPARGS property
  // placed after the installer arguments.
  parts.push_back("LAUNCHAPPARGS=\"" + join(quoted) + "\"");
  return join(parts);
}

}  // namespace zelk::wincmd
