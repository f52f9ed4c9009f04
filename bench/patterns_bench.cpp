// Moire's screen cell, through the whole frame road on one thread and on
// all: "Cached" on a 1920 x 1080 frame (720 / 1920 is exact in single
// precision, so the cell is built once), "Rebuilt" on 1900 x 1080 (720 /
// 1900 is not: the cell is built again on every frame). "Build/N:2^25"
// times one cell build alone near the cap (Printer Res 3000, Frequency 1 on
// a frame 1390 wide: r 2897, t 5017, 33.6 million entries) with the peak
// memory it takes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench_runs.h"
#include "effect_harness.h"
#include "effects/stylise/Moire/Moire.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_Moire();

namespace {

void render_moire(benchmark::State& state, int width, int threads) {
  ThreadsGuard guard(threads);
  EffectHarness h(zephrons_descriptor_Moire(), width, 1080);
  fill_noise(h.input(0), 7);
  double time = 0;
  for (auto _ : state)
    if (h.render(time++) != 1) {
      state.SkipWithError("frame refused");
      break;
    }
}

// The process's peak resident size in MiB, after resetting it.
double peak_mib(bool reset) {
  if (reset) {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    return 0;
  }
  double kib = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atof(line + 6);
    std::fclose(f);
  }
  return kib / 1024;
}

void build_near_cap(benchmark::State& state) {
  const ScreenParams p = {0, (float)(720.0 / 1390.0), 30.0f, 3000.0f};
  double entries = 0, peak = 0;
  for (auto _ : state) {
    peak_mib(true);
    const double before = peak_mib(false);
    ScreenCell* cell = Moire::build_screen_cell(p);
    if (!cell) {
      state.SkipWithError("no cell");
      break;
    }
    entries = (double)cell->N;
    peak = peak_mib(false) - before;
    free_screen_cell(cell);
  }
  state.counters["entries"] = entries;
  state.counters["peak_MiB"] = peak;
}

}  // namespace

int main(int argc, char** argv) {
  const int all = (int)std::thread::hardware_concurrency();
  for (int threads : {1, all}) {
    const std::string t = "/threads:" + std::to_string(threads);
    timed_runs(benchmark::RegisterBenchmark(("Moire/Cached/1920x1080" + t).c_str(), render_moire, 1920, threads), 3);
    timed_runs(benchmark::RegisterBenchmark(("Moire/Rebuilt/1900x1080" + t).c_str(), render_moire, 1900, threads), 3);
  }
  benchmark::RegisterBenchmark("Moire/Build/N:2^25", build_near_cap)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
  return run_benchmarks(argc, argv);
}
