// Cost of the frame road (input conversion, the missing-input copy, output
// conversion and write-back) beside a plain copy of the frame, and of its
// rescale of an input of another size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "effect_harness.h"
#include "framework/plugin.h"
#include "framework/row_split.h"

namespace {

constexpr int kW = 1920, kH = 1080;

HostImage* frame() {
  static HostImage* img = [] {
    auto* h = new HostImage(kW, kH, 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 4; ++c) h->px(x, y)[c] = (unsigned short)(x * 31 + y * 17 + c);
    return h;
  }();
  return img;
}

void BM_PlainCopy(benchmark::State& state) {
  HostImage* src = frame();
  std::vector<unsigned short> dst((size_t)kW * kH * 4);
  for (auto _ : state) {
    std::memcpy(dst.data(), src->img->data, dst.size() * 2);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)dst.size() * 2);
}

// One-input road: input A in, output in, output back.
void BM_FrameRoadOneInput(benchmark::State& state) {
  HostImage* src = frame();
  HostImage out(kW, kH, 4);
  for (auto _ : state) {
    RgbaImage* a = image_from_host(src->img, out.img);
    RgbaImage* o = image_from_host(out.img, nullptr);
    delete a;
    image_to_host(o, out.img);
    delete o;
    benchmark::DoNotOptimize(out.img->data);
  }
}

// Two-input road with input B missing: A is converted twice.
void BM_FrameRoadTwoInputs(benchmark::State& state) {
  HostImage* src = frame();
  HostImage out(kW, kH, 4);
  for (auto _ : state) {
    RgbaImage* a = image_from_host(src->img, out.img);
    RgbaImage* b = image_from_host(src->img, out.img);
    RgbaImage* o = image_from_host(out.img, nullptr);
    delete a;
    delete b;
    image_to_host(o, out.img);
    delete o;
    benchmark::DoNotOptimize(out.img->data);
  }
}

// The one-input road as process_image runs it (pass 3: input A kept between
// frames, the output worked on in place over the host's buffer), and its
// passes one at a time: 0 input in, 1 output in, 2 write-back.
void BM_FrameRoadPass(benchmark::State& state) {
  smp_set_threads((int)state.range(1));
  HostImage* src = frame();
  HostImage out(kW, kH, 4);
  RgbaImage* a = nullptr;
  RgbaImage* o = nullptr;
  refresh_over_host(out.img, o);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: refresh_from_host(src->img, out.img, a); break;
      case 1: refresh_over_host(out.img, o); break;
      case 2: image_to_host(o, out.img); break;
      default:
        refresh_from_host(src->img, out.img, a);
        refresh_over_host(out.img, o);
        image_to_host(o, out.img);
        break;
    }
    benchmark::DoNotOptimize(out.img->data);
  }
  delete a;
  delete o;
  smp_set_threads(0);
}

// An input of another size into input A's image, as process_image converts
// it (the image kept between frames): 0 a thin column made a thin row
// (3x32768 into 8192x3), 1 the transpose (32768x2 into 3x8192), 2 a 4K frame
// into HD, 3 HD into 4K, 4 HD into HD (no rescale).
void BM_FrameRoadRescale(benchmark::State& state) {
  static const struct {
    int in_w, in_h, out_w, out_h;
  } shapes[] = {{3, 32768, 8192, 3}, {32768, 2, 3, 8192}, {3840, 2160, 1920, 1080}, {1920, 1080, 3840, 2160},
                {1920, 1080, 1920, 1080}};
  const auto& s = shapes[state.range(0)];
  smp_set_threads((int)state.range(1));
  HostImage in(s.in_w, s.in_h, 4), out(s.out_w, s.out_h, 4);
  for (int y = 0; y < s.in_h; ++y)
    for (int x = 0; x < s.in_w; ++x)
      for (int c = 0; c < 4; ++c) in.px(x, y)[c] = (unsigned short)(x * 31 + y * 17 + c * 5000);
  RgbaImage* a = nullptr;
  for (auto _ : state) {
    if (!refresh_from_host(in.img, out.img, a)) state.SkipWithError("no room for the rescale");
    benchmark::DoNotOptimize(a);
  }
  delete a;
  smp_set_threads(0);
}

void BM_ParallelCopy(benchmark::State& state) {
  smp_set_threads((int)state.range(0));
  HostImage* src = frame();
  std::vector<unsigned short> dst((size_t)kW * kH * 4);
  for (auto _ : state) {
    run_rows_fn(kH, [&](int first, int last) {
      const size_t row = (size_t)kW * 4;
      if (last >= first)
        std::memcpy(dst.data() + row * first, src->img->data + row * first, row * (last - first + 1) * 2);
    });
    benchmark::DoNotOptimize(dst.data());
  }
  smp_set_threads(0);
}

}  // namespace

BENCHMARK(BM_ParallelCopy)->ArgName("threads")->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameRoadPass)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 15}})
    ->ArgNames({"pass", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FrameRoadRescale)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 15}})
    ->ArgNames({"shape", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameRoadOneInput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameRoadTwoInputs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
