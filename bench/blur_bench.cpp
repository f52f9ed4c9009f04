// VGaussian, Defocus, Clean, Smudge and SpinBlur at their defaults on a
// 1920x1080 frame through the node; VGaussian and its two recursive passes
// at sizes 1, 10 and 100 beside a plain parallel copy of the frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "effect_harness.h"
#include "test_picture.h"
#include "framework/row_split.h"
#include "imagelib/recursive_gaussian.h"
#include "bench_runs.h"

const PluginDescriptor& zephrons_descriptor_VGaussian();
const PluginDescriptor& zephrons_descriptor_Defocus();
const PluginDescriptor& zephrons_descriptor_Clean();
const PluginDescriptor& zephrons_descriptor_Smudge();
const PluginDescriptor& zephrons_descriptor_SpinBlur();

namespace {

constexpr int kW = 1920, kH = 1080;

// Frames are the built-in test picture.
void fill_frame(HostImage& img) { make_test_picture(img.img); }

void render_defaults(benchmark::State& state, const PluginDescriptor& d, int threads) {
  smp_set_threads(threads);
  EffectHarness h(d, kW, kH);
  fill_frame(h.input(0));
  double t = 0;
  for (auto _ : state) {
    if (h.render(t) != 1) state.SkipWithError("frame refused");
    t += 1;
  }
  smp_set_threads(0);
}

// VGaussian with RGB X = RGB Y = size.
void BM_VGaussianSize(benchmark::State& state) {
  EffectHarness h(zephrons_descriptor_VGaussian(), kW, kH);
  fill_frame(h.input(0));
  h.set_number("RGB X", (double)state.range(0));
  h.set_number("RGB Y", (double)state.range(0));
  for (auto _ : state) h.render(0);
}

RgbaImage* frame() {
  static RgbaImage* img = [] {
    HostImage host(kW, kH);
    fill_frame(host);
    return image_from_host(host.img, nullptr);
  }();
  return img;
}

// The blur work of VGaussian alone: a row pass and a column pass of the
// amount that a size gives on this frame.
void BM_RecursivePasses(benchmark::State& state) {
  const float amount = (float)(state.range(0) * kW * 0.01);
  RgbaImage work(kW, kH), out(kW, kH);
  for (auto _ : state) {
    recursive_gaussian_blur(&work, amount, frame(), 0, 0);
    recursive_gaussian_blur(&out, amount, &work, 1, 0);
    benchmark::DoNotOptimize(out.pixels);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 8 * 2 * 2);
}

// One pass alone: size, direction (0 rows, 1 columns), processors (0 all).
void BM_RecursivePass(benchmark::State& state) {
  const float amount = (float)(state.range(0) * kW * 0.01);
  const int direction = (int)state.range(1);
  smp_set_threads((int)state.range(2));
  RgbaImage out(kW, kH);
  for (auto _ : state) {
    recursive_gaussian_blur(&out, amount, frame(), direction, 0);
    benchmark::DoNotOptimize(out.pixels);
  }
  smp_set_threads(0);
  state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 8 * 2);
}

// Reading and writing the frame once, rows over all processors: the same
// frame each time (it stays in the caches), and eight frames in turn (too
// many for the caches: memory speed).
void copy_frame(RgbaImage* out, const RgbaImage* src) {
  run_rows_fn(kH, [&](int a, int b) {
    for (int y = a; y <= b; ++y) std::memcpy(out->rows[y], src->rows[y], (size_t)kW * 8);
  });
}

void BM_CopyPass(benchmark::State& state) {
  RgbaImage out(kW, kH);
  for (auto _ : state) {
    copy_frame(&out, frame());
    benchmark::DoNotOptimize(out.pixels);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 8 * 2);
}

void BM_CopyPassUncached(benchmark::State& state) {
  constexpr int kFrames = 8;
  std::vector<std::unique_ptr<RgbaImage>> src, out;
  for (int i = 0; i < kFrames; ++i) {
    src.emplace_back(new RgbaImage(*frame()));
    out.emplace_back(new RgbaImage(*frame()));
  }
  int i = 0;
  for (auto _ : state) {
    copy_frame(out[i].get(), src[i].get());
    benchmark::DoNotOptimize(out[i]->pixels);
    i = (i + 1) % kFrames;
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 8 * 2);
}

}  // namespace

BENCHMARK(BM_CopyPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyPassUncached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecursivePasses)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecursivePass)
    ->ArgsProduct({{1, 10, 100}, {0, 1}, {1, 0}})
    ->ArgNames({"size", "dir", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_VGaussianSize)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  const int all = (int)std::thread::hardware_concurrency();
  struct {
    const char* name;
    const PluginDescriptor& (*descriptor)();
  } plugins[] = {
      {"VGaussian", zephrons_descriptor_VGaussian}, {"Defocus", zephrons_descriptor_Defocus},
      {"Clean", zephrons_descriptor_Clean},         {"Smudge", zephrons_descriptor_Smudge},
      {"SpinBlur", zephrons_descriptor_SpinBlur},
  };
  for (const auto& p : plugins)
    for (int threads : {1, all}) {
      std::string name = std::string("Defaults/") + p.name + "/threads:" + std::to_string(threads);
      const PluginDescriptor& d = p.descriptor();
      benchmark::RegisterBenchmark(name.c_str(), [&d, threads](benchmark::State& s) { render_defaults(s, d, threads); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  return run_benchmarks(argc, argv);
}
