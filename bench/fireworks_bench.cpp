// Fireworks with a Spray first stage of 500 emitters on the 1920x1080 test
// picture: the time per step once the sprays run (from frame 40 on), the
// live count and the peak memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <thread>

#include "effect_harness.h"
#include "particles/Fireworks/Fireworks.h"
#include "test_picture.h"

const PluginDescriptor& zephrons_descriptor_Fireworks();

namespace {

void spray_500(benchmark::State& state) {
  ThreadsGuard guard((int)state.range(0));
  EffectHarness h(zephrons_descriptor_Fireworks(), 1920, 1080);
  make_test_picture(h.input(0).img);
  h.set_option("StageStyle1: %s", 1);  // Spray
  h.set_number("Bursts1", 500);
  h.press("Make Firewor");
  int frame = 0;
  for (; frame < 40; ++frame) h.render(frame);
  for (auto _ : state) {
    if (!h.render(frame++)) state.SkipWithError("frame refused");
  }
  Fireworks* e = static_cast<Fireworks*>(h.node()->effect);
  state.counters["live"] = (double)e->live_count();
  state.counters["frame"] = frame;
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_MB"] = (double)ru.ru_maxrss / 1024.0;
}

const int kAll = (int)std::thread::hardware_concurrency();

BENCHMARK(spray_500)->Arg(1)->Arg(kAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
