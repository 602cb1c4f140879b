// How long the authority takes to decide one page call, and how long the
// whole application context takes to build, each beside a baseline:
//  - decisions beside a bare std::map look-up of the same key (the floor any
//    table-based decision pays) and beside the remote pattern's test alone,
//    remote ones both for a real page's repeated address and for a distinct
//    address per call;
//  - the context build beside its two largest parts, the manifest catalogue
//    and the 96 remote-address patterns.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/authority.h"
#include "config/context.h"
#include "config/manifests.h"
#include "config/remote_url_pattern.h"

namespace {

using kemro::shell::acl::Authority;
using kemro::shell::acl::CallSite;
using kemro::shell::acl::Origin;

const Authority& authority() {
  static const Authority built = *kemro::config::build_authority();
  return built;
}

void decide(benchmark::State& state, std::string_view key, const Origin& origin) {
  const Authority& table = authority();
  CallSite call{.command_key = key, .window_label = "main", .webview_label = "main",
                .origin = origin};
  bool admitted = table.resolve_access(call).has_value();
  state.SetLabel(admitted ? "admitted" : "refused");
  for (auto _ : state) benchmark::DoNotOptimize(table.resolve_access(call));
}

const Origin kLocal{.kind = Origin::Kind::kLocal, .url = ""};
const Origin kBackend{.kind = Origin::Kind::kRemote, .url = "http://127.0.0.1:41234/items?page=2"};
const Origin kForeign{.kind = Origin::Kind::kRemote, .url = "https://127.0.0.1:41234/"};

void BM_DecideAdmittedLocal(benchmark::State& state) {
  decide(state, "plugin:window|is_maximized", kLocal);
}
void BM_DecideAdmittedRemote(benchmark::State& state) {
  decide(state, "plugin:window|is_maximized", kBackend);
}
// A granted key from a page the pattern refuses: both entries are tried.
void BM_DecideRefusedRemote(benchmark::State& state) {
  decide(state, "plugin:window|is_maximized", kForeign);
}
// A key the grant lacks: refused at the look-up.
void BM_DecideRefusedUnknownKey(benchmark::State& state) {
  decide(state, "plugin:shell|execute", kLocal);
}

// The remote decision with a distinct page address on every call (a pool
// of 4,096 cycled through), so no memo of a decided address can answer it;
// the rows above repeat one real page's address.
constexpr std::size_t kDistinctAddresses = 4096;

std::vector<Origin> distinct_origins(std::string_view before, std::string_view after) {
  std::vector<Origin> origins;
  origins.reserve(kDistinctAddresses);
  for (std::size_t i = 0; i < kDistinctAddresses; ++i) {
    std::string number = std::to_string(i);
    origins.push_back({.kind = Origin::Kind::kRemote,
                       .url = std::string(before) + number + std::string(after) + number});
  }
  return origins;
}

void decide_distinct(benchmark::State& state, std::string_view key,
                     const std::vector<Origin>& origins) {
  const Authority& table = authority();
  const auto call_from = [&](const Origin& origin) {
    return CallSite{.command_key = key, .window_label = "main", .webview_label = "main",
                    .origin = origin};
  };
  const bool admitted = table.resolve_access(call_from(origins.front())).has_value();
  for (const Origin& origin : origins) {
    if (table.resolve_access(call_from(origin)).has_value() != admitted) {
      state.SkipWithError("the addresses are not decided alike");
      return;
    }
  }
  state.SetLabel(admitted ? "admitted" : "refused");
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.resolve_access(call_from(origins[next])));
    next = (next + 1) & (kDistinctAddresses - 1);
  }
}

void BM_DecideAdmittedRemoteDistinct(benchmark::State& state) {
  static const std::vector<Origin> origins =
      distinct_origins("http://127.0.0.1:43123/app/page/", "?x=1#top");
  decide_distinct(state, "plugin:window|is_maximized", origins);
}
void BM_DecideRefusedRemoteDistinct(benchmark::State& state) {
  static const std::vector<Origin> origins =
      distinct_origins("https://127.0.0.1:43123/app/", "?x=");
  decide_distinct(state, "plugin:window|is_maximized", origins);
}

void BM_BaselineMapLookup(benchmark::State& state) {
  std::map<std::string, int> keys;
  for (const auto& [key, entries] : authority().allowed_commands) keys.emplace(key, 0);
  std::string_view wanted = "plugin:window|is_maximized";
  for (auto _ : state) benchmark::DoNotOptimize(keys.find(std::string(wanted)));
}

void BM_BaselinePatternTest(benchmark::State& state) {
  auto pattern = *kemro::config::remote_url_pattern("http://127.0.0.1:*");
  for (auto _ : state) benchmark::DoNotOptimize(pattern.pattern->test(kBackend.url));
}

void BM_GeneratedContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kemro::config::generated_context({}));
}

void BM_BaselineManifestCatalogue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kemro::config::manifest_catalogue());
}

void BM_BaselineRemotePatterns96(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 96; ++i) {
      benchmark::DoNotOptimize(kemro::config::remote_url_pattern("http://127.0.0.1:*"));
    }
  }
}

BENCHMARK(BM_BaselineMapLookup);
BENCHMARK(BM_BaselinePatternTest);
BENCHMARK(BM_DecideAdmittedLocal);
BENCHMARK(BM_DecideAdmittedRemote);
BENCHMARK(BM_DecideRefusedRemote);
BENCHMARK(BM_DecideRefusedUnknownKey);
BENCHMARK(BM_DecideAdmittedRemoteDistinct);
BENCHMARK(BM_DecideRefusedRemoteDistinct);
BENCHMARK(BM_BaselineManifestCatalogue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineRemotePatterns96)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratedContext)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
