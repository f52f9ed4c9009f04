// The film looks whose cost depends on their settings or on what they
// carry, on a 1920x1080 16-bit frame through the whole frame road, on one
// thread and on all: Movie at its defaults and at "1897" (every stage on),
// AddGrain with "GrainSize" 1 (blobs of radius 3 at this width) and 25
// (radius 67), and Burn's first burning frame (after the kept one) beside a
// burning frame that replays the burn from its start (twelve frames).
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_runs.h"
#include "effect_harness.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_Movie();
const PluginDescriptor& zephrons_descriptor_AddGrain();
const PluginDescriptor& zephrons_descriptor_Burn();

namespace {

constexpr int kW = 1920, kH = 1080;

struct Case {
  const char* name;
  const PluginDescriptor& (*descriptor)();
  std::vector<std::pair<std::string, double>> settings;  // host name, value
  // Burn: before each timed frame, the frame before it is rendered
  // (untimed), so the timed one follows it.
  bool after_previous = false;
  double first_frame = 1;
  bool same_frame = false;  // every run renders first_frame
};

void render(benchmark::State& state, const Case& c, int threads) {
  ThreadsGuard guard(threads);
  EffectHarness h(c.descriptor(), kW, kH);
  fill_noise(h.input(0), 7);
  for (const auto& s : c.settings) h.set_number(s.first, s.second);
  double t = c.first_frame;
  for (auto _ : state) {
    if (c.after_previous) {
      state.PauseTiming();
      h.render(t - 1);
      state.ResumeTiming();
    }
    if (h.render(t) != 1) {
      state.SkipWithError("frame refused");
      break;
    }
    if (!c.same_frame) t += 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Case> cases = {
      {"Movie/defaults", zephrons_descriptor_Movie, {}},
      {"Movie/1897", zephrons_descriptor_Movie, {{"Demos: %s", 3}}},
      {"AddGrain/GrainSize:1", zephrons_descriptor_AddGrain, {{"GrainSize", 1}}},
      {"AddGrain/GrainSize:25", zephrons_descriptor_AddGrain, {{"GrainSize", 25}}},
      {"Burn/first", zephrons_descriptor_Burn, {{"Burn", 1}}, true, 9, true},
      {"Burn/replaying", zephrons_descriptor_Burn, {{"Burn", 1}}, false, 20, true},
  };
  const int all = (int)std::thread::hardware_concurrency();
  for (const Case& c : cases)
    for (int threads : {1, all}) {
      const std::string name = std::string(c.name) + "/threads:" + std::to_string(threads);
      timed_runs(benchmark::RegisterBenchmark(name.c_str(), render, c, threads), 3);
    }
  return run_benchmarks(argc, argv);
}
