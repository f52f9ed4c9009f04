// Mandelbrot at 1920x1080 with 256 iterations and no anti-aliasing, from
// one to all threads; and the same escape-time rows run in one band per
// processor against small interleaved chunks, to show why the effect uses
// the chunked runner.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "effect_harness.h"
#include "framework/row_split.h"
#include "sky/Mandelbrot/Mandelbrot.h"

const PluginDescriptor& zephrons_descriptor_Mandelbrot();

namespace {

constexpr int kW = 1920, kH = 1080;

void mandelbrot_frame(benchmark::State& state) {
  ThreadsGuard g((int)state.range(0));
  EffectHarness h(zephrons_descriptor_Mandelbrot(), kW, kH);
  h.set_number("Iterations", 256);
  for (auto _ : state) benchmark::DoNotOptimize(h.render());
}

// One iteration: what the frame costs besides the escape counts (the
// conversions in and out, the colour table, the alpha copy).
void mandelbrot_frame_road(benchmark::State& state) {
  ThreadsGuard g((int)state.range(0));
  EffectHarness h(zephrons_descriptor_Mandelbrot(), kW, kH);
  h.set_number("Iterations", 1);
  for (auto _ : state) benchmark::DoNotOptimize(h.render());
}

// Escape counts of the default view into a plain buffer.
struct EscapeRows {
  std::vector<int> counts = std::vector<int>((size_t)kW * kH);
  void operator()(int first, int last) {
    for (int r = first; r <= last; ++r) {
      const double im = (double)r / kH * 4 - 2;
      for (int c = 0; c < kW; ++c) {
        const double re = (double)c / kW * 4 - 2;
        counts[(size_t)r * kW + c] = escape_count(re, im, re, im, 256);
      }
    }
  }
};

void escape_bands(benchmark::State& state) {
  ThreadsGuard g((int)state.range(0));
  EscapeRows rows;
  for (auto _ : state) run_rows_fn(kH, rows);
}

void escape_chunks(benchmark::State& state) {
  ThreadsGuard g((int)state.range(0));
  EscapeRows rows;
  for (auto _ : state) run_row_chunks_fn(kH, 4, rows);
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int all = (int)std::thread::hardware_concurrency();
  for (int t : {1, 2, 4, 8}) b->Arg(t);
  if (all > 8) b->Arg(all);
}

BENCHMARK(mandelbrot_frame)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(mandelbrot_frame_road)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(escape_bands)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(escape_chunks)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
