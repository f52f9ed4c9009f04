// CrashZoom and DBlur on a 1920x1080 frame through the in-process harness,
// on all threads: at their defaults, CrashZoom at its fastest zoom, and DBlur
// along a long (100 px) line.
#include <benchmark/benchmark.h>

#include <string>

#include "effect_harness.h"
#include "test_picture.h"

const PluginDescriptor& zephrons_descriptor_CrashZoom();
const PluginDescriptor& zephrons_descriptor_DBlur();

namespace {

constexpr int kW = 1920, kH = 1080;

// Frames are the built-in test picture.
void fill(HostImage& img) { make_test_picture(img.img); }

template <class Setup>
void run(benchmark::State& state, const PluginDescriptor& d, Setup setup) {
  smp_set_threads(0);
  EffectHarness h(d, kW, kH);
  fill(h.input(0));
  setup(h);
  for (auto _ : state) {
    if (h.render() != 1) {
      state.SkipWithError("frame refused");
      break;
    }
  }
}

void BM_CrashZoomDefaults(benchmark::State& state) {
  run(state, zephrons_descriptor_CrashZoom(), [](EffectHarness&) {});
}

void BM_CrashZoom64Samples(benchmark::State& state) {
  run(state, zephrons_descriptor_CrashZoom(), [](EffectHarness& h) { h.set_option("Sample: %s", 3); });
}

// The fastest zoom at 64 samples, clear zone 0: centred, and with the
// centre 2.5 frames off both edges, where most of every line lies off the
// frame (a frame should take about what the centred one takes).
void BM_CrashZoomFastest(benchmark::State& state) {
  const double centre = state.range(0) ? -2.5 : 0.5;
  run(state, zephrons_descriptor_CrashZoom(), [centre](EffectHarness& h) {
    h.set_number("Centre_X", centre);
    h.set_number("Centre_Y", centre);
    h.set_number("Clear Radius", 0);
    h.set_number("Speed", -200);
    h.set_option("Sample: %s", 3);
  });
}

void BM_DBlurDefaults(benchmark::State& state) { run(state, zephrons_descriptor_DBlur(), [](EffectHarness&) {}); }

// 100 px = 1920 x 5.2083 %.
void BM_DBlur100px(benchmark::State& state) {
  const double angle = (double)state.range(0);
  run(state, zephrons_descriptor_DBlur(), [angle](EffectHarness& h) {
    h.set_number("Size", 100.0 / kW * 100);
    h.set_number("Angle", angle);
  });
}

}  // namespace

BENCHMARK(BM_CrashZoomDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CrashZoom64Samples)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CrashZoomFastest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DBlurDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DBlur100px)->Arg(0)->Arg(45)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
