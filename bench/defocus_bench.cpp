// RackDefocus on a 1920x1080 frame (defaults and a large radius), and the
// power-of-two FFT beside a textbook radix-2 transform of the same size.
// Google Benchmark prints the median of five repetitions; the RackDefocus
// rows carry the size of the engine's five grids and the process's peak RSS.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "blur/defocus/defocus_engine.h"
#include "blur/defocus/power_of_two_fft.h"
#include "effect_harness.h"
#include "test_picture.h"
#include "bench_runs.h"

// Every benchmark here is registered by main, whose tail then parses the command line and runs the
// selection. The effect cases render the same frame repeatedly through a harness, then work out
// grid sizes from the radius separately, without asking the engine. The transform cases run in
// place on seeded random data, feeding each result into the next iteration, so each timed pass
// also includes a rescaling step.
const PluginDescriptor& zephrons_descriptor_RackDefocus();

namespace {

constexpr int kW = 1920, kH = 1080;

void rack_defocus(benchmark::State& state, double radius_x, int threads) {
  // The thread count is process-wide, so it is set before the harness exists and put back to 0
  // only after the inner block has destroyed it.
  smp_set_threads(threads);
  {
    EffectHarness h(zephrons_descriptor_RackDefocus(), kW, kH);
    make_test_picture(h.input(0).img);
    h.set_number("Radius X", radius_x);
    for (auto _ : state) {
      if (!h.render(0)) {
        state.SkipWithError("frame refused");
        break;
      }
    }
  }
  smp_set_threads(0);
  // The grids: kernel spectrum, work and three planes, 8 bytes a value.
  const float rx = (float)radius_x * kW * 0.5f;
  // Radius 0.03 gives rx 28.8 and a margin of 30, so 1980x1140 must fit and the grid is 2048x2048,
  // 160 MiB for five. Radius 0.3 gives a margin of 289 and 4096x2048, 320 MiB. The 0.5 floor keeps
  // the margin at 2 or more.
  const int margin = (int)std::ceil(std::fmax(rx, 0.5f)) + 1;
  const int gw = DefocusEngine::next_power_of_two(kW + 2 * margin);
  const int gh = DefocusEngine::next_power_of_two(kH + 2 * margin);
  state.counters["grid_w"] = gw;
  state.counters["grid_h"] = gh;
  state.counters["grids_MiB"] = 5.0 * gw * gh * 8 / (1 << 20);
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // The peak is a high-water mark of the whole process and never falls, so a case's figure also
  // covers whatever ran before it.
  state.counters["peak_rss_MiB"] = ru.ru_maxrss / 1024.0;
}

// Iterative radix-2 decimation in time with bit reversal and the twiddles
// worked out per stage, same sign as the forward transform.
void reference_fft(std::complex<float>* a, int n) {
  // j follows i with its bits reversed, by adding one from the top bit down: for n = 8 it runs 4,
  // 2, 6, 1 and so on. Swapping only when i < j exchanges each pair once. n must be a power of
  // two.
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (int len = 2; len <= n; len <<= 1) {
    const std::complex<float> step = std::polar(1.0f, (float)(2 * M_PI / len));
    for (int i = 0; i < n; i += len) {
      std::complex<float> w(1, 0);
      for (int k = 0; k < len / 2; ++k) {
        const std::complex<float> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// The fixed seed gives every run and repetition the same input.
std::vector<float> signal(int count) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> v((size_t)count);
  for (float& s : v) s = u(rng);
  return v;
}

void fft_complex(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<float> src = signal(2 * n);
  std::vector<float> a(src);
  for (auto _ : state) {
    complex_fft_forward(a.data(), n);
    benchmark::DoNotOptimize(a.data());
    complex_fft_scale(a.data(), n);  // keeps the values bounded over iterations
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void fft_complex_double(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<float> src = signal(2 * n);
  // The same float samples as the single-precision case, widened.
  std::vector<double> a(src.begin(), src.end());
  for (auto _ : state) {
    complex_fft_forward_double(a.data(), n);
    benchmark::DoNotOptimize(a.data());
    complex_fft_scale_double(a.data(), n);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void fft_real(benchmark::State& state) {
  const int n = (int)state.range(0);
  // Only n floats here, against 2n for the complex cases, so an item is one real sample.
  std::vector<float> a = signal(n);
  for (auto _ : state) {
    real_fft_forward(a.data(), n);
    benchmark::DoNotOptimize(a.data());
    real_fft_scale(a.data(), n);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void fft_reference(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<float> src = signal(2 * n);
  std::vector<std::complex<float>> a((size_t)n);
  // Pairs the samples as real and imaginary parts, giving the input that fft_complex uses.
  for (int k = 0; k < n; ++k) a[(size_t)k] = {src[(size_t)(2 * k)], src[(size_t)(2 * k + 1)]};
  const float f = 1.0f / (float)n;
  for (auto _ : state) {
    reference_fft(a.data(), n);
    benchmark::DoNotOptimize(a.data());
    for (auto& v : a) v *= f;
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

int main(int argc, char** argv) {
  const int all = 0;  // every core
  struct Case {
    const char* name;
    double radius;
    int threads;
  } cases[] = {{"RackDefocus/defaults/threads:all", 0.03, all},
               {"RackDefocus/radius_x_0.3/threads:all", 0.3, all},
               {"RackDefocus/defaults/threads:1", 0.03, 1}};
  for (const Case& c : cases)
    benchmark::RegisterBenchmark(c.name, rack_defocus, c.radius, c.threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->Iterations(3);
  for (auto* b : {benchmark::RegisterBenchmark("Fft/complex_float", fft_complex),
                  benchmark::RegisterBenchmark("Fft/complex_double", fft_complex_double),
                  benchmark::RegisterBenchmark("Fft/real_float", fft_real),
                  benchmark::RegisterBenchmark("Fft/reference_radix2_float", fft_reference)})
    b->Arg(256)->Arg(2048)->Arg(8192)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  return run_benchmarks(argc, argv);
}
