// SimpleRays and Beams at 1920x1080 from one to all threads: every worker
// walks every ray and deposits only into its own rows, so the walks are
// repeated per worker and the frame scales less than the deposits would.
// And Stars' heaviest case within the panel's ranges: a white frame,
// "Distribution" 1 and "Size" 100, with and without "Randomise" (which
// builds a kernel of over 1000 x 1000 samples for every glint), stamped on
// one thread. A full frame's region holds 961 x 541 glints, far too many to
// time here: the cases below stamp the 20 x 12 glints of a region of "X
// Scale" 0.01, and the cost per glint scales up to the full frame.
#include <benchmark/benchmark.h>

#include <thread>

#include "effect_harness.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_SimpleRays();
const PluginDescriptor& zephrons_descriptor_Beams();
const PluginDescriptor& zephrons_descriptor_Stars();

namespace {

constexpr int kW = 1920, kH = 1080;

void ray_frame(benchmark::State& state, const PluginDescriptor& (*d)(), int mode) {
  ThreadsGuard g((int)state.range(0));
  EffectHarness h(d(), kW, kH);
  fill_pattern(h.input(0));
  fill_noise(h.input(1), 3);
  if (mode == 2) h.set_bool("Parallel", true);
  if (mode == 3) h.set_bool("Divergent", true);
  for (auto _ : state) benchmark::DoNotOptimize(h.render());
}

void simple_rays_radial(benchmark::State& s) { ray_frame(s, zephrons_descriptor_SimpleRays, 1); }
void simple_rays_parallel(benchmark::State& s) { ray_frame(s, zephrons_descriptor_SimpleRays, 2); }
void simple_rays_divergent(benchmark::State& s) { ray_frame(s, zephrons_descriptor_SimpleRays, 3); }
void beams_result(benchmark::State& s) { ray_frame(s, zephrons_descriptor_Beams, 1); }

void stars_heaviest(benchmark::State& state) {
  EffectHarness h(zephrons_descriptor_Stars(), kW, kH);
  fill15(h.input(0), 32767, 32767, 32767, 32767);
  fill15(h.input(1), 8000, 8000, 8000, 32767);
  h.set_number("Distribution", 1);
  h.set_number("Size", 100);
  h.set_number("X Scale", 0.01);
  h.set_bool("Randomise", state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(h.render());
  state.counters["glints"] = 240;
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int all = (int)std::thread::hardware_concurrency();
  for (int t : {1, 2, 4, 8}) b->Arg(t);
  if (all > 8) b->Arg(all);
}

BENCHMARK(simple_rays_radial)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(simple_rays_parallel)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(simple_rays_divergent)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(beams_result)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stars_heaviest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
