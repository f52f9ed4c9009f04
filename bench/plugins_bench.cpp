// Renders every plug-in found, at its defaults, on the built-in 1920x1080
// test picture, on one thread and on all threads. Google Benchmark prints
// the median milliseconds per frame for each (plug-in, threads) pair.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fxnode.h"
#include "plugin_library.h"
#include "test_picture.h"
#include "bench_runs.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Simulations advance one step per rendered frame and start empty: they are
// measured from frame 100 of a sequence, once their population has grown.
// Stateful effects are timed from frame 100: what they carry grows with the
// frames stepped before. (Stars' twinkle position moves on at every render,
// but what a frame costs does not depend on it: it is timed from the start.)
bool measured_in_sequence(const std::string& type) {
  static const char* const stateful[] = {"Zephrons.Particles", "Zephrons.Cumulo",  "Zephrons.Bubbles",
                                         "Zephrons.Fireworks", "Zephrons.Snow",    "Zephrons.Rain",
                                         "Zephrons.Smoke",     "Zephrons.Flock",   "Zephrons.PixFly",
                                         "Zephrons.Scratch",   "Zephrons.Mould",   "Zephrons.Hair",
                                         "Zephrons.BitsFly",
                                         "Zephrons.Merge"};
  for (const char* name : stateful)
    if (type == name) return true;
  return false;
}
constexpr int kSequenceWarmup = 100;

// PixFlow moves its captured picture one step per frame at a cost that does
// not grow with the frames: it is timed from frame 20, well past its restart.
int warmup_frames(const std::string& type) {
  if (measured_in_sequence(type)) return kSequenceWarmup;
  if (type == "Zephrons.PixFlow") return 20;
  return 0;
}

void render_plugin(benchmark::State& state, const PluginModule* module, int threads) {
  smp_set_threads(threads);
  FXNode* node = PluginLibrary::create(*module);
  if (!node) {
    state.SkipWithError("plug-in gave no node");
    return;
  }
  node->host_set_output(kW, kH, 4, 1.0);
  _image_str* in = img_create(kW, kH, 4, 2, 1);
  _image_str* out = img_create(kW, kH, 4, 2, 1);
  make_test_picture(in);
  _image_str* inputs[4] = {in, nullptr, nullptr, nullptr};
  double frame = 1;
  for (const int warmup = warmup_frames(module->type_name); frame <= warmup; frame += 1) {
    node->host_set_time(frame);
    node->process_image(frame, inputs, out);
  }
  for (auto _ : state) {
    std::memset(out->data, 0, (size_t)kW * kH * 8);
    node->host_set_time(frame);
    if (!node->process_image(frame, inputs, out)) {
      state.SkipWithError("frame refused");
      break;
    }
    frame += 1;
  }
  delete node;
  img_delete(in);
  img_delete(out);
  smp_set_threads(0);
}

}  // namespace

int main(int argc, char** argv) {
  PluginLibrary library(std::vector<std::string>{ZEPHRONS_PLUGIN_DIR});
  int all = (int)std::thread::hardware_concurrency();
  for (const PluginModule* m : library.scan()) {
    for (int threads : {1, all}) {
      std::string name = m->type_name + "/threads:" + std::to_string(threads);
      timed_runs(benchmark::RegisterBenchmark(name.c_str(), render_plugin, m, threads), 5);
    }
  }
  return run_benchmarks(argc, argv);
}
