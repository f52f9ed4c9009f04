// Flock with 5000 boids: one step (births done, every pair of boids
// compared in the neighbour search) on one core and on all, in the
// Wireframe mode (the step alone) and drawing five-point stars.
#include <benchmark/benchmark.h>

#include <thread>

#include "effect_harness.h"
#include "flock/Flock/Flock.h"
#include "test_picture.h"

const PluginDescriptor& zephrons_descriptor_Flock();

namespace {

constexpr int kW = 1280, kH = 720;

void flock_5000(benchmark::State& state) {
  ThreadsGuard guard((int)state.range(0));
  EffectHarness h(zephrons_descriptor_Flock(), kW, kH);
  make_test_picture(h.input(0).img);
  h.press("Simple Food ");
  h.set_number("Flock Size", 5000);
  h.set_bool("Avoid Others", true);
  h.set_bool("Match Veloci", true);
  h.set_bool("Flock Gather", true);
  if (state.range(1) == 0) h.set_option("Render Mode: %s", 1);  // Wireframe
  int frame = 0;
  h.render(frame++);
  for (auto _ : state) {
    if (!h.render(frame++)) state.SkipWithError("frame refused");
  }
  state.counters["boids"] = (double)static_cast<Flock*>(h.node()->effect)->live_count();
}

const int kAll = (int)std::thread::hardware_concurrency();

BENCHMARK(flock_5000)
    ->Args({1, 0})
    ->Args({kAll, 0})
    ->Args({kAll, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
