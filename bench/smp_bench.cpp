// Cost of one pass of the processor pool beside the work of one picture row,
// so the pool's overhead per smp_exec is known.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "fxnode.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

void noop(void*, void*, void*, void*) {}

// One smp_exec whose callback does nothing: the pool's own cost.
void BM_SmpExecEmpty(benchmark::State& state) {
  smp_set_threads((int)state.range(0));
  smp_exec(noop, nullptr, nullptr, nullptr, nullptr, 0, 0);  // threads up
  for (auto _ : state) smp_exec(noop, nullptr, nullptr, nullptr, nullptr, 0, 0);
  smp_set_threads(0);
}

// A typical per-row kernel: scale the RGB samples of one RGBA 16-bit row.
inline void scale_row(unsigned short* row, int width, unsigned gain) {
  for (int x = 0; x < width * 4; x += 4) {
    for (int c = 0; c < 3; ++c) {
      unsigned v = (row[x + c] * gain) >> 8;
      row[x + c] = (unsigned short)(v > 65535 ? 65535 : v);
    }
  }
}

void BM_OneRow1920(benchmark::State& state) {
  std::vector<unsigned short> row((size_t)kWidth * 4, 30000);
  for (auto _ : state) {
    scale_row(row.data(), kWidth, 255);
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
}

struct Frame {
  unsigned short* data;
  int rows;
};

void frame_rows(void* a, void*, void*, void*) {
  auto* f = static_cast<Frame*>(a);
  const int n = smp_numprocs(), id = smp_id();
  const int per = f->rows / n, r0 = id * per, r1 = id == n - 1 ? f->rows : r0 + per;
  for (int y = r0; y < r1; ++y) scale_row(f->data + (size_t)y * kWidth * 4, kWidth, 255);
}

// The same kernel over a whole 1920x1080 frame, split over the pool.
void BM_FrameOverPool(benchmark::State& state) {
  smp_set_threads((int)state.range(0));
  std::vector<unsigned short> img((size_t)kWidth * kHeight * 4, 30000);
  Frame f{img.data(), kHeight};
  for (auto _ : state) {
    smp_exec(frame_rows, &f, nullptr, nullptr, nullptr, 0, 0);
    benchmark::ClobberMemory();
  }
  smp_set_threads(0);
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int hw = (int)std::max(1u, std::thread::hardware_concurrency());
  for (int n : {1, 2, 4, 8}) b->Arg(n);
  if (hw != 1 && hw != 2 && hw != 4 && hw != 8) b->Arg(hw);
}

BENCHMARK(BM_SmpExecEmpty)->Apply(thread_counts)->UseRealTime();
BENCHMARK(BM_OneRow1920);
BENCHMARK(BM_FrameOverPool)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
