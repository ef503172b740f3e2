// The download into memory, the installer forms and what is written and
// started for each of them.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "test_support.h"
#include "updates/updater.h"

using namespace zelk::updates;
using namespace update_test;

namespace {

// Copies every char of the view into a byte vector, so strings built with an explicit length keep
// their embedded zero bytes.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// An archive made with libzip; names ending in "/" are folders.
std::vector<uint8_t> make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The archive is built in a folder of its own, read back into memory and the folder removed, so
  // only the returned bytes remain.
  const fs::path dir = make_temp_dir();
  const fs::path file = dir / "a.zip";
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, content] : entries) {
    // With freep set to 0 libzip does not take the buffer, and it reads the data only at
    // zip_close, so each content string must live until then; the entries vector outlives the
    // call, which holds this.
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  // zip_close is what writes the archive file; read_file on the next line depends on it having
  // run.
  zip_close(za);
  auto out = bytes_of(read_file(file));
  fs::remove_all(dir);
  return out;
}

// Each test gets a fresh folder as TMPDIR, so every update folder prepare_installer makes lands
// there and folders() can count it.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp = make_temp_dir();
    setenv("TMPDIR", temp.c_str(), 1);
    // Without SYSTEMROOT, msiexec_path falls back to the bare "msiexec.exe";
    // ExecutableAndPackageAreWrittenWhole expects that, and only ArchiveWithAPackageStartsMsiexec
    // sets the variable.
    unsetenv("SYSTEMROOT");
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    fs::remove_all(temp);
  }

  // The hook only counts its calls into hooks, so a test can tell whether the install got as far
  // as the start. The single program argument appears in double quotes after /ARGS in the expected
  // parameters.
  UpdateInfo info() {
    UpdateInfo i;
    i.version = "0.2.0";
    i.product_name = "ZELK";
    i.program_args = {"zelk://auth/callback?code=1"};
    i.before_exit_hook = [this] { ++hooks; };
    return i;
  }

  // Lists only the direct entries of temp, not recursively; comparing the result with an empty
  // vector checks that a failed install removed its update folder.
  std::vector<fs::path> folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(temp)) out.push_back(e.path());
    return out;
  }

  fs::path temp;
  int hooks = 0;
};

// Each input's leading bytes decide the expected form. A marker with data after it still matches,
// and input one byte shorter than a marker gives nullopt, as does empty input. The case
// "PK00PK\3\4" is expected to be a zip while the four bytes "PK\1\2" are not, so the zip check
// does not stop at the first four bytes.
TEST(InstallerForm, ByTheFirstBytes) {
  const std::pair<std::string, std::optional<InstallerForm>> cases[] = {
      {std::string("PK\3\4rest", 8), InstallerForm::zip},
      {std::string("PK\5\6", 4), InstallerForm::zip},
      {std::string("PK\7\x08", 4), InstallerForm::zip},
      {std::string("PK00PK\3\4", 8), InstallerForm::zip},
      {std::string("PK\3", 3), std::nullopt},
      {std::string("PK\1\2", 4), std::nullopt},
      {"MZ", InstallerForm::nsis},
      {"MZ\x90\0", InstallerForm::nsis},
      {"M", std::nullopt},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), InstallerForm::msi},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"#!/bin/sh", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [data, form] : cases) {
    // PrintToString shows zero and high bytes in a readable form in the failure message.
    EXPECT_EQ(recognize_installer_form(bytes_of(data)), form) << testing::PrintToString(data);
  }
}

// The system root is joined with System32\msiexec.exe. A null root, an empty root and a root
// containing the byte 0xff all give the bare name.
TEST(InstallerForm, MsiexecPath) {
  EXPECT_EQ(msiexec_path("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msiexec_path(nullptr), "msiexec.exe");
  EXPECT_EQ(msiexec_path(""), "msiexec.exe");
  EXPECT_EQ(msiexec_path("C:\\\xff"), "msiexec.exe");
}

// The archive holds an executable at its top level beside one in a sub-folder and a text file; the
// top-level setup.exe is chosen, although its content is a shell line and not a known installer
// form. The whole archive is unpacked into the update folder, whose name is product, version,
// "updater" and six letters or digits.
TEST_F(InstallTest, ArchiveWithAnInstallerAtTheTop) {
  auto prepared = prepare_installer(
      make_zip({{"sub/other.exe", "o"}, {"setup.exe", "#!/bin/sh\n"}, {"notes.txt", "n"}}), info());
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_EQ(folders().size(), 1u);
  const fs::path folder = folders()[0];
  EXPECT_EQ(prepared->update_folder, folder);
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("ZELK-0\\.2\\.0-updater-[A-Za-z0-9]{6}")))
      << folder;
  EXPECT_EQ(prepared->installer, folder / "setup.exe");
  EXPECT_EQ(prepared->file_to_start, (folder / "setup.exe").string());
  // This is the expected form for an executable installer: /P /UPDATE /R /ARGS, then the program
  // argument in quotes.
  EXPECT_EQ(prepared->parameters, "/P /UPDATE /R /ARGS \"zelk://auth/callback?code=1\"");
  EXPECT_TRUE(fs::exists(folder / "sub/other.exe"));
}

TEST_F(InstallTest, ArchiveWithAPackageStartsMsiexec) {
  // SetUp of the next test unsets this again, so setting it here reaches only this test.
  setenv("SYSTEMROOT", "C:\\Windows", 1);
  auto i = info();
  i.program_args = {};
  auto prepared = prepare_installer(make_zip({{"setup.msi", "m"}}), i);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->file_to_start, "C:\\Windows\\System32\\msiexec.exe");
  // The installer path is quoted after /i. With no program arguments, LAUNCHAPPARGS is an empty
  // quoted string.
  EXPECT_EQ(prepared->parameters, "/i \"" + prepared->installer.string() +
                                      "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

// The table expects every failure to remove the update folder: an installer only in a sub-folder,
// a name with "..", an absolute name, a name with a colon, and a damaged archive.
TEST_F(InstallTest, ArchivesThatGiveNoInstaller) {
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"only in a sub-folder", make_zip({{"sub/setup.exe", "x"}})},
      {"leaves the folder", make_zip({{"../setup.exe", "x"}})},
      {"absolute name", make_zip({{"/tmp/setup.exe", "x"}})},
      {"name invalid on Windows", make_zip({{"set:up.exe", "x"}})},
      {"damaged", bytes_of(std::string("PK\3\4 not really a zip", 22))},
  };
  for (const auto& [what, data] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(prepare_installer(data, info()));
    EXPECT_EQ(folders(), std::vector<fs::path>{});  // the update folder went with the failure
  }
  // Neither the ".." entry nor the absolute one may have been written outside the update folder.
  EXPECT_FALSE(fs::exists(temp / "setup.exe"));
  // The test fails only if /tmp/setup.exe exists with the test's content "x", so an unrelated file
  // of that name does not count.
  EXPECT_FALSE(fs::exists("/tmp/setup.exe") && read_file("/tmp/setup.exe") == "x");
}

TEST_F(InstallTest, ExecutableAndPackageAreWrittenWhole) {
  // The explicit length keeps the zero byte. The 5000 filler bytes show that the whole download is
  // written, not just its start.
  const std::string exe = std::string("MZ\x90\0", 4) + std::string(5000, 'e');
  auto prepared = prepare_installer(bytes_of(exe), info());
  ASSERT_TRUE(prepared) << prepared.error();
  // A single executable is saved as product-version-installer with the extension of its form, and
  // is not unpacked.
  EXPECT_EQ(prepared->installer.filename(), "ZELK-0.2.0-installer.exe");
  EXPECT_EQ(read_file(prepared->installer), exe);
  // The written file must be executable by this process.
  EXPECT_EQ(access(prepared->installer.c_str(), X_OK), 0);
  EXPECT_EQ(prepared->parameters, "/P /UPDATE /R /ARGS \"zelk://auth/callback?code=1\"");

  const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package";
  prepared = prepare_installer(bytes_of(msi), info());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->installer.filename(), "ZELK-0.2.0-installer.msi");
  EXPECT_EQ(prepared->file_to_start, "msiexec.exe");
  EXPECT_EQ(read_file(prepared->installer), msi);
  // Two successful prepares leave two folders, so the second call neither reuses nor removes the
  // first one's folder.
  EXPECT_EQ(folders().size(), 2u);  // each install has a folder of its own
}

TEST_F(InstallTest, UnknownFormWritesNothing) {
  auto prepared = prepare_installer(bytes_of("#!/bin/sh\necho not an installer\n"), info());
  ASSERT_FALSE(prepared);
  // The failure comes before any folder is made, since none is left afterwards.
  EXPECT_EQ(prepared.error(), "invalid installer format");
  EXPECT_TRUE(folders().empty());
}

TEST_F(InstallTest, AFailedStartLeavesNothing) {
  // Neither is a format this system can start, so the start fails here.
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"executable", bytes_of("MZ not startable")},
      {"archive", make_zip({{"setup.exe", "MZ not startable"}, {"readme.txt", "r"}})},
  };
  for (const auto& [what, data] : cases) {
    SCOPED_TRACE(what);
    // hooks is reset for each case, so the check below counts one call per install_update.
    hooks = 0;
    auto result = install_update(data, info());
    ASSERT_FALSE(result);
    EXPECT_EQ(hooks, 1);  // the shell's resources were released before the try
    EXPECT_EQ(folders(), std::vector<fs::path>{});
  }
}

// The system's temporary folder on a file system too small for the release:
// the write fails part-way, and neither the folder nor a partial file stays.
TEST_F(InstallTest, AFullDiskLeavesNothing) {
  const fs::path small = temp / "small";
  fs::create_directory(small);
  // Mounting needs privileges, so without them the test is skipped rather than failed.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  }
  // The destructor unmounts when the test body ends, even after a failed ASSERT returns early, so
  // TearDown's remove_all later finds an ordinary folder.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{small};
  setenv("TMPDIR", small.c_str(), 1);
  // 1 << 20 is 1048576 bytes, four times the 262144-byte limit, so any write of the installer must
  // stop part-way.
  const std::string big(1 << 20, 'b');
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"executable", bytes_of("MZ" + big)},
      {"archive", make_zip({{"readme.txt", "r"}, {"setup.exe", "MZ" + big}})},
  };
  for (const auto& [what, data] : cases) {
    SCOPED_TRACE(what);
    auto result = install_update(data, info());
    ASSERT_FALSE(result);
    EXPECT_EQ(hooks, 0);  // it never came to the start
    std::vector<std::string> left;
    // The listing is recursive, so a partial file left inside an update folder would also be
    // reported.
    for (const auto& e : fs::recursive_directory_iterator(small)) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

// The suite shares one plain server and a set of HTTP/2 servers that serve a 300000-byte release
// file; they are made once and deleted in reverse order.
class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = make_temp_dir();
    release = std::string(300000, 'r');
    write_file(dir / "release.zip", release);
    server = new Server(dir);
    h2 = new Http2Servers(dir);
  }
  static void TearDownTestSuite() {
    delete h2;
    delete server;
    fs::remove_all(dir);
  }
  // A path on the plain server, or a whole address.
  static UpdateInfo info(const std::string& where) {
    UpdateInfo i;
    // .value() assumes the address parses; every address in these tests is well formed.
    i.download_url = zelk::url::Url::parse(where.starts_with("/") ? server->url(where) : where).value();
    return i;
  }
  static inline fs::path dir;
  static inline std::string release;
  static inline Server* server = nullptr;
  static inline Http2Servers* h2 = nullptr;
};

TEST_F(DownloadTest, WholeBodyWithChunkAndFinishActions) {
  ASSERT_TRUE(server->ready());
  size_t received = 0;
  std::optional<uint64_t> total;
  int finished = 0;
  auto data = download_update(
      info("/accept/application%2Foctet-stream/release.zip"),
      [&](size_t piece, std::optional<uint64_t> announced) {
        received += piece;
        total = announced;
      },
      [&] { ++finished; });
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(std::string(data->begin(), data->end()), release);
  EXPECT_EQ(received, release.size());
  EXPECT_EQ(total, release.size());
  // The finish action runs once after a full body, and never on the failures in the next test.
  EXPECT_EQ(finished, 1);
}

TEST_F(DownloadTest, Failures) {
  ASSERT_TRUE(h2->ready());
  const auto& offers_h2 = *h2->serving;
  struct Case {
    const char* what;
    std::string path;
    DownloadLimits limits;
    std::string error_part;
  };
  // Each case sets only the limits it tests, through designated initializers, and is matched by a
  // part of the error text. For example, the 1000-byte cap against the 300000-byte file gives an
  // error that mentions "bytes".
  const std::vector<Case> cases = {
      {"status outside 2xx", "/status/500", {}, "status 500"},
      {"missing file", "/file/none.zip", {}, "status 404"},
      {"past the size cap", "/file/release.zip", {.max_size = 1000}, "bytes"},
      {"no byte for the stall time", "/stall", {.stall_timeout = std::chrono::seconds(1)}, "no data"},
      {"cut short", "/short/release.zip", {}, "ended after"},
      {"slower than the floor, never stalling", "/drip",
       {.stall_timeout = std::chrono::seconds(5), .min_average_speed = 100, .speed_window = std::chrono::seconds(1)},
       "slower than"},
      // Servers that offer HTTP/2 first: the same limits and the same rule on
      // a body cut short.
      {"HTTP/2 offered, silent after SETTINGS", offers_h2.url("/silent"), {.stall_timeout = std::chrono::seconds(1)},
       "no data"},
      {"HTTP/2 offered, no byte for the stall time", offers_h2.url("/stall"),
       {.stall_timeout = std::chrono::seconds(1)}, "no data"},
      {"HTTP/2 offered, slower than the floor", offers_h2.url("/stall"),
       {.stall_timeout = std::chrono::seconds(60), .min_average_speed = 100, .speed_window = std::chrono::seconds(1)},
       "slower than"},
      {"HTTP/2 offered, cut short", offers_h2.url("/short"), {}, "ended after"},
      {"HTTP/2 offered, huge headers", offers_h2.url("/huge-headers"), {.stall_timeout = std::chrono::seconds(1)},
       "download failed"},
      {"HTTP/2 offered, closed after the protocol choice", h2->closes->url("/file/release.zip"), {},
       "download failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int finished = 0;
    // A null chunk action is allowed.
    auto data = download_update(info(c.path), nullptr, [&] { ++finished; }, c.limits);
    ASSERT_FALSE(data);
    EXPECT_NE(data.error().find(c.error_part), std::string::npos) << data.error();
    EXPECT_EQ(finished, 0);
  }
  auto refused = info("/");
  // Nothing answers at this loopback address, so the download fails before any response. Both
  // actions are null here.
  refused.download_url = zelk::url::Url::parse("http://127.0.0.1:9/x.zip").value();
  EXPECT_FALSE(download_update(refused, nullptr, nullptr));
}

// A refused signature leaves the temporary folder as it was: no update folder,
// no file, no released shell resources. A correct one shows that the same
// release would otherwise have gone on to the start (which fails here, and
// takes its update folder with it).
TEST_F(DownloadTest, NothingIsWrittenBeforeTheSignatureHolds) {
  ASSERT_TRUE(server->ready());
  const fs::path keys = make_temp_dir();
  const std::string k = keys.string() + "/";
  const std::string installer = std::string("MZ\x90\0", 4) + std::string(4000, 'i');
  write_file(keys / "installer.exe", installer);
  // other.exe differs from installer.exe only by one byte at the end, so a signature over it must
  // not hold for the served file.
  write_file(keys / "other.exe", installer + "!");
  // The file the server gives out is the same as the one signed under keys.
  write_file(dir / "installer.exe", installer);
  ASSERT_TRUE(run("minisign -G -W -p " + k + "a.pub -s " + k + "a.key"));
  ASSERT_TRUE(run("minisign -G -W -p " + k + "b.pub -s " + k + "b.key"));
  // The old signature file is removed first, so a failed minisign run cannot leave a previous
  // signature in place. The trusted comment carries the version that the check compares with
  // UpdateInfo::version.
  auto sign = [&](const std::string& key, const std::string& file, const std::string& version) {
    const std::string sig = k + "sig";
    fs::remove(sig);
    EXPECT_TRUE(run("minisign -S -s " + k + key + " -m " + k + file + " -x " + sig +
                    " -t 'timestamp:1700000000\tversion:" + version + "'"));
    return to_base64(read_file(sig));
  };
  struct Case {
    const char* what;
    std::string signature;
    bool installs;
  };
  const Case cases[] = {
      {"signature over other bytes", sign("a.key", "other.exe", "0.2.0"), false},
      {"signature by another key", sign("b.key", "installer.exe", "0.2.0"), false},
      {"signed for another version", sign("a.key", "installer.exe", "0.1.9"), false},
      {"good signature", sign("a.key", "installer.exe", "0.2.0"), true},
  };
  const std::string pubkey = to_base64(read_file(keys / "a.pub"));
  // The signatures and the public key are already held in memory, so the key files are no longer
  // needed.
  fs::remove_all(keys);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of this test's own, so that no other process's files count.
    const fs::path temp = make_temp_dir();
    setenv("TMPDIR", temp.c_str(), 1);
    int hooks = 0;
    UpdateInfo i = info("/file/installer.exe");
    i.version = "0.2.0";
    i.product_name = "ZELK";
    i.pubkey = pubkey;
    i.signature = c.signature;
    i.before_exit_hook = [&] { ++hooks; };
    // The installer cannot start here, so even a good one comes back as an error.
    EXPECT_FALSE(download_and_install_update(i, nullptr, nullptr));
    std::vector<std::string> written;
    // Any file or folder under the case's TMPDIR, at any depth, would show up here.
    for (const auto& e : fs::recursive_directory_iterator(temp)) written.push_back(e.path().filename());
    unsetenv("TMPDIR");
    fs::remove_all(temp);
    EXPECT_EQ(written, std::vector<std::string>{});
    // The hook runs only with the good signature, so the check happens before the hook and before
    // any write.
    EXPECT_EQ(hooks, c.installs ? 1 : 0);
  }
}

}  // namespace
