// Cost of deciding a page address against the backend pattern
// "http://127.0.0.1:*", read as ratios against the baselines beside it:
//  - OriginPrefixCompare: a plain string compare of the origin prefix (what
//    a naive check would cost; it is not a sound check);
//  - UrlParse: parsing the address alone, which every pattern test includes,
//    beside UrlParseGeneral, the general parser without the plain-address
//    shortcut;
//  - PatternTest: the compiled pattern's test(), built once;
//  - PatternBuildAndTest: building the pattern as remote_url_pattern does,
//    then testing, per call.
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "config/remote_url_pattern.h"
#include "url/plain.h"
#include "url/url.h"
#include "watched_benchmark.h"

namespace {

constexpr std::array<std::string_view, 4> kAddresses{
    "http://127.0.0.1:43123/",
    "http://127.0.0.1:43123/app/page?x=1#top",
    "https://127.0.0.1:1/",  // refused: scheme
    "http://127.0.0.1.evil.test/",  // refused: host
};
constexpr std::string_view kPattern = "http://127.0.0.1:*";

void OriginPrefixCompare(benchmark::State& state) {
  const std::string_view address = kAddresses[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    std::string_view subject = address;
    benchmark::DoNotOptimize(subject);
    benchmark::DoNotOptimize(subject.starts_with("http://127.0.0.1:"));
  }
}

void UrlParse(benchmark::State& state) {
  const std::string_view address = kAddresses[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(kemro::url::parse(address));
}

// The general parser alone, without the shortcut parse() takes for plain
// addresses: what every address cost before it.
void UrlParseGeneral(benchmark::State& state) {
  const std::string_view address = kAddresses[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(kemro::url::parse_general(address));
}

void PatternTest(benchmark::State& state) {
  const std::string_view address = kAddresses[static_cast<std::size_t>(state.range(0))];
  auto remote = kemro::config::remote_url_pattern(kPattern);
  if (!remote) {
    state.SkipWithError(remote.error().message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(remote->pattern->test(address));
}

void PatternBuildAndTest(benchmark::State& state) {
  const std::string_view address = kAddresses[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    auto remote = kemro::config::remote_url_pattern(kPattern);
    benchmark::DoNotOptimize(remote && remote->pattern->test(address));
  }
}

KEMRO_BENCHMARK(OriginPrefixCompare)->DenseRange(0, 3);
KEMRO_BENCHMARK(UrlParse)->DenseRange(0, 3);
KEMRO_BENCHMARK(UrlParseGeneral)->DenseRange(0, 3);
KEMRO_BENCHMARK(PatternTest)->DenseRange(0, 3);
KEMRO_BENCHMARK(PatternBuildAndTest)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
