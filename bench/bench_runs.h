// Shared by the benchmarks: how a rendering case is timed, and main's tail.
#pragma once

#include <benchmark/benchmark.h>

// Wall-clock milliseconds over `repetitions` runs of at least 0.2 s each,
// only their aggregates reported.
inline benchmark::internal::Benchmark* timed_runs(benchmark::internal::Benchmark* b, int repetitions) {
  return b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->MinTime(0.2);
}

// Runs every registered benchmark as the command line selects.
inline int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
