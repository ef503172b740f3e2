// Verifying a 256 MiB release against the minisign tool itself, interleaved in
// one run so that the machine's load hits both sides alike. Each iteration times
// our verification and then `minisign -V` on the same file; the counters give
// the tool's time and the ratio ours / tool (target: at most 1.05).
//
//   build/bench/minisign/minisign_bench [--size-mib=N] [google benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/minisign/minisign.h"

// Passed to posix_spawnp, so the tool inherits this process's environment, PATH included for the
// lookup.
extern char** environ;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

// Created by prepare before any benchmark runs and removed at the end of main.
fs::path work_dir;
// Set from --size-mib= in main before prepare writes the data file.
size_t size_mib = 256;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sized from the file and filled by read until it is full, or until read returns zero or an error.
// A short read leaves the remaining bytes zero.
std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::vector<uint8_t> out(fs::file_size(p));
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return out;
}

// Spawns the named program found through PATH, with stdin, stdout and stderr bound to /dev/null,
// and waits for it. The result is true only when it started and then exited normally with status
// 0.
bool run_quiet(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes a fresh temporary directory, a key pair with no password (-W), size_mib MiB of data and
// two signatures of that data. Any failure aborts before a benchmark runs.
void prepare() {
  char tmpl[] = "/tmp/zelk-minisign-bench-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  work_dir = tmpl;
  const std::string d = work_dir.string() + "/";
  if (!run_quiet({"minisign", "-G", "-W", "-p", d + "k.pub", "-s", d + "k.key"})) std::abort();
  {
    std::ofstream out(work_dir / "data", std::ios::binary);
    // The fixed seed gives the same bytes on every run. Each block is 2^17 words of 8 bytes, or 1
    // MiB, so the loop writes exactly size_mib MiB.
    std::mt19937_64 rng(1);
    std::vector<uint64_t> block(1 << 17);
    for (size_t written = 0; written < size_mib << 20; written += block.size() * 8) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 8));
    }
  }
  // One default signature and one legacy signature (-l), over the same data and with the same
  // trusted comment.
  if (!run_quiet({"minisign", "-S", "-s", d + "k.key", "-m", d + "data", "-x", d + "hashed.sig",
                  "-t", "version:0.2.0"}) ||
      !run_quiet({"minisign", "-S", "-l", "-s", d + "k.key", "-m", d + "data", "-x",
                  d + "legacy.sig", "-t", "version:0.2.0"})) {
    std::abort();
  }
}

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// range(0): 0 prehashed, 1 legacy. range(1): 0 data already in memory (as after
// a download), 1 verify_file on the file, which reads it as the tool does.
void BM_VerifyAgainstTool(benchmark::State& state) {
  const bool legacy = state.range(0) == 1;
  const bool from_file = state.range(1) == 1;
  const fs::path sig_path = work_dir / (legacy ? "legacy.sig" : "hashed.sig");
  const std::string pub_text = read_text(work_dir / "k.pub");
  const std::string sig_text = read_text(sig_path);
  std::vector<uint8_t> in_memory;
  // Read once, outside the timed loop, so the in-memory case times verification alone.
  if (!from_file) in_memory = read_bytes(work_dir / "data");

  double ours = 0, tool = 0;
  for (auto _ : state) {
    // Our time includes parsing the key and signature text, as the tool parses its files on each
    // run.
    auto t0 = clock_type::now();
    auto key = zelk::minisign::parse_public_key(pub_text);
    auto sig = zelk::minisign::parse_signature(sig_text);
    if (!key || !sig) {
      state.SkipWithError("parse failed");
      break;
    }
    bool ok;
    if (from_file) {
      ok = static_cast<bool>(zelk::minisign::verify_file(*key, *sig, work_dir / "data"));
    } else {
      ok = static_cast<bool>(zelk::minisign::verify(*key, *sig, in_memory));
    }
    const double t_ours = seconds_since(t0);
    if (!ok) {
      state.SkipWithError("verification failed");
      break;
    }
    t0 = clock_type::now();
    std::vector<std::string> args = {"minisign", "-V", "-q", "-p", (work_dir / "k.pub").string(),
                                     "-x", sig_path.string(), "-m", (work_dir / "data").string()};
    // -H goes right after -V for the prehashed case, so the tool is asked to check the prehashed
    // form.
    if (!legacy) args.insert(args.begin() + 2, "-H");
    if (!run_quiet(args)) {
      state.SkipWithError("minisign -V failed");
      break;
    }
    const double t_tool = seconds_since(t0);
    // Manual time: only our verification is reported as the iteration time, and the tool's time
    // goes into the counters.
    state.SetIterationTime(t_ours);
    ours += t_ours;
    tool += t_tool;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["tool_ms"] = n > 0 ? tool / n * 1000 : 0;
  state.counters["ours_ms"] = n > 0 ? ours / n * 1000 : 0;
  // Example: 1000 ms ours against 975 ms tool, summed over the iterations, gives a ratio of about
  // 1.026, under the 1.05 target.
  state.counters["ratio"] = tool > 0 ? ours / tool : 0;
  // Bytes use the current size_mib, so the throughput stays right when --size-mib changes the
  // file.
  state.SetBytesProcessed(static_cast<int64_t>(n) * static_cast<int64_t>(size_mib << 20));
}

// Five fixed iterations per case, each one timing ours and then the tool back to back.
BENCHMARK(BM_VerifyAgainstTool)
    ->ArgNames({"legacy", "from_file"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Scanned before benchmark::Initialize sees argv. A value that does not parse as a number
    // gives 0 and so an empty data file.
    if (std::strncmp(argv[i], "--size-mib=", 11) == 0) size_mib = std::strtoul(argv[i] + 11, nullptr, 10);
  }
  benchmark::Initialize(&argc, argv);
  prepare();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The work directory is removed only on this normal exit; an abort leaves it under /tmp.
  fs::remove_all(work_dir);
  return 0;
}
