// The work done for every page call before a command body runs: the
// checker's decision and reading the arguments. set_badge from the main
// window on a page of the site is the common case; target under 5 us.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "lib/capabilities.h"
#include "platform/acl/acl.h"
#include "platform/ipc/args.h"
#include "platform/url/url.h"

namespace {

std::shared_ptr<const zelk::acl::PermissionAuthority> authority() {
  auto built = zelk::build_app_permissions("https://zelk.app");
  if (!built) std::abort();
  return *built;
}

const zelk::ipc::InvokePayload set_badge_args = nlohmann::json::parse(R"({"count":3})");

// Decision with the page's URL already parsed, then the argument.
void BM_DecisionAndSetBadgeArgs(benchmark::State& state) {
  const auto acl = authority();
  const auto page = zelk::url::Url::parse("https://zelk.app/workspace/room-42?tab=chat#latest");
  if (!page) std::abort();
  for (auto _ : state) {
    auto allowed = zelk::acl::authorize_call(
        *acl, {"set_badge", "main", "main", zelk::acl::CallingPage::remote(&*page)});
    auto count = zelk::ipc::command_arg_i64("set_badge", set_badge_args, "count");
    benchmark::DoNotOptimize(allowed);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_DecisionAndSetBadgeArgs);

// The same, parsing the page's URL on each call as the shell must.
void BM_DecisionWithUrlParseAndSetBadgeArgs(benchmark::State& state) {
  const auto acl = authority();
  for (auto _ : state) {
    auto page = zelk::url::Url::parse("https://zelk.app/workspace/room-42?tab=chat#latest");
    auto allowed = zelk::acl::authorize_call(
        *acl, {"set_badge", "main", "main", zelk::acl::CallingPage::remote(page ? &*page : nullptr)});
    auto count = zelk::ipc::command_arg_i64("set_badge", set_badge_args, "count");
    benchmark::DoNotOptimize(allowed);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_DecisionWithUrlParseAndSetBadgeArgs);

// A refused call: the www host over http, the last grant tried.
void BM_RefusedDecision(benchmark::State& state) {
  const auto acl = authority();
  const auto page = zelk::url::Url::parse("http://www.zelk.app/workspace");
  if (!page) std::abort();
  for (auto _ : state) {
    auto allowed = zelk::acl::authorize_call(
        *acl, {"set_badge", "main", "main", zelk::acl::CallingPage::remote(&*page)});
    benchmark::DoNotOptimize(allowed);
  }
}
BENCHMARK(BM_RefusedDecision);

}  // namespace

BENCHMARK_MAIN();
