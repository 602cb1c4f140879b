// Google Benchmark registrations whose every call has a time limit (see
// run_limit.h): a benchmark that hangs is reported by name and ends the
// program instead of running forever.
#pragma once

#include <chrono>

#include <benchmark/benchmark.h>

#include "run_limit.h"

namespace kemro::bench {

// The limit of one call of a Google Benchmark function (the library calls it
// once per batch of iterations, each batch sized to take about the minimum
// time): far above what any batch here takes.
inline constexpr std::chrono::seconds kBatchLimit(60);

// Registers `function` as the benchmark `name`, each call of it watched with
// kBatchLimit. Gives the library's handle for further settings.
template <typename Function>
benchmark::internal::Benchmark* register_watched(const char* name, Function function) {
  return benchmark::RegisterBenchmark(name, [name, function](benchmark::State& state) {
    WatchedRun run = watch(name, kBatchLimit);
    function(state);
  });
}

}  // namespace kemro::bench

#define KEMRO_BENCH_JOIN_(a, b) a##b
#define KEMRO_BENCH_JOIN(a, b) KEMRO_BENCH_JOIN_(a, b)
// Like BENCHMARK(function), every call watched with kBatchLimit:
//   KEMRO_BENCHMARK(BM_Parse)->Unit(benchmark::kMicrosecond);
#define KEMRO_BENCHMARK(function)                                          \
  [[maybe_unused]] static ::benchmark::internal::Benchmark* const         \
      KEMRO_BENCH_JOIN(kemro_watched_benchmark_, __LINE__) =               \
          ::kemro::bench::register_watched(#function, function)
// Like BENCHMARK_CAPTURE(function, label, arguments...).
#define KEMRO_BENCHMARK_CAPTURE(function, label, ...)                       \
  [[maybe_unused]] static ::benchmark::internal::Benchmark* const         \
      KEMRO_BENCH_JOIN(kemro_watched_benchmark_, __LINE__) =               \
          ::kemro::bench::register_watched(                                \
              #function "/" #label,                                        \
              [](benchmark::State& state) { function(state, __VA_ARGS__); })
