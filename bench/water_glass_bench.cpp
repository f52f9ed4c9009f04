// RainDrops at its heaviest presets ("Heavy Runny", "Steamy": the most
// sub-steps and drops, with wet glass and steam): time per frame once 100
// frames have filled the pane, and the process's peak resident memory.
// Glass and Lattice with chromatic aberration (three refraction passes)
// beside them. All cores; 720x576 and 1920x1080.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "effect_harness.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_RainDrops();
const PluginDescriptor& zephrons_descriptor_Glass();
const PluginDescriptor& zephrons_descriptor_Lattice();

namespace {

double peak_resident_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_maxrss / 1024.0;
}

void raindrops_after_100_frames(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  const double before = peak_resident_mib();
  EffectHarness harness(zephrons_descriptor_RainDrops(), w, h);
  fill_noise(harness.input(0), 3);
  harness.set_number("Demos: %s", (double)state.range(2));
  int frame = 1;
  for (; frame <= 100; ++frame)
    if (harness.render(frame) != 1) state.SkipWithError("frame refused");
  for (auto _ : state)
    if (harness.render(frame++) != 1) state.SkipWithError("frame refused");
  state.counters["peak_MiB"] = peak_resident_mib();
  state.counters["peak_before_MiB"] = before;
}

void glass_chromatic(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  EffectHarness harness(state.range(2) ? zephrons_descriptor_Lattice() : zephrons_descriptor_Glass(), w, h);
  fill_noise(harness.input(0), 3);
  fill_noise(harness.input(1), 4);
  harness.set_number("ChromaticAb", 2);
  harness.set_number("Light Active", 1);
  for (auto _ : state)
    if (harness.render(0) != 1) state.SkipWithError("frame refused");
}

}  // namespace

BENCHMARK(raindrops_after_100_frames)
    ->ArgNames({"w", "h", "preset"})
    ->Args({720, 576, 4})
    ->Args({720, 576, 5})
    ->Args({1920, 1080, 4})
    ->Args({1920, 1080, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

BENCHMARK(glass_chromatic)
    ->ArgNames({"w", "h", "lattice"})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
