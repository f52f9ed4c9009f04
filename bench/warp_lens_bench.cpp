// Kal with small hexagons (HexagonRad 0.01), where the lattice walk is the
// cost (each band walks the cells within reach of its rows), on 720x576 and
// 1920x1080, on all cores, with the lattice at the frame's extent and ten
// times beyond it.
#include <benchmark/benchmark.h>

#include "effect_harness.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_Kal();

namespace {

void kal_small_hexagons(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  EffectHarness harness(zephrons_descriptor_Kal(), w, h);
  fill_noise(harness.input(0), 3);
  harness.set_number("HexagonRad", 0.01);
  harness.set_number("LatticeExt", (double)state.range(2));
  for (auto _ : state)
    if (harness.render(0) != 1) state.SkipWithError("frame refused");
}

}  // namespace

BENCHMARK(kal_small_hexagons)
    ->ArgNames({"w", "h", "LatticeExt"})
    ->Args({720, 576, 1})
    ->Args({720, 576, 10})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
