// Renders every plug-in found, at its defaults, on the built-in 1920x1080
// test picture, on one thread and on all threads. Google Benchmark prints
// the median milliseconds per frame for each (plug-in, threads) pair.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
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

// Plug-ins that wait on PsRasterService for every frame (without it, up to
// two minutes a frame): timed in postscript_effects_bench, which runs the
// service beside them.
bool timed_with_service(const std::string& type) { return type == "Zephrons.Typo"; }

// Plug-ins timed with settings of their own, instead of their defaults
// (which render nothing worth timing) or beside them: buttons pressed and
// numbers set (by label, or "#N" for host control N, 1-based) before the
// first frame, input A also given as a clip of the test picture, as a host
// gives one to effects that fetch other frames.
struct ConfiguredRow {
  const char* type;
  const char* label;
  std::vector<std::string> presses;
  std::vector<std::pair<std::string, double>> numbers;
  // Also timed at its defaults (rows that only add a setting worth timing).
  bool with_defaults = false;
};

const std::vector<ConfiguredRow>& configured_rows() {
  static const std::vector<ConfiguredRow> rows = {
      // FilmStyle over its shipped pair: the stock alone, grain softened by
      // a blur of 2, and the seven-frame shutter.
      {"Zephrons.FilmStyle", "stock", {"Kodak 5245", "Kodak 5386"}, {}},
      {"Zephrons.FilmStyle",
       "grain-blur-2",
       {"Kodak 5245", "Kodak 5386"},
       {{"Red Grain Sc", 20}, {"#28", 20}, {"Blue Grain S", 20}, {"Red Grain Bl", 2}, {"#31", 2}, {"Blue Grain B", 2}}},
      {"Zephrons.FilmStyle", "long-evens", {"Kodak 5245", "Kodak 5386", "Long Evens"}, {}},
      {"Zephrons.CCTV",
       "snow+captions",
       {},
       {{"C1 Snow", 1}, {"C2 Snow", 1}, {"C3 Snow", 1}, {"C4 Snow", 1}, {"Add Text", 1}, {"TimeCode (hh", 1}},
       true},
      // A fetch and a shrink for every clip 1 screen.
      {"Zephrons.TVWall", "Clip 1 Offse=1", {}, {{"Clip 1 Offse", 1}}, true},
      // Movie with every stage on; AddGrain's blobs of radius 67 at this
      // width; Burn from its kept frame (10) on, each frame following the
      // one before (its replay is timed in bench/film_looks_bench).
      {"Zephrons.Movie", "1897", {}, {{"Demos: %s", 3}}, true},
      {"Zephrons.AddGrain", "GrainSize=25", {}, {{"GrainSize", 25}}, true},
      {"Zephrons.Burn", "burning", {}, {{"Burn", 1}, {"Burn Starts", 12}, {"Burn Duratio", 200}}, true},
      // One HSV conversion a pixel under a softened preset; bloom, blob
      // grain (size 3: radius 8 at this width) and a binocular border.
      {"Zephrons.Thermo", "Hot", {"Hot"}, {}, true},
      {"Zephrons.NightVision", "H", {}, {{"Demos: %s", 7}}, true},
  };
  return rows;
}

// Rows that stand in for the plug-in's defaults.
bool configured(const std::string& type) {
  for (const ConfiguredRow& r : configured_rows())
    if (type == r.type && !r.with_defaults) return true;
  return false;
}

CWidget* control_named(FXNode* node, const std::string& name) {
  if (name.size() > 1 && name[0] == '#') return node->control(std::atoi(name.c_str() + 1) - 1);
  for (int i = 0; i < node->num_controls(); ++i)
    if (node->control(i)->name() == name) return node->control(i);
  return nullptr;
}

// Every frame of the clip is the same picture.
class StillClip : public ClipSource {
 public:
  explicit StillClip(const _image_str* picture) : picture_(picture) {}
  int length() const override { return 1000; }
  bool read_frame(double, _image_str* img) override {
    if (img->width != picture_->width || img->height != picture_->height || img->channels != picture_->channels)
      return false;
    std::memcpy(img->data, picture_->data, (size_t)img->width * img->height * img->channels * 2);
    return true;
  }

 private:
  const _image_str* picture_;
};

// The row's presses and numbers; false when a control is missing.
bool configure(FXNode* node, const ConfiguredRow& row) {
  for (const std::string& b : row.presses) {
    CWidget* w = control_named(node, b);
    if (!w) return false;
    node->notify_control_changed(w, 1, 0);
  }
  for (const auto& kv : row.numbers) {
    CWidget* w = control_named(node, kv.first);
    if (!w) return false;
    ControlValue v;
    v.v[0] = kv.second;
    w->set_static(v);
    node->notify_control_changed(w, 1, 0);
  }
  return true;
}

// PixFlow moves its captured picture one step per frame at a cost that does
// not grow with the frames: it is timed from frame 20, well past its restart.
int warmup_frames(const std::string& type) {
  if (measured_in_sequence(type)) return kSequenceWarmup;
  if (type == "Zephrons.PixFlow") return 20;
  return 0;
}

void render_plugin(benchmark::State& state, const PluginModule* module, int threads, const ConfiguredRow* row) {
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
  StillClip clip(in);
  if (row) {
    node->host_set_input(0, &clip);
    if (!configure(node, *row)) state.SkipWithError("no such control");
  }
  _image_str* inputs[4] = {in, nullptr, nullptr, nullptr};
  double frame = row ? 10 : 1;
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
  node->host_set_input(0, nullptr);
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
    if (timed_with_service(m->type_name)) continue;
    for (int threads : {1, all}) {
      for (const ConfiguredRow& r : configured_rows()) {
        if (m->type_name != r.type) continue;
        std::string name = m->type_name + "/" + r.label + "/threads:" + std::to_string(threads);
        timed_runs(benchmark::RegisterBenchmark(name.c_str(), render_plugin, m, threads, &r), 5);
      }
      if (configured(m->type_name)) continue;
      std::string name = m->type_name + "/threads:" + std::to_string(threads);
      timed_runs(benchmark::RegisterBenchmark(name.c_str(), render_plugin, m, threads, nullptr), 5);
    }
  }
  return run_benchmarks(argc, argv);
}
