// BitsFly at 1920x1080 on the built-in test picture: the Explosion and
// Confetti demos in high and medium quality on 1 and 15 threads, each timed
// at frame 30 of a fresh sequence (frames 0 to 29 untimed). And the memory
// of the largest grid: one-pixel cells on a 199x199 frame (39601 tiles),
// the process's peak resident size before the node and after 30 frames
// (run first, so that no larger case has raised it).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>

#include "bench_runs.h"
#include "effect_harness.h"
#include "host_pixels.h"
#include "test_picture.h"
#include "transitions/BitsFly/BitsFly.h"

const PluginDescriptor& zephrons_descriptor_BitsFly();

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kTimedFrame = 30;

// Demo 0 (Explosion) or 1 (Confetti), then quality 0 (high) or 1 (medium).
std::unique_ptr<EffectHarness> demo_node(int w, int h, int demo, int quality) {
  std::unique_ptr<EffectHarness> e(new EffectHarness(zephrons_descriptor_BitsFly(), w, h));
  make_test_picture(e->input(0).img);
  fill_noise(e->input(1), 7);
  e->set_option("Demos: %s", demo);
  e->set_option("Render Quali: %s", quality);
  return e;
}

void demo_at_frame_30(benchmark::State& state) {
  ThreadsGuard guard((int)state.range(2));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<EffectHarness> e = demo_node(kW, kH, (int)state.range(0), (int)state.range(1));
    for (int f = 0; f < kTimedFrame; ++f) e->render(f);
    state.ResumeTiming();
    if (e->render(kTimedFrame) != 1) state.SkipWithError("frame refused");
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
}

double peak_mb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (double)ru.ru_maxrss / 1024.0;
}

void one_pixel_cells_memory(benchmark::State& state) {
  for (auto _ : state) {
    state.counters["peak_before_MB"] = peak_mb();
    EffectHarness h(zephrons_descriptor_BitsFly(), 199, 199);
    make_test_picture(h.input(0).img);
    h.set_number("X Elements", 100);
    h.set_number("Y Elements", 100);
    h.set_option("Render Quali: %s", 0);
    for (int f = 0; f <= kTimedFrame; ++f) h.render(f);
    BitsFly* e = static_cast<BitsFly*>(h.node()->effect);
    state.counters["tiles"] = e->frame.tile_count();
    state.counters["tile_MB"] = (double)e->tile_capacity() * sizeof(BitsTile) / (1024.0 * 1024.0);
    state.counters["peak_MB"] = peak_mb();
  }
}

BENCHMARK(one_pixel_cells_memory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(demo_at_frame_30)
    ->ArgNames({"demo", "quality", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
