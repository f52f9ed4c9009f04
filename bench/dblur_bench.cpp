// DBlur on the built-in 1920x1080 test picture: the sums of a line along the
// rows and down the columns alone (Size 10, centred: 193 taps), on one
// thread and on all, and the whole effect through the node at 0, 90 and 45
// degrees.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "blur/DBlur/line_sums.h"
#include "bench_runs.h"
#include "blur/line_kernel/line_kernel.h"
#include "effect_harness.h"
#include "framework/row_split.h"
#include "test_picture.h"

const PluginDescriptor& zephrons_descriptor_DBlur();

namespace {

constexpr int kW = 1920, kH = 1080;

RgbaImage* frame() {
  static RgbaImage* img = [] {
    HostImage host(kW, kH);
    make_test_picture(host.img);
    return image_from_host(host.img, nullptr);
  }();
  return img;
}

// Size 10 at `angle` degrees (0 or 90) as DBlur builds it on this frame.
StraightKernel straight_line(float angle) {
  const int extent = kW - 1;
  const float fraction = (float)(kW * 10 * 0.01) / extent;
  const int room = line_kernel_room(fraction, angle, extent, true);
  std::vector<KernelTap> taps((size_t)room);
  int count = 0;
  make_line_kernel(fraction, angle, extent, true, &count, taps.data(), room);
  StraightKernel k;
  straight_kernel(taps.data(), count, &k);
  return k;
}

// Range 0: 0 rows, 1 columns; range 1: threads (0 all).
void BM_StraightLine(benchmark::State& state) {
  const StraightKernel k = straight_line(state.range(0) ? 90.0f : 0.0f);
  smp_set_threads((int)state.range(1));
  RgbaImage out(kW, kH);
  for (auto _ : state) {
    run_rows_fn(kH, [&](int a, int b) { straight_line_rows(k, frame(), &out, a, b, false); });
    benchmark::DoNotOptimize(out.pixels);
  }
  smp_set_threads(0);
}

// Range 0: angle; range 1: threads (0 all).
void BM_DBlurNode(benchmark::State& state) {
  smp_set_threads((int)state.range(1));
  EffectHarness h(zephrons_descriptor_DBlur(), kW, kH);
  make_test_picture(h.input(0).img);
  h.set_number("Size", 10);
  h.set_number("Angle", (double)state.range(0));
  double t = 0;
  for (auto _ : state) {
    if (h.render(t) != 1) state.SkipWithError("frame refused");
    t += 1;
  }
  smp_set_threads(0);
}

}  // namespace

BENCHMARK(BM_StraightLine)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"columns", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DBlurNode)
    ->ArgsProduct({{0, 90, 45}, {1, 0}})
    ->ArgNames({"angle", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) { return run_benchmarks(argc, argv); }
