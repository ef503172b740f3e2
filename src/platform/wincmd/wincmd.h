// Windows command lines for installers: quoting, the installer parameter lines,
// splitting a command line back into arguments, and starting a file the way the
// Windows shell's "open" verb would, carried out here by spawning it directly.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::wincmd {

enum class InstallMode {
  passive,   // "passive"
  quiet,     // "quiet"
  basic_ui,  // "basicUi"
};

// One program argument as an NSIS installer reads it back: quoted when empty or
// holding a space, a TAB or a "/"; backslashes before a double quote doubled
// and the quote escaped; trailing backslashes doubled when quoted.
std::string quote_nsis_argument(std::string_view arg);

// One program argument for LAUNCHAPPARGS of a Windows Installer package.
// Invalid UTF-8 is replaced by U+FFFD first.
std::string quote_msi_argument(std::string_view arg);

// The parameter line for an NSIS installer. `program_args` leaves out the
// program's own path; `installer_args` are appended as they are.
std::string nsis_parameters(InstallMode mode, std::span<const std::string> program_args,
                            std::span<const std::string> installer_args);

// The parameter line for msiexec installing `package_path`.
std::string msi_parameters(InstallMode mode, std::string_view package_path,
                           std::span<const std::string> program_args,
                           std::span<const std::string> installer_args);

// Splits a parameter line by the rules of the Microsoft C runtime (2008 and
// later): spaces and TABs separate outside quotes; 2n backslashes before a
// quote give n backslashes and the quote opens or closes quoting; 2n+1 give n
// and a literal quote; other backslashes are literal; inside quotes a doubled
// quote gives one literal quote.
std::vector<std::string> split_command_line(std::string_view line);

// Codes as the Windows shell answers them.
inline constexpr int se_err_oom = 8;
inline constexpr int se_err_fnf = 2;
inline constexpr int se_err_pnf = 3;
inline constexpr int se_err_accessdenied = 5;
inline constexpr int se_err_share = 26;
inline constexpr int se_err_noassoc = 31;
inline constexpr int shell_execute_started = 42;  // any value above 32 means started

// Starts `file` (which must be an executable file; no PATH search, no shell)
// with `parameters` split by split_command_line, in a session of its own, not
// waited for. Answers a value above 32 when started, else one of the codes
// above as fits the failure.
int shell_execute_open(const std::string& file, std::string_view parameters);

}  // namespace zelk::wincmd
