// Flock with 5000 boids: one step (births done, every pair of boids
// compared in the neighbour search) on one core and on all, in the
// Wireframe mode (the step alone) and drawing five-point stars. Then boids
// textured from an input B of 1280 x 720 into a 1920 x 1080 frame, where
// every boid fetches B from the host at the output's size.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "effect_harness.h"
#include "flock/Flock/Flock.h"
#include "image_io.h"
#include "test_picture.h"

const PluginDescriptor& zephrons_descriptor_Flock();

namespace {

constexpr int kW = 1280, kH = 720;

void flock_5000(benchmark::State& state) {
  ThreadsGuard guard((int)state.range(0));
  EffectHarness h(zephrons_descriptor_Flock(), kW, kH);
  make_test_picture(h.input(0).img);
  h.press("Simple Food ");
  h.set_number("Flock Size", 5000);
  h.set_bool("Avoid Others", true);
  h.set_bool("Match Veloci", true);
  h.set_bool("Flock Gather", true);
  if (state.range(1) == 0) h.set_option("Render Mode: %s", 1);  // Wireframe
  int frame = 0;
  h.render(frame++);
  for (auto _ : state) {
    if (!h.render(frame++)) state.SkipWithError("frame refused");
  }
  state.counters["boids"] = (double)static_cast<Flock*>(h.node()->effect)->live_count();
}

void flock_textured_from_smaller_b(benchmark::State& state) {
  char dir[] = "/tmp/flock_bench.XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(dir) + "/b.png";
  std::string err;
  {
    HostImage b(1280, 720);
    make_test_picture(b.img);
    if (!image_write(path, b.img, &err)) state.SkipWithError(err.c_str());
  }
  std::unique_ptr<ImageClip> clip = ImageClip::open(path, &err);
  unlink(path.c_str());
  rmdir(dir);
  if (!clip) {
    state.SkipWithError(err.c_str());
    return;
  }
  EffectHarness h(zephrons_descriptor_Flock(), 1920, 1080);
  make_test_picture(h.input(0).img);
  make_test_picture(h.input(1).img);
  h.node()->host_set_input(1, clip.get());
  h.set_number("Flock Size", (double)state.range(0));
  h.set_option("Shape: %s", 6);  // Cols with Matte
  h.set_bool("Texturing Cy", true);
  h.set_option("Render Mode: %s", 0);  // Render
  int frame = 0;
  h.render(frame++);
  for (auto _ : state) {
    if (!h.render(frame++)) state.SkipWithError("frame refused");
  }
  state.counters["boids"] = (double)static_cast<Flock*>(h.node()->effect)->live_count();
}

const int kAll = (int)std::thread::hardware_concurrency();

BENCHMARK(flock_textured_from_smaller_b)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK(flock_5000)
    ->Args({1, 0})
    ->Args({kAll, 0})
    ->Args({kAll, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
