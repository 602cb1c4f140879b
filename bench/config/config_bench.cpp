// How long the authority takes to decide one page call, and how long the
// whole application context takes to build, each beside a baseline:
//  - decisions beside a bare std::map look-up of the same key (the floor any
//    table-based decision pays) and beside the remote pattern's test alone,
//    remote ones both for a real page's repeated address and for a distinct
//    address per call;
//  - the context build beside the manifest catalogue alone and one compile
//    of the remote pattern, and beside the context as it was built when every
//    remote entry compiled a pattern of its own;
//  - the resident memory each of those adds, measured in a fresh process
//    each (RssDelta rows: the counter rss_kb).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "config/authority.h"
#include "config/context.h"
#include "config/manifests.h"
#include "config/remote_url_pattern.h"
#include "page_services/opener/scope.h"
#include "watched_benchmark.h"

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

KEMRO_BENCHMARK(BM_BaselinePathPatternOrdinary);
KEMRO_BENCHMARK(BM_PathPatternManyRecursiveWildcards)->Unit(benchmark::kMicrosecond);

KEMRO_BENCHMARK(BM_BaselineMapLookup);
KEMRO_BENCHMARK(BM_BaselinePatternTest);
KEMRO_BENCHMARK(BM_DecideAdmittedLocal);
KEMRO_BENCHMARK(BM_DecideAdmittedRemote);
KEMRO_BENCHMARK(BM_DecideRefusedRemote);
KEMRO_BENCHMARK(BM_DecideRefusedUnknownKey);
KEMRO_BENCHMARK(BM_DecideAdmittedRemoteDistinct);
KEMRO_BENCHMARK(BM_DecideRefusedRemoteDistinct);

// ---- Building the context ----

constexpr std::string_view kRemotePattern = "http://127.0.0.1:*";

// The context as it was built before remote entries shared their pattern:
// every remote entry holds a compile of its own.
kemro::shell::Context context_with_own_patterns() {
  // Held across the build, so that the build itself compiles nothing and
  // the 96 own compiles below are the whole pattern cost.
  auto held = kemro::config::remote_url_pattern(kRemotePattern);
  kemro::shell::Context context = kemro::config::generated_context({});
  for (auto& [key, entries] : context.authority.allowed_commands) {
    for (auto& entry : entries) {
      if (auto* remote = std::get_if<kemro::shell::acl::RemoteUrlPattern>(&entry.context)) {
        remote->pattern = *kemro::config::compile_remote_url_pattern(remote->text);
      }
    }
  }
  return context;
}

std::vector<std::shared_ptr<const kemro::url_pattern::UrlPattern>> own_patterns_96() {
  std::vector<std::shared_ptr<const kemro::url_pattern::UrlPattern>> patterns;
  for (int i = 0; i < 96; ++i) {
    patterns.push_back(*kemro::config::compile_remote_url_pattern(kRemotePattern));
  }
  return patterns;
}

void BM_GeneratedContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kemro::config::generated_context({}));
}

void BM_GeneratedContextOwnPatterns(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(context_with_own_patterns());
}

void BM_BaselineManifestCatalogue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kemro::config::manifest_catalogue());
}

void BM_BaselineOnePatternCompile(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kemro::config::compile_remote_url_pattern(kRemotePattern));
  }
}

void BM_BaselineOwnPatterns96(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(own_patterns_96());
}

// Resident memory: each row runs this program again as a probe that builds
// one thing, keeps it, and prints how much its resident set grew; a fresh
// process, so that no memory freed by earlier rows is reused.
constexpr std::string_view kProbeOption = "--rss-probe=";

long resident_bytes() {
  long pages_total = 0, pages_resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  int read = std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident);
  std::fclose(statm);
  return read == 2 ? pages_resident * sysconf(_SC_PAGESIZE) : -1;
}

template <typename Build>
int probe(Build build) {
  long before = resident_bytes();
  auto kept = build();
  benchmark::DoNotOptimize(kept);
  long after = resident_bytes();
  std::printf("%ld\n", after - before);
  return 0;
}

int run_probe(std::string_view what) {
  if (what == "context") return probe([] { return kemro::config::generated_context({}); });
  if (what == "context-own-patterns") return probe(context_with_own_patterns);
  if (what == "catalogue") return probe(kemro::config::manifest_catalogue);
  if (what == "one-compile") {
    return probe([] { return kemro::config::compile_remote_url_pattern(kRemotePattern); });
  }
  if (what == "own-patterns-96") return probe(own_patterns_96);
  std::fprintf(stderr, "unknown probe %.*s\n", static_cast<int>(what.size()), what.data());
  return 2;
}

void BM_RssDelta(benchmark::State& state, std::string_view what) {
  long bytes = -1;
  for (auto _ : state) {
    std::string command = "/proc/" + std::to_string(getpid()) + "/exe " +
                          std::string(kProbeOption) + std::string(what);
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr || std::fscanf(child, "%ld", &bytes) != 1) bytes = -1;
    if (child != nullptr) pclose(child);
  }
  if (bytes < 0) state.SkipWithError("the probe gave no figure");
  state.counters["rss_kb"] = static_cast<double>(bytes) / 1024.0;
}

KEMRO_BENCHMARK(BM_BaselineManifestCatalogue)->Unit(benchmark::kMicrosecond);
KEMRO_BENCHMARK(BM_BaselineOnePatternCompile)->Unit(benchmark::kMicrosecond);
KEMRO_BENCHMARK(BM_BaselineOwnPatterns96)->Unit(benchmark::kMicrosecond);
KEMRO_BENCHMARK(BM_GeneratedContext)->Unit(benchmark::kMicrosecond);
KEMRO_BENCHMARK(BM_GeneratedContextOwnPatterns)->Unit(benchmark::kMicrosecond);
KEMRO_BENCHMARK_CAPTURE(BM_RssDelta, one_compile, "one-compile")->Iterations(1);
KEMRO_BENCHMARK_CAPTURE(BM_RssDelta, own_patterns_96, "own-patterns-96")->Iterations(1);
KEMRO_BENCHMARK_CAPTURE(BM_RssDelta, catalogue, "catalogue")->Iterations(1);
KEMRO_BENCHMARK_CAPTURE(BM_RssDelta, context, "context")->Iterations(1);
KEMRO_BENCHMARK_CAPTURE(BM_RssDelta, context_own_patterns, "context-own-patterns")->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).starts_with(kProbeOption)) {
    return run_probe(std::string_view(argv[1]).substr(kProbeOption.size()));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
