// Snow at its heaviest preset ("Stream": 400 births a step for a 720-wide
// frame, living 100 steps, glints on) on the 1920x1080 test picture: the
// time per frame after 300 frames, the live count and the peak memory of
// the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <thread>

#include "effect_harness.h"
#include "particles/Snow/Snow.h"
#include "test_picture.h"

const PluginDescriptor& zephrons_descriptor_Snow();

namespace {

constexpr int kW = 1920, kH = 1080;

void heaviest_snow(benchmark::State& state) {
  ThreadsGuard guard((int)state.range(0));
  EffectHarness h(zephrons_descriptor_Snow(), kW, kH);
  make_test_picture(h.input(0).img);
  make_test_picture(h.input(1).img);
  COption* demos = static_cast<COption*>(h.control("Demos: %s"));
  int index = 0;
  while (demos->choices[index] != "Stream") ++index;
  h.set_option("Demos: %s", index);
  int frame = 0;
  for (; frame < 300; ++frame) h.render(frame);
  for (auto _ : state) {
    if (!h.render(frame++)) state.SkipWithError("frame refused");
  }
  Snow* e = static_cast<Snow*>(h.node()->effect);
  state.counters["live"] = (double)e->live_count();
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_MB"] = (double)ru.ru_maxrss / 1024.0;
}

const int kAll = (int)std::thread::hardware_concurrency();

BENCHMARK(heaviest_snow)->Arg(1)->Arg(kAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
