// Plane (corner pin) and Transform (turn and scale) on a 1920x1080 16-bit
// frame, through the whole frame road (host conversion in and out
// included), on one thread and on all. "Copy" is the same road with Blend
// 100, which converts and copies without warping: the road's own cost.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "imagelib/resample_filter.h"
#include "bench_runs.h"

const PluginDescriptor& zephrons_descriptor_Plane();
const PluginDescriptor& zephrons_descriptor_Transform();

namespace {

constexpr int kW = 1920, kH = 1080;

struct Case {
  const char* name;
  const PluginDescriptor& (*descriptor)();
  std::vector<std::pair<int, double>> settings;  // host control index, value
};

void render(benchmark::State& state, const Case& c, int threads) {
  ThreadsGuard guard(threads);
  EffectHarness h(c.descriptor(), kW, kH);
  fill_noise(h.input(0), 7);
  for (const auto& s : c.settings) {
    CWidget* w = h.node()->control(s.first);
    ControlValue v;
    v.v[0] = s.second;
    w->set_static(v);
    h.node()->notify_control_changed(w, 2, 0);
  }
  for (auto _ : state)
    if (h.render() != 1) {
      state.SkipWithError("frame refused");
      break;
    }
}

// A corner pin: the four corners pulled in by different amounts.
std::vector<std::pair<int, double>> pin(int filter) {
  return {{0, 0.1}, {1, 0.9}, {2, 0.05}, {3, 0.1}, {4, 0.95}, {5, 0.8}, {6, 0.85}, {7, 0.2}, {8, filter}};
}

// Transform's row pass alone on internal images (what a library warp call
// does): turned 30 degrees about the centre and scaled.
void transform_kernel(benchmark::State& state, int type, double scale, int threads) {
  ThreadsGuard guard(threads);
  RgbaImage in(kW, kH), out(kW, kH);
  uint32_t seed = 5;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const uint16_t v = (uint16_t)(seed >> 17);
      in.at(x, y) = {v, (uint16_t)(v ^ 0x1234), (uint16_t)(v >> 1), 32767};
    }
  ResampleFilter f;
  f.order = 2;
  f.translate(-kW / 2.0, -kH / 2.0);
  f.scale(scale, scale);
  f.rotate(30);
  f.translate(kW / 2.0, kH / 2.0);
  f.precision_mode = 1;
  f.set_filter_type(type);
  f.prepare_inverse(1);
  for (auto _ : state) run_rows_fn(kH, [&](int a, int b) { f.transform_rows(&in, &out, a, b); });
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Case> cases = {
      {"Plane/copy", zephrons_descriptor_Plane, {{10, 100}}},
      {"Plane/bilinear", zephrons_descriptor_Plane, pin(1)},
      {"Plane/bicubic", zephrons_descriptor_Plane, pin(2)},
      {"Plane/mipmap", zephrons_descriptor_Plane, pin(5)},
      {"Transform/copy", zephrons_descriptor_Transform, {{12, 100}}},
      // Turned 30 degrees and shrunk (every pixel averages its footprint) or
      // enlarged (point samples).
      {"Transform/shrink/bilinear", zephrons_descriptor_Transform, {{5, 30}, {10, 0.8}, {6, 1}}},
      {"Transform/shrink/bicubic", zephrons_descriptor_Transform, {{5, 30}, {10, 0.8}, {6, 2}}},
      {"Transform/enlarge/bilinear", zephrons_descriptor_Transform, {{5, 30}, {10, 1.25}, {6, 1}}},
      {"Transform/enlarge/bicubic", zephrons_descriptor_Transform, {{5, 30}, {10, 1.25}, {6, 2}}},
  };
  const int all = (int)std::thread::hardware_concurrency();
  for (const Case& c : cases)
    for (int threads : {1, all}) {
      const std::string name = std::string(c.name) + "/threads:" + std::to_string(threads);
      timed_runs(benchmark::RegisterBenchmark(name.c_str(), render, c, threads), 3);
    }
  for (int type : {2, 3})
    for (double scale : {0.8, 1.25})
      for (int threads : {1, all}) {
        const std::string name = std::string("TransformRows/") + (type == 2 ? "bilinear" : "bicubic") +
                                 "/scale:" + (scale < 1 ? "0.8" : "1.25") + "/threads:" + std::to_string(threads);
        timed_runs(benchmark::RegisterBenchmark(name.c_str(), transform_kernel, type, scale, threads), 3);
      }
  return run_benchmarks(argc, argv);
}
