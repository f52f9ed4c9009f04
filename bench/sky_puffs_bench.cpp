// Cumulo and Aurora2 per frame, on one thread and on all threads. Cumulo is
// stateful: each case restarts it with its pre-roll (and at least 100
// steps) before timing, and every timed frame steps it once more. Counters:
// live puffs, the bytes of the puff sprites and the pool, and the
// process's peak resident size so far (MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <thread>
#include <vector>

#include "effect_harness.h"
#include "sky/Cumulo/Cumulo.h"

const PluginDescriptor& zephrons_descriptor_Cumulo();
const PluginDescriptor& zephrons_descriptor_Aurora2();

namespace {

struct Case {
  const char* name;
  const PluginDescriptor& (*descriptor)();
  int preset;  // 0-based entry of "Demos: %s"; -1 for the defaults
  int width, height;
};

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_maxrss / 1024.0;
}

CWidget* nth_control(NodeQ7* node, const std::string& name, int k) {
  for (int i = 0; i < node->num_controls(); ++i)
    if (node->control(i)->name() == name && k-- == 0) return node->control(i);
  return nullptr;
}

void set_control(NodeQ7* node, CWidget* w, double v) {
  ControlValue cv;
  cv.v[0] = v;
  w->set_static(cv);
  node->notify_control_changed(w, 1, node->current_time());
}

double cumulo_bytes(const Cumulo* c) {
  const PuffSystem* s = c->system;
  double bytes = (double)s->pool.block_count * s->pool.records_per_block * sizeof(Puff);
  for (int k = 0; k < kPuffSizes; ++k)
    if (const PuffSprite* sp = s->table[k]) bytes += (double)sp->width * sp->height * 8;
  return bytes;
}

void render_case(benchmark::State& state, const Case* c, int threads) {
  ThreadsGuard guard(threads);
  EffectHarness h(c->descriptor(), c->width, c->height);
  for (int y = 0; y < c->height; ++y)
    for (int x = 0; x < c->width; ++x) {
      unsigned short* p = h.input(0).px(x, y);
      p[0] = (unsigned short)(x * 17), p[1] = (unsigned short)(y * 30), p[2] = 40000, p[3] = 65535;
    }
  h.drop_input(1);  // the matte is a copy of the picture, as a host with one input gives it
  NodeQ7* node = h.node();
  const bool cumulo = c->descriptor == zephrons_descriptor_Cumulo;
  double frame = 0;
  if (c->preset >= 0) h.set_option("Demos: %s", c->preset);
  if (cumulo) {
    set_control(node, nth_control(node, "Mode: %s", 0), 0);  // Render
    Cumulo* e = static_cast<Cumulo*>(node->effect);
    CWidget* count = nth_control(node, "PreRoll", 1);
    if (e->preroll_count.value < 100) set_control(node, count, 100);
    node->notify_control_changed(nth_control(node, "Restart+PreR", 0), 1, 0);
    if (h.render(frame) != 1) state.SkipWithError("frame refused");
    frame += 1;
  }
  for (auto _ : state) {
    if (h.render(frame) != 1) {
      state.SkipWithError("frame refused");
      break;
    }
    frame += 1;
  }
  if (cumulo) {
    const Cumulo* e = static_cast<const Cumulo*>(node->effect);
    state.counters["puffs"] = e->system->pool.live_count;
    state.counters["effect_MB"] = cumulo_bytes(e) / (1024.0 * 1024.0);
  }
  state.counters["peak_RSS_MB"] = peak_rss_mb();
}

// Cumulo "Billow" carries the most and the largest puffs (about 1000 of
// size index 120, lifetime 400); "Simple 3D" grows its puffs in
// perspective. Aurora2 "Lights 7" runs the most swirl passes with the
// widest stroke.
const Case kCases[] = {
    {"Cumulo/defaults/1920x1080", zephrons_descriptor_Cumulo, -1, 1920, 1080},
    {"Cumulo/Simple 3D/1920x1080", zephrons_descriptor_Cumulo, 2, 1920, 1080},
    {"Cumulo/Billow/1920x1080", zephrons_descriptor_Cumulo, 6, 1920, 1080},
    {"Cumulo/Billow/3840x2160", zephrons_descriptor_Cumulo, 6, 3840, 2160},
    {"Aurora2/defaults/1920x1080", zephrons_descriptor_Aurora2, -1, 1920, 1080},
    {"Aurora2/Lights 7/1920x1080", zephrons_descriptor_Aurora2, 6, 1920, 1080},
    {"Aurora2/Lights 7/3840x2160", zephrons_descriptor_Aurora2, 6, 3840, 2160},
};

}  // namespace

int main(int argc, char** argv) {
  const int all = (int)std::thread::hardware_concurrency();
  for (const Case& c : kCases)
    for (int threads : {1, all}) {
      const std::string name = std::string(c.name) + "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(name.c_str(), render_case, &c, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(5)
          ->Repetitions(3)
          ->ReportAggregatesOnly(true);
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
