#include "platform/wincmd/wincmd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using namespace zelk::wincmd;
using Args = std::vector<std::string>;

namespace {

struct Quoting {
  std::string arg, nsis, msi;
};

TEST(Quoting, Table) {
  const Quoting cases[] = {
      {"", R"("")", R"("""")"},
      {"plain", "plain", "plain"},
      {"a b", R"("a b")", R"(""a b"")"},
      {"a\tb", "\"a\tb\"", "a\tb"},
      {R"(a"b)", R"(a\"b)", R"(""a""""b"")"},
      {R"(say "hi" now)", R"("say \"hi\" now")", R"(""say """"hi"""" now"")"},
      {R"(a\"b)", R"(a\\\"b)", R"(""a\""""b"")"},
      {R"(a\\"b)", R"(a\\\\\"b)", R"(""a\\""""b"")"},
      {R"(a\b)", R"(a\b)", R"(a\b)"},
      {R"(C:\dir\)", R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")", R"(""C:\my dir\"")"},
      {R"(a b\\)", R"("a b\\\\")", R"(""a b\\"")"},
      {"/flag", R"("/flag")", "/flag"},
      {"zelk://open/call?id=1", R"("zelk://open/call?id=1")", "zelk://open/call?id=1"},
      {"-key=value", "-key=value", "-key=value"},
      {"-key=a b", R"("-key=a b")", R"(-key=""a b"")"},
      {"--key=a b=c", R"("--key=a b=c")", R"(--key=""a b=c"")"},
      {R"(-key="x")", R"(-key=\"x\")", R"(-key=""""""x"""""")"},
      {"-novalue x", R"("-novalue x")", R"(""-novalue x"")"},
      {"key=a b", R"("key=a b")", R"(""key=a b"")"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff", "a\xff", "a\xef\xbf\xbd"},
      {"a\xe2\x82 b", "\"a\xe2\x82 b\"", "\"\"a\xef\xbf\xbd b\"\""},
      {"\xed\xa0\x80", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(quote_nsis_argument(c.arg), c.nsis);
    EXPECT_EQ(quote_msi_argument(c.arg), c.msi);
  }
}

TEST(Parameters, Nsis) {
  struct Case {
    InstallMode mode;
    Args program, installer;
    std::string expected;
  };
  const Case cases[] = {
      {InstallMode::passive, {}, {}, "/P /UPDATE /R /ARGS"},
      {InstallMode::quiet, {}, {}, "/S /UPDATE /R /ARGS"},
      {InstallMode::basic_ui, {}, {}, "/UPDATE /ARGS"},
      {InstallMode::passive, {"zelk://open/room"}, {}, R"(/P /UPDATE /R /ARGS "zelk://open/room")"},
      {InstallMode::quiet, {"", "a b", "x"}, {"/D=C:\\Apps"},
       R"(/S /UPDATE /R /ARGS "" "a b" x /D=C:\Apps)"},
      {InstallMode::basic_ui, {"--flag"}, {"/NCRC", "/x"}, "/UPDATE /ARGS --flag /NCRC /x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(nsis_parameters(c.mode, c.program, c.installer), c.expected);
  }
}

TEST(Parameters, WindowsInstaller) {
  const std::string pkg = R"(C:\Temp\ZELK-0.2.0-updater-a1B2c3\ZELK-0.2.0-installer.msi)";
  const std::string i = R"(/i "C:\Temp\ZELK-0.2.0-updater-a1B2c3\ZELK-0.2.0-installer.msi" )";
  struct Case {
    InstallMode mode;
    Args program, installer;
    std::string expected;
  };
  const Case cases[] = {
      {InstallMode::passive, {}, {}, i + R"(/passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {InstallMode::quiet, {}, {}, i + R"(/quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {InstallMode::basic_ui, {}, {}, i + R"(/qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {InstallMode::passive, {"zelk://open/room"}, {},
       i + R"(/passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="zelk://open/room")"},
      {InstallMode::passive, {""}, {},
       i + R"(/passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="""""")"},
      {InstallMode::quiet, {"-key=a b", "x y"}, {"TARGETDIR=C:\\x", "/l*v log.txt"},
       i + R"(/quiet /promptrestart TARGETDIR=C:\x /l*v log.txt AUTOLAUNCHAPP=True )"
           R"(LAUNCHAPPARGS="-key=""a b"" ""x y""")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(msi_parameters(c.mode, pkg, c.program, c.installer), c.expected);
  }
}

TEST(Split, Table) {
  struct Case {
    std::string line;
    Args expected;
  };
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a b", {"a", "b"}},
      {"  a\t\tb  ", {"a", "b"}},
      {R"("")", {""}},
      {R"("" "")", {"", ""}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"(a\b c\\)", {R"(a\b)", R"(c\\)"}},
      {R"("a""b")", {R"(a"b)"}},
      {R"("a"" b")", {R"(a" b)"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("open ended)", {"open ended"}},
      {R"("C:\my dir\\")", {R"(C:\my dir\)"}},
      {R"(/P /UPDATE /R /ARGS "zelk://open/room")", {"/P", "/UPDATE", "/R", "/ARGS", "zelk://open/room"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_command_line(c.line), c.expected);
  }
}

// Whatever NSIS quoting writes, the C runtime's rules read back unchanged.
TEST(Split, RoundTripsNsisQuoting) {
  const Args tricky = {"", " ", "\t", "\"", "\\", "\\\\", "a\\", "a b\\", "a b\\\\", "\\\"",
                       "\\\\\"", "a\"b\"c", "\"\"", "/", "C:\\Program Files\\",
                       "x\\\\\"y z", "  two  spaces ", "caf\xc3\xa9 \xff", "-k=\"v w\"",
                       "zelk://open/room?x=1&y=\"2\""};
  for (size_t start = 0; start < tricky.size(); ++start) {
    // Every argument alone, and runs of neighbours together.
    for (size_t len : {size_t{1}, size_t{3}}) {
      Args args(tricky.begin() + static_cast<long>(start),
                tricky.begin() + static_cast<long>(std::min(tricky.size(), start + len)));
      const std::string line = nsis_parameters(InstallMode::passive, args, {});
      Args expected = {"/P", "/UPDATE", "/R", "/ARGS"};
      expected.insert(expected.end(), args.begin(), args.end());
      EXPECT_EQ(split_command_line(line), expected) << line;
    }
  }
}

class ShellExecute : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelk-wincmd-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path write_file(const std::string& name, const std::string& content, fs::perms perms) {
    const fs::path p = dir / name;
    std::ofstream(p) << content;
    fs::permissions(p, perms);
    return p;
  }

  fs::path dir;
};

TEST_F(ShellExecute, StartsTheFileWithSplitArguments) {
  const fs::path out = dir / "argv";
  // Writes its arguments NUL-separated, then renames, so the test never reads
  // a half-written file.
  const fs::path script = write_file(
      "setup with space.exe",
      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + out.string() +
          ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() + "'\n",
      fs::perms::owner_all);
  const Args program = {"zelk://open/room?x=1", "", "a \"b\" c\\"};
  const std::string params = nsis_parameters(InstallMode::passive, program, Args{"/D=x"});
  EXPECT_GT(shell_execute_open(script.string(), params), 32);

  for (int i = 0; i < 500 && !fs::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(out));
  std::ifstream in(out, std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(in), {}};
  Args seen;
  for (size_t pos = 0; pos < raw.size();) {
    const size_t end = raw.find('\0', pos);
    seen.push_back(raw.substr(pos, end - pos));
    pos = end + 1;
  }
  EXPECT_EQ(seen, (Args{"/P", "/UPDATE", "/R", "/ARGS", "zelk://open/room?x=1", "",
                        "a \"b\" c\\", "/D=x"}));
}

TEST_F(ShellExecute, FailuresAsWindowsCodes) {
  const fs::path plain = write_file("plain.exe", "#!/bin/sh\n", fs::perms::owner_read |
                                                                    fs::perms::owner_write);
  const fs::path unknown = write_file("unknown.exe", "MZ not for this system", fs::perms::owner_all);
  struct Case {
    std::string file;
    int code;
  };
  const Case cases[] = {
      {(dir / "missing.exe").string(), se_err_fnf},
      {(dir / "no-such-folder" / "setup.exe").string(), se_err_pnf},
      {(plain / "below-a-file.exe").string(), se_err_pnf},
      {plain.string(), se_err_accessdenied},
      {dir.string(), se_err_accessdenied},
      {unknown.string(), se_err_noassoc},
      {"", se_err_fnf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(shell_execute_open(c.file, "/P /UPDATE"), c.code);
  }
}

}  // namespace
