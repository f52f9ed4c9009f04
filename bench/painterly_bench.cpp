// Brush at each Style preset and RomanTile with Lighting and Texture on, at
// 1920 x 1080 on the built-in test picture: milliseconds per frame on one
// thread and on fifteen. Brush's Oil and Water presets also run on 1 to 15
// threads: every band walks every stroke position, and this shows what that
// walk costs against the stamping it splits, and Chalk stamping no cell
// times everything but the stamps.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_runs.h"
#include "effect_harness.h"
#include "test_picture.h"

const PluginDescriptor& zephrons_descriptor_Brush();
const PluginDescriptor& zephrons_descriptor_RomanTile();

namespace {

constexpr int kW = 1920, kH = 1080;
const char* const kStyles[10] = {"FeltTip", "Splat", "Water", "Stipple", "Pencil",
                                 "Pastel",  "Chalk", "Splodge", "Oil",   "Cubic"};

void brush_style(benchmark::State& state) {
  ThreadsGuard guard((int)state.range(1));
  EffectHarness h(zephrons_descriptor_Brush(), kW, kH);
  for (int i = 0; i < 4; ++i) make_test_picture(h.input(i).img);
  h.set_option("Style: %s", (int)state.range(0));
  for (auto _ : state)
    if (!h.render(0)) state.SkipWithError("frame refused");
}

// Chalk with its grain threshold at 1 stamps no cell: what is left is the
// mask tables, the direction picture and every band's walk over the strokes.
void brush_walk_only(benchmark::State& state) {
  ThreadsGuard guard((int)state.range(0));
  EffectHarness h(zephrons_descriptor_Brush(), kW, kH);
  for (int i = 0; i < 4; ++i) make_test_picture(h.input(i).img);
  h.set_option("Style: %s", 6);
  int nth = 0;
  for (int i = 0; i < h.node()->num_controls(); ++i) {
    CWidget* w = h.node()->control(i);
    if (w->name() != "Start Factor" || nth++ != 1) continue;
    ControlValue v;
    v.v[0] = 1;
    w->set_static(v);
    h.node()->notify_control_changed(w, 1, 0);
  }
  for (auto _ : state)
    if (!h.render(0)) state.SkipWithError("frame refused");
}

void roman_tile_lit(benchmark::State& state) {
  ThreadsGuard guard((int)state.range(0));
  EffectHarness h(zephrons_descriptor_RomanTile(), kW, kH);
  make_test_picture(h.input(0).img);
  h.set_bool("Lighting", true);
  h.set_bool("Texture", true);
  h.set_number("Split At", 20);
  for (auto _ : state)
    if (!h.render(0)) state.SkipWithError("frame refused");
}

}  // namespace

int main(int argc, char** argv) {
  for (int s = 0; s < 10; ++s)
    for (int threads : {1, 15}) {
      const std::string name = std::string("Brush/") + kStyles[s] + "/threads:" + std::to_string(threads);
      timed_runs(benchmark::RegisterBenchmark(name.c_str(), brush_style)->Args({s, threads}), 3);
    }
  for (int s : {2, 8})
    for (int threads : {2, 4, 8, 12})
      timed_runs(benchmark::RegisterBenchmark(
                     (std::string("Brush/") + kStyles[s] + "/threads:" + std::to_string(threads)).c_str(),
                     brush_style)
                     ->Args({s, threads}),
                 3);
  for (int threads : {1, 15})
    timed_runs(benchmark::RegisterBenchmark(("Brush/ChalkWalkOnly/threads:" + std::to_string(threads)).c_str(),
                                            brush_walk_only)
                   ->Args({threads}),
               3);
  for (int threads : {1, 15})
    timed_runs(benchmark::RegisterBenchmark(("RomanTile/LitTextured/threads:" + std::to_string(threads)).c_str(),
                                            roman_tile_lit)
                   ->Args({threads}),
               3);
  return run_benchmarks(argc, argv);
}
