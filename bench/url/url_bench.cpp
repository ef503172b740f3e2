// Parse time against input size for inputs that would be quadratic in a naive
// parser. Time per byte should stay flat across the sizes.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/url/url.h"

namespace {

std::string build(std::string_view head, std::string_view unit, size_t size) {
  std::string s(head);
  while (s.size() < size) s += unit;
  return s;
}

void parse_input(benchmark::State& state, std::string_view head, std::string_view unit) {
  // The input is built outside the timed loop, and bytes processed use its real length, not
  // range(0).
  std::string input = build(head, unit, static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zelk::url::Url::parse(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void BM_DotDotSegments(benchmark::State& state) { parse_input(state, "http://h/", "../"); }
void BM_EncodedDotSegments(benchmark::State& state) { parse_input(state, "http://h/", "%2e%2E/a/"); }
void BM_Credentials(benchmark::State& state) { parse_input(state, "http://", "a@"); }
void BM_ManyLabels(benchmark::State& state) { parse_input(state, "http://", "a."); }
void BM_OpaquePath(benchmark::State& state) { parse_input(state, "sc:", "\xFF "); }
void BM_Query(benchmark::State& state) { parse_input(state, "https://zelk.app/?", "\xC3\xBC&a=b"); }

// Sizes run from 4 KiB to 1 MiB in steps of four, so a quadratic parser's time per byte would grow
// fourfold at each step.
BENCHMARK(BM_DotDotSegments)->RangeMultiplier(4)->Range(1 << 12, 1 << 20);
BENCHMARK(BM_EncodedDotSegments)->RangeMultiplier(4)->Range(1 << 12, 1 << 20);
BENCHMARK(BM_Credentials)->RangeMultiplier(4)->Range(1 << 12, 1 << 20);
BENCHMARK(BM_ManyLabels)->RangeMultiplier(4)->Range(1 << 12, 1 << 20);
BENCHMARK(BM_OpaquePath)->RangeMultiplier(4)->Range(1 << 12, 1 << 20);
BENCHMARK(BM_Query)->RangeMultiplier(4)->Range(1 << 12, 1 << 20);

}  // namespace
