// How long the authority takes to decide one page call, and how long the
// whole application context takes to build, each beside a baseline:
//  - decisions beside a bare std::map look-up of the same key (the floor any
//    table-based decision pays) and beside the remote pattern's test alone;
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
#include "page_services/opener/scope.h"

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

// The opener's path-pattern match: the home-folder pattern against an
// ordinary path as the baseline, beside the worst case for a backtracking
// matcher (five "**" and a last component that never matches, against a path
// of 200 components).
std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

void path_match(benchmark::State& state, std::string_view pattern_text, const std::string& path) {
  auto pattern = kemro::page_services::opener::PathPattern::parse(pattern_text, std::nullopt);
  const std::filesystem::path target(path);
  state.SetLabel(pattern.matches(target) ? "matches" : "no match");
  for (auto _ : state) benchmark::DoNotOptimize(pattern.matches(target));
}

void BM_BaselinePathPatternOrdinary(benchmark::State& state) {
  path_match(state, "/home/user/**", "/home/user/Documents/reports/2026/summary.pdf");
}

void BM_PathPatternManyRecursiveWildcards(benchmark::State& state) {
  path_match(state, repeated("/**/*", 5) + "/z", repeated("/a", 200));
}

BENCHMARK(BM_BaselinePathPatternOrdinary);
BENCHMARK(BM_PathPatternManyRecursiveWildcards)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_BaselineMapLookup);
BENCHMARK(BM_BaselinePatternTest);
BENCHMARK(BM_DecideAdmittedLocal);
BENCHMARK(BM_DecideAdmittedRemote);
BENCHMARK(BM_DecideRefusedRemote);
BENCHMARK(BM_DecideRefusedUnknownKey);
BENCHMARK(BM_BaselineManifestCatalogue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineRemotePatterns96)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratedContext)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
