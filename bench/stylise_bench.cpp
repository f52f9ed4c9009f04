// The stylise filters whose windows grow with their controls, on a
// 1920x1080 16-bit frame through the whole frame road, on one thread and on
// all: Lighten and Darken at Size 30 (a 159-pixel window), Facet at radii
// 30 (161 x 161). "Scan/rows:4" times the plain window scan of Lighten at
// Size 30 over four rows of the frame (the whole frame costs 270 times as
// much), beside the running extremes over the same rows.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_runs.h"
#include "effect_harness.h"
#include "effects/stylise/spread/window_spread.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_Lighten();
const PluginDescriptor& zephrons_descriptor_Darken();
const PluginDescriptor& zephrons_descriptor_Facet();

namespace {

constexpr int kW = 1920, kH = 1080;

struct Case {
  const char* name;
  const PluginDescriptor& (*descriptor)();
  std::vector<std::pair<std::string, double>> settings;  // host name, value
};

void render(benchmark::State& state, const Case& c, int threads) {
  ThreadsGuard guard(threads);
  EffectHarness h(c.descriptor(), kW, kH);
  fill_noise(h.input(0), 7);
  for (const auto& s : c.settings) h.set_number(s.first, s.second);
  for (auto _ : state)
    if (h.render() != 1) {
      state.SkipWithError("frame refused");
      break;
    }
}

// Lighten's window at Size 30 on the frame, CutOff 0: every pixel changes.
void lighten_rows(benchmark::State& state, bool scan) {
  RgbaImage in(kW, kH), out(kW, kH);
  uint32_t seed = 3;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      seed = seed * 1664525u + 1013904223u;
      in.at(x, y) = {(uint16_t)(seed >> 17), (uint16_t)((seed >> 9) & 32767), (uint16_t)((seed >> 3) & 32767), 32767};
    }
  const SpreadPlan p = spread_plan(SpreadKind::Lighten, 30, 0, in, 1, 1, false);
  for (auto _ : state) {
    if (scan)
      spread_rows_scan(p, in, out, 500, 503);
    else
      spread_rows_separable(p, in, out, 500, 503);
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Case> cases = {
      {"Lighten/size:30", zephrons_descriptor_Lighten, {{"Size", 30}}},
      {"Darken/size:30", zephrons_descriptor_Darken, {{"Size", 30}}},
      {"Facet/radius:30", zephrons_descriptor_Facet, {{"X Radius", 30}, {"Y Radius", 30}}},
      {"Facet/radius:1", zephrons_descriptor_Facet, {}},
  };
  const int all = (int)std::thread::hardware_concurrency();
  for (const Case& c : cases)
    for (int threads : {1, all}) {
      const std::string name = std::string(c.name) + "/threads:" + std::to_string(threads);
      timed_runs(benchmark::RegisterBenchmark(name.c_str(), render, c, threads), 3);
    }
  timed_runs(benchmark::RegisterBenchmark("Lighten/size:30/Scan/rows:4", lighten_rows, true), 3);
  timed_runs(benchmark::RegisterBenchmark("Lighten/size:30/Running/rows:4", lighten_rows, false), 3);
  return run_benchmarks(argc, argv);
}
