// TV's chain on a 1920x1080 frame through the whole frame road, on one
// thread and on all: at its defaults (black and white, snow, horizontal
// hold) and at "Overload" (every stage on). Beside them, timed in the same
// run, one plain copy of an HD internal image: a chain of thirteen passes
// costs at least thirteen of those.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_runs.h"
#include "effect_harness.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_TV();

namespace {

constexpr int kW = 1920, kH = 1080;

void render(benchmark::State& state, int preset, int threads) {
  ThreadsGuard guard(threads);
  EffectHarness h(zephrons_descriptor_TV(), kW, kH);
  fill_noise(h.input(0), 7);
  if (preset >= 0) h.set_option("Demos: %s", preset);
  double frame = 1;
  for (auto _ : state)
    if (h.render(frame++) != 1) {
      state.SkipWithError("frame refused");
      break;
    }
}

void hd_copy(benchmark::State& state, int threads) {
  ThreadsGuard guard(threads);
  RgbaImage a(kW, kH), b(kW, kH);
  a.fill(1000, 2000, 3000, 32767);
  for (auto _ : state) {
    b.copy_from(a);
    benchmark::DoNotOptimize(b.pixels);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int all = (int)std::thread::hardware_concurrency();
  for (int threads : {1, all}) {
    const std::string t = "/threads:" + std::to_string(threads);
    timed_runs(benchmark::RegisterBenchmark(("TV/defaults" + t).c_str(), render, -1, threads), 3);
    timed_runs(benchmark::RegisterBenchmark(("TV/Overload" + t).c_str(), render, 6, threads), 3);
    timed_runs(benchmark::RegisterBenchmark(("HDCopy" + t).c_str(), hd_copy, threads), 3);
  }
  return run_benchmarks(argc, argv);
}
