// Particles at its densest preset ("Turbulence1": 2000 births a step for a
// 720-wide frame, living 200 steps) on the 1920x1080 test picture: the time
// per frame from frame 100 on, and after 200 frames the live count and the
// peak memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <thread>

#include "effect_harness.h"
#include "particles/Particles/Particles.h"
#include "test_picture.h"

const PluginDescriptor& zephrons_descriptor_Particles();

namespace {

constexpr int kW = 1920, kH = 1080;

void choose_densest(EffectHarness& h) {
  COption* tutorials = static_cast<COption*>(h.control("Tutorials: %s"));
  int index = 0;
  while (tutorials->choices[index] != "Turbulence1") ++index;
  h.set_option("Tutorials: %s", index);
}

void densest_particles(benchmark::State& state) {
  ThreadsGuard guard((int)state.range(0));
  EffectHarness h(zephrons_descriptor_Particles(), kW, kH);
  make_test_picture(h.input(0).img);
  choose_densest(h);
  int frame = 0;
  for (; frame < 100; ++frame) h.render(frame);
  for (auto _ : state) {
    if (!h.render(frame++)) state.SkipWithError("frame refused");
  }
  Particles* e = static_cast<Particles*>(h.node()->effect);
  state.counters["live"] = (double)e->live_count();
  state.counters["frame"] = frame;
}

// 200 frames from an empty population, once.
void densest_particles_200(benchmark::State& state) {
  for (auto _ : state) {
    ThreadsGuard guard((int)state.range(0));
    EffectHarness h(zephrons_descriptor_Particles(), kW, kH);
    make_test_picture(h.input(0).img);
    choose_densest(h);
    for (int f = 0; f < 200; ++f) h.render(f);
    Particles* e = static_cast<Particles*>(h.node()->effect);
    state.counters["live"] = (double)e->live_count();
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_MB"] = (double)ru.ru_maxrss / 1024.0;
  }
}

const int kAll = (int)std::thread::hardware_concurrency();

BENCHMARK(densest_particles)->Arg(1)->Arg(kAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(densest_particles_200)->Arg(kAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
