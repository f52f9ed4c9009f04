// Puddle in heavy rain ("Pit-a-Pat": 80 drops a frame, each living about
// 11 frames) on the 1920x1080 test picture, 200 frames from a fresh node:
// the mean time per frame over frames 20-39 and 180-199, and the live
// ripple count at frames 40 and 200. Both must stay flat.
#include <benchmark/benchmark.h>

#include <chrono>

#include "effect_harness.h"
#include "test_picture.h"
#include "water/Puddle/Puddle.h"

const PluginDescriptor& zephrons_descriptor_Puddle();

namespace {

constexpr int kW = 1920, kH = 1080;

void puddle_heavy_rain_200(benchmark::State& state) {
  for (auto _ : state) {
    ThreadsGuard guard((int)state.range(0));
    EffectHarness h(zephrons_descriptor_Puddle(), kW, kH);
    make_test_picture(h.input(0).img);
    h.set_option("Demos: %s", 0);
    const Puddle& e = *static_cast<Puddle*>(h.node()->effect);
    double early = 0, late = 0;
    for (int f = 0; f < 200; ++f) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!h.render(f)) state.SkipWithError("frame refused");
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (f >= 20 && f < 40) early += ms / 20;
      if (f >= 180) late += ms / 20;
      if (f == 39) state.counters["live_at_40"] = (double)e.rain.ripples.size();
    }
    state.counters["live_at_200"] = (double)e.rain.ripples.size();
    state.counters["ms_frames_20_39"] = early;
    state.counters["ms_frames_180_199"] = late;
  }
}

BENCHMARK(puddle_heavy_rain_200)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
