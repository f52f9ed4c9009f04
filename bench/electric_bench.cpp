// The electric effects at their defaults on the 1920x1080 test picture:
// the whole frame, the part of it that stamps the bolts (tables, random
// tables, growth and the banded blending) and, for the plasma effects, the
// refill of their two 262144-entry random tables, each on one thread and on
// all threads. Shares: stamping / frame, refill / frame.
#include <benchmark/benchmark.h>

#include <thread>

#include "bench_runs.h"
#include "effect_harness.h"
#include "light/Lightning/Lightning.h"
#include "light/Lightning2/Lightning2.h"
#include "light/Plasma/Plasma.h"
#include "light/PlasmaBolt/PlasmaBolt.h"
#include "light/PlasmaDisk/PlasmaDisk.h"
#include "test_picture.h"

const PluginDescriptor& zephrons_descriptor_Lightning2();
const PluginDescriptor& zephrons_descriptor_Lightning();
const PluginDescriptor& zephrons_descriptor_Plasma();
const PluginDescriptor& zephrons_descriptor_PlasmaBolt();
const PluginDescriptor& zephrons_descriptor_PlasmaDisk();

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr double kFrame = 5;

struct Case {
  const char* name;
  const PluginDescriptor& (*descriptor)();
  // Stamps one frame's bolts into a cleared layer.
  bool (*stamp)(PluginQ7* effect, RgbaImage& layer);
};

template <class E>
bool stamp_plasma(PluginQ7* effect, RgbaImage& layer) {
  E* e = static_cast<E*>(effect);
  PlasmaFinish finish;
  e->fill_params(finish);
  return e->stamp_bolts(layer);
}

template <class E>
bool stamp_lightning(PluginQ7* effect, RgbaImage& layer) {
  E* e = static_cast<E*>(effect);
  e->fill_params();
  const bool ok = e->stamp_bolt_layer(layer);
  e->release_profiles();
  return ok;
}

const Case kCases[] = {
    {"Lightning2", zephrons_descriptor_Lightning2, stamp_lightning<Lightning2>},
    {"Lightning", zephrons_descriptor_Lightning, stamp_lightning<Lightning>},
    {"Plasma", zephrons_descriptor_Plasma, stamp_plasma<Plasma>},
    {"PlasmaBolt", zephrons_descriptor_PlasmaBolt, stamp_plasma<PlasmaBolt>},
    {"PlasmaDisk", zephrons_descriptor_PlasmaDisk, stamp_plasma<PlasmaDisk>},
};

void whole_frame(benchmark::State& state, const Case* c, int threads) {
  ThreadsGuard guard(threads);
  EffectHarness h(c->descriptor(), kW, kH);
  make_test_picture(h.input(0).img);
  make_test_picture(h.input(1).img);
  for (auto _ : state)
    if (h.render(kFrame) != 1) state.SkipWithError("frame refused");
}

// The stamping alone, on a node whose controls and images a frame set up.
void stamping(benchmark::State& state, const Case* c, int threads) {
  ThreadsGuard guard(threads);
  EffectHarness h(c->descriptor(), kW, kH);
  make_test_picture(h.input(0).img);
  make_test_picture(h.input(1).img);
  NodeQ7* node = h.node();
  // The effect's image slots get images of our own, as the frame road
  // would bind them.
  RgbaImage* in = image_from_host(h.input(0).img, h.output().img);
  RgbaImage* guide = image_from_host(h.input(1).img, h.output().img);
  RgbaImage out(kW, kH), layer(kW, kH);
  void* info = node->descriptor.info_of(node->effect);
  node->descriptor.input_slot(info, 0)->image = in;
  if (node->descriptor.slots > 1) node->descriptor.input_slot(info, 1)->image = guide;
  node->descriptor.output_slot(info)->image = &out;
  node->effect->time = kFrame;
  node->fetch_all();
  for (auto _ : state) {
    layer.clear();
    if (!c->stamp(node->effect, layer)) state.SkipWithError("no memory");
  }
  node->descriptor.output_slot(info)->image = nullptr;
  for (int i = 0; i < node->descriptor.slots; ++i) node->descriptor.input_slot(info, i)->image = nullptr;
  delete in;
  delete guide;
}

void table_refill(benchmark::State& state) {
  PlasmaTables tables;
  MinimalStandardRandom rng;
  for (auto _ : state)
    if (!tables.fill(1, rng)) state.SkipWithError("no memory");
}

}  // namespace

int main(int argc, char** argv) {
  const int all = (int)std::thread::hardware_concurrency();
  timed_runs(benchmark::RegisterBenchmark("plasma_table_refill", table_refill), 5);
  for (const Case& c : kCases)
    for (int threads : {1, all}) {
      const std::string suffix = std::string(c.name) + "/threads:" + std::to_string(threads);
      timed_runs(benchmark::RegisterBenchmark(("frame/" + suffix).c_str(), whole_frame, &c, threads), 5);
      timed_runs(benchmark::RegisterBenchmark(("stamping/" + suffix).c_str(), stamping, &c, threads), 5);
    }
  return run_benchmarks(argc, argv);
}
