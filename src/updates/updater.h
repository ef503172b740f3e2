// The update service: its settings, the release check against the update
// endpoints, and the download, signature check and installer start of a newer
// release. No toolkit here; the shell is reached through its plain types.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/expected.h"
#include "platform/http/http.h"
#include "platform/semver/semver.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"
#include "platform/wincmd/wincmd.h"

namespace zelk::updates {

// What the "updater" entry of the service settings says.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public-key file
  wincmd::InstallMode install_mode = wincmd::InstallMode::passive;
  std::vector<std::string> installer_args;
  bool dangerous_insecure_transport_protocol = false;
  // Read so that settings carrying them stay valid; TLS is verified whatever
  // they say.
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
};

// Reads the settings object. Every key may also be written lower-case with
// dashes ("install-mode"); both forms of one key at once are refused, and so is
// a value of the wrong type. Unknown keys are ignored. An empty endpoint list
// is accepted here; get_updater refuses it.
Expected<UpdaterSettings> read_updater_settings(const nlohmann::json& settings);

// The installer kind of the running copy, recorded by the packaging step in a
// 27-character marker whose last three letters name it.
std::optional<std::string> installer_kind_from_marker(std::string_view marker);
std::optional<std::string> current_installer_kind();

// What a check needs from the program besides the settings.
struct UpdaterEnvironment {
  std::string product_name;
  semver::Version current_version;
  std::string os = "windows";
  std::string arch = "x86_64";
  std::optional<std::string> installer_kind;
  std::vector<std::string> program_args;  // without the program's own path
  std::function<void()> before_exit_hook;
};

struct Updater {
  UpdaterSettings settings;
  UpdaterEnvironment env;
  std::vector<http::Header> headers;  // none configured in this program
  std::optional<std::string> proxy;
  std::chrono::milliseconds manifest_timeout{30'000};
};

Expected<Updater> make_updater(const nlohmann::json& settings, UpdaterEnvironment env);

// From the application's generated configuration; before_exit_hook releases the
// shell's desktop resources. Fails without the update service, with unreadable
// settings, or without an endpoint.
Expected<Updater> get_updater(const shell::AppHandle& app);

// A newer release for this target.
struct UpdateInfo {
  std::string current_version;
  std::string version;  // normal form, no leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  url::Url download_url;
  std::string signature;
  nlohmann::json raw_manifest;
  // Copies of what the download and the installer start need.
  std::string pubkey;
  wincmd::InstallMode install_mode = wincmd::InstallMode::passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> program_args;
  std::string product_name;
  std::vector<http::Header> headers;
  std::optional<std::string> proxy;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  std::function<void()> before_exit_hook;
};

// Error, no update (none), or the newer release.
Expected<std::optional<UpdateInfo>> check_for_update(const Updater& updater);

// The endpoint text with its placeholders filled in (both written forms).
std::string fill_endpoint_placeholders(std::string_view endpoint, const Updater& updater);

// Target keys in lookup order: "<os>-<arch>-<kind>" when the copy has a kind,
// then "<os>-<arch>".
std::vector<std::string> target_keys(const UpdaterEnvironment& env);

// Limits of the download; a test may shorten the times.
struct DownloadLimits {
  uint64_t max_size = uint64_t{1} << 30;
  std::chrono::seconds stall_timeout{60};
  // Slow retrieval: a server that keeps the stall limit at bay with a byte now
  // and then would otherwise hold the update thread, and every later check,
  // for as long as it likes. Fewer than 1 KiB/s averaged over the last 5
  // minutes fails the download: far below any link an update can usefully
  // come over, far above a byte a minute.
  uint64_t min_average_speed = 1024;  // bytes per second
  std::chrono::milliseconds speed_window = std::chrono::minutes(5);
};

using ChunkAction = std::function<void(size_t piece, std::optional<uint64_t> total)>;
using FinishAction = std::function<void()>;

// The whole release file in memory. A status outside 200..299 is an error.
Expected<std::vector<uint8_t>> download_update(const UpdateInfo& info, const ChunkAction& on_chunk,
                                               const FinishAction& on_finish,
                                               const DownloadLimits& limits = {});

// The signature text against the configured key, over the whole buffer, and
// the trusted comment's "version:" field against the announced version.
Status<> verify_update_signature(std::span<const uint8_t> data, const UpdateInfo& info);

enum class InstallerForm { zip, nsis, msi };
// By the first bytes; none for anything else.
std::optional<InstallerForm> recognize_installer_form(std::span<const uint8_t> data);

// What install_update hands to the system to start.
struct PreparedInstaller {
  std::filesystem::path update_folder;
  std::filesystem::path installer;        // the file the start names in its parameters
  std::string file_to_start;              // the installer, or msiexec
  std::string parameters;
  InstallerForm form = InstallerForm::nsis;
};

// Writes the installer (or extracts the archive) into a new update folder in
// the system's temporary folder and builds the start's file and parameters.
// On failure the folder is removed again.
Expected<PreparedInstaller> prepare_installer(std::span<const uint8_t> data, const UpdateInfo& info);

// "<SYSTEMROOT>\System32\msiexec.exe", or "msiexec.exe" without a usable SYSTEMROOT.
std::string msiexec_path(const char* systemroot);

// prepare_installer, before_exit_hook, then the start, one check at a time in
// the process. On success the process ends with exit code 0 and this does not
// return; a failed start removes the update folder and answers the error.
Status<> install_update(std::span<const uint8_t> data, const UpdateInfo& info);

// download_update, verify_update_signature, install_update; the first failure
// ends it. Returns only with an error.
Status<> download_and_install_update(const UpdateInfo& info, const ChunkAction& on_chunk,
                                     const FinishAction& on_finish);

}  // namespace zelk::updates
