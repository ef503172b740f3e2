#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/log/log.h"
#include "platform/minisign/minisign.h"
#include "platform/shell/process.h"
#include "platform/zip/zip.h"
#include "updates/updater.h"

namespace zelk::updates {

namespace fs = std::filesystem;

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

bool has_header(const std::vector<http::Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.name.size() == name.size() && starts_with_nocase(h.name, name)) return true;
  }
  return false;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The text after "version:" in the first trusted-comment field that has it.
std::optional<std::string_view> signed_version(std::string_view comment) {
  size_t start = 0;
  while (start <= comment.size()) {
    size_t end = comment.find('\t', start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view field = comment.substr(start, end - start);
    if (field.starts_with("version:")) return field.substr(8);
    start = end + 1;
  }
  return std::nullopt;
}

std::string_view without_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

// Creates the file and writes the whole buffer; an installer must be
// executable to be started here.
Status<> write_new_file(const fs::path& path, std::span<const uint8_t> data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return fail(errno_text("cannot create \"" + path.string() + "\""));
  const auto* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = errno_text("cannot write \"" + path.string() + "\"");
      ::close(fd);
      return fail(error);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno_text("cannot write \"" + path.string() + "\""));
  return Ok{};
}

// A failed update leaves nothing behind: the update folder goes with whatever
// part of the release reached it (a partial file on a full disk among them).
struct UpdateFolder {
  fs::path path;
  bool keep = false;
  ~UpdateFolder() {
    if (keep) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Two checks may reach the installer start together (a menu check beside a
// periodic one), and two installers writing one installation at once can
// corrupt it. The first to get here holds the gate until the process ends
// with its installer started; a later one waits and ends with the process,
// having written and started nothing. Only a start that fails opens the gate
// again, for the next check's own try.
std::mutex& installer_start_gate() {
  static std::mutex gate;
  return gate;
}

}  // namespace

Expected<std::vector<uint8_t>> download_update(const UpdateInfo& info, const ChunkAction& on_chunk,
                                               const FinishAction& on_finish,
                                               const DownloadLimits& limits) {
  if (info.download_url.scheme() != "https" && !info.dangerous_insecure_transport_protocol) {
    log::log_record(log::Level::warn, "the update download URL does not use HTTPS: " + info.download_url.href());
  }
  http::Request request;
  request.url = info.download_url.href();
  request.headers = info.headers;
  if (!has_header(request.headers, "accept")) request.headers.push_back({"Accept", "application/octet-stream"});
  request.stall_timeout = limits.stall_timeout;
  request.max_body_size = limits.max_size;
  request.min_speed = http::SpeedFloor{limits.min_average_speed, limits.speed_window};
  request.proxy = info.proxy;
  // Certificates and host names are always checked: the two "dangerous"
  // settings are read but never loosen the connection.
  request.on_chunk = on_chunk;
  auto response = http::get(request);
  if (!response) return fail("update download failed: " + response.error().message);
  if (response->status < 200 || response->status > 299) {
    return fail("update download answered with status " + std::to_string(response->status));
  }
  if (on_finish) on_finish();
  return std::move(response->body);
}

Status<> verify_update_signature(std::span<const uint8_t> data, const UpdateInfo& info) {
  auto key = minisign::public_key_from_base64(info.pubkey);
  if (!key) return fail("the update public key cannot be read: " + key.error());
  auto sig = minisign::signature_from_base64(info.signature);
  if (!sig) return fail("the update signature cannot be read: " + sig.error());
  if (auto ok = minisign::verify(*key, *sig, data); !ok) {
    return fail("the update signature does not match: " + ok.error());
  }
  const auto field = signed_version(sig->trusted_comment);
  if (!field) {
    if (info.require_signed_version) return fail(std::string("the update signature names no version"));
    return Ok{};
  }
  auto signed_v = semver::parse_version(without_v(*field));
  auto announced = semver::parse_version(without_v(info.version));
  const bool same = signed_v && announced ? *signed_v == *announced : *field == info.version;
  if (!same) {
    return fail("the update was signed for version " + std::string(*field) + ", not " + info.version);
  }
  return Ok{};
}

std::optional<InstallerForm> recognize_installer_form(std::span<const uint8_t> d) {
  static constexpr uint8_t spanned[] = {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04};
  static constexpr uint8_t compound[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (d.size() >= 4 && d[0] == 'P' && d[1] == 'K' &&
      ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8))) {
    return InstallerForm::zip;
  }
  if (d.size() >= 8 && std::memcmp(d.data(), spanned, 8) == 0) return InstallerForm::zip;
  if (d.size() >= 2 && d[0] == 'M' && d[1] == 'Z') return InstallerForm::nsis;
  if (d.size() >= 8 && std::memcmp(d.data(), compound, 8) == 0) return InstallerForm::msi;
  return std::nullopt;
}

std::string msiexec_path(const char* systemroot) {
  // Environment text that is not valid UTF-8 counts as unusable, as it would
  // on Windows.
  if (systemroot == nullptr || *systemroot == '\0' ||
      wincmd::quote_msi_argument(systemroot).find("\xEF\xBF\xBD") != std::string::npos) {
    return "msiexec.exe";
  }
  return std::string(systemroot) + "\\System32\\msiexec.exe";
}

Expected<PreparedInstaller> prepare_installer(std::span<const uint8_t> data, const UpdateInfo& info) {
  auto form = recognize_installer_form(data);
  if (!form) return fail(std::string("invalid installer format"));

  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fail("no temporary folder: " + ec.message());
  // mkdtemp fills the six X with letters and digits and makes the folder for
  // us alone (mode 0700), so no other user can swap files in it.
  std::string name = (temp / (info.product_name + "-" + info.version + "-updater-XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) return fail(errno_text("cannot make the update folder"));

  UpdateFolder folder{name};
  PreparedInstaller out;
  out.update_folder = name;
  out.form = *form;
  if (*form == InstallerForm::zip) {
    if (auto ok = zip::extract_archive(data, out.update_folder); !ok) return fail(ok.error());
    auto found = zip::find_top_level_installer(out.update_folder);
    if (!found) return fail(found.error());
    out.installer = *found;
    out.form = found->extension() == ".msi" ? InstallerForm::msi : InstallerForm::nsis;
  } else {
    const char* extension = *form == InstallerForm::msi ? ".msi" : ".exe";
    out.installer = out.update_folder / (info.product_name + "-" + info.version + "-installer" + extension);
    if (auto ok = write_new_file(out.installer, data); !ok) return fail(ok.error());
  }

  if (out.form == InstallerForm::nsis) {
    out.file_to_start = out.installer.string();
    out.parameters = wincmd::nsis_parameters(info.install_mode, info.program_args, info.installer_args);
  } else {
    out.file_to_start = msiexec_path(std::getenv("SYSTEMROOT"));
    out.parameters = wincmd::msi_parameters(info.install_mode, out.installer.string(), info.program_args,
                                            info.installer_args);
  }
  folder.keep = true;
  return out;
}

Status<> install_update(std::span<const uint8_t> data, const UpdateInfo& info) {
  const std::lock_guard one_at_a_time(installer_start_gate());
  auto prepared = prepare_installer(data, info);
  if (!prepared) return fail(prepared.error());
  UpdateFolder folder{prepared->update_folder};
  if (info.before_exit_hook) info.before_exit_hook();
  const int result = wincmd::shell_execute_open(prepared->file_to_start, prepared->parameters);
  if (result > 32) shell::exit_process(0);
  return fail("the installer could not be started (code " + std::to_string(result) + ")");
}

Status<> download_and_install_update(const UpdateInfo& info, const ChunkAction& on_chunk,
                                     const FinishAction& on_finish) {
  auto data = download_update(info, on_chunk, on_finish);
  if (!data) return fail(data.error());
  if (auto ok = verify_update_signature(*data, info); !ok) return ok;
  return install_update(*data, info);
}

}  // namespace zelk::updates
