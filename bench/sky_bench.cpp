// The cloud-field generators (Clouds3D, Clouds, Aurora) at 1920x1080, at
// their defaults and at their most demanding preset, on one thread and on
// all threads. Median milliseconds per frame.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "effect_harness.h"
#include "bench_runs.h"

const PluginDescriptor& zephrons_descriptor_Clouds3D();
const PluginDescriptor& zephrons_descriptor_Clouds();
const PluginDescriptor& zephrons_descriptor_Aurora();

namespace {

constexpr int kW = 1920, kH = 1080;

struct Case {
  const char* name;
  const PluginDescriptor& (*descriptor)();
  int preset;  // 0-based entry of "Demos: %s"; -1 for the defaults
};

void render_case(benchmark::State& state, const Case* c, int threads) {
  ThreadsGuard guard(threads);
  EffectHarness h(c->descriptor(), kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      unsigned short* p = h.input(0).px(x, y);
      p[0] = (unsigned short)(x * 34), p[1] = (unsigned short)(y * 60), p[2] = 30000, p[3] = 65535;
    }
  if (c->preset >= 0) h.set_option("Demos: %s", c->preset);
  double frame = 1;
  for (auto _ : state) {
    if (h.render(frame) != 1) {
      state.SkipWithError("frame refused");
      break;
    }
    frame += 1;
  }
}

// Clouds3D "Day1" paints sun, light and atmospheric rings; Clouds "Fun5" has
// the most octaves (Detail 83); Aurora "Lights 3" the densest rings.
const Case kCases[] = {
    {"Clouds3D/defaults", zephrons_descriptor_Clouds3D, -1},
    {"Clouds3D/Day1", zephrons_descriptor_Clouds3D, 4},
    {"Clouds/defaults", zephrons_descriptor_Clouds, -1},
    {"Clouds/Fun5", zephrons_descriptor_Clouds, 15},
    {"Clouds/Lit6", zephrons_descriptor_Clouds, 11},
    {"Aurora/defaults", zephrons_descriptor_Aurora, -1},
    {"Aurora/Lights 3", zephrons_descriptor_Aurora, 2},
};

}  // namespace

int main(int argc, char** argv) {
  const int all = (int)std::thread::hardware_concurrency();
  for (const Case& c : kCases)
    for (int threads : {1, all}) {
      const std::string name = std::string(c.name) + "/threads:" + std::to_string(threads);
      timed_runs(benchmark::RegisterBenchmark(name.c_str(), render_case, &c, threads), 3);
    }
  return run_benchmarks(argc, argv);
}
