// Times one plug-in on the built-in 1920x1080 test picture, with controls
// set by name, on a given number of threads; prints the median milliseconds
// per frame. bench/peers drives it beside the peer libraries.
//
//   effect_timer_bench Zephrons.Sharpen --threads 1 --runs 9 --set Radius=10
//   effect_timer_bench --copy --threads 15 --runs 9     (parallel frame copy)
//   effect_timer_bench --dump-input picture.u16          (the picture, RGBA)
//   effect_timer_bench Zephrons.Drops --memory ...        (also the peak memory)
//
// With --memory a second figure follows the milliseconds: how far the
// process's peak resident memory rose above what it held with the host's
// two frames made, in MiB (the plug-in's own images and tables at their
// largest).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "bench_clock.h"
#include "fxnode.h"
#include "plugin_library.h"
#include "test_picture.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct CopyJob {
  const unsigned short* src;
  unsigned short* dst;
  size_t samples;
};

void copy_slice(void* a1, void*, void*, void*) {
  const CopyJob* j = static_cast<CopyJob*>(a1);
  const int n = smp_numprocs(), id = smp_id();
  const size_t chunk = j->samples / (size_t)n;
  const size_t first = chunk * (size_t)id, end = id == n - 1 ? j->samples : first + chunk;
  std::memcpy(j->dst + first, j->src + first, (end - first) * sizeof(unsigned short));
}

bool set_control(FXNode* node, const std::string& assignment) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = assignment.substr(0, eq);
  for (int i = 0; i < node->num_controls(); ++i) {
    CWidget* w = node->control(i);
    if (w->name() != name) continue;
    ControlValue v;
    v.v[0] = std::atof(assignment.c_str() + eq + 1);
    w->set_static(v);
    node->notify_control_changed(w, 1, 0.0);
    return true;
  }
  return false;
}

double peak_mib() {
  struct rusage u;
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return (double)u.ru_maxrss / 1024.0;  // KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  std::string type, dump;
  std::vector<std::string> sets;
  int threads = 1, runs = 7;
  bool copy = false, memory = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--set" && i + 1 < argc) sets.push_back(argv[++i]);
    else if (a == "--dump-input" && i + 1 < argc) dump = argv[++i];
    else if (a == "--copy") copy = true;
    else if (a == "--memory") memory = true;
    else type = a;
  }
  _image_str* in = img_create(kW, kH, 4, 2, 1);
  _image_str* out = img_create(kW, kH, 4, 2, 1);
  if (!in || !out) return 1;
  make_test_picture(in);
  std::memset(out->data, 0, (size_t)kW * kH * 4 * sizeof(unsigned short));  // resident before the baseline
  if (!dump.empty()) {
    FILE* f = std::fopen(dump.c_str(), "wb");
    if (!f) return 1;
    const bool ok = std::fwrite(in->data, 2, (size_t)kW * kH * 4, f) == (size_t)kW * kH * 4;
    return std::fclose(f) == 0 && ok ? 0 : 1;
  }
  smp_set_threads(threads);
  const double base_mib = peak_mib();
  std::vector<double> times;
  if (copy) {
    CopyJob job{in->data, out->data, (size_t)kW * kH * 4};
    for (int r = 0; r <= runs; ++r) {
      const double t0 = now_ms();
      smp_exec(copy_slice, &job, nullptr, nullptr, nullptr, 0, 0);
      if (r) times.push_back(now_ms() - t0);  // the first run warms up
    }
  } else {
    PluginLibrary library(std::vector<std::string>{ZEPHRONS_PLUGIN_DIR});
    std::string error;
    const PluginModule* module = library.find(type, &error);
    if (!module) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    FXNode* node = PluginLibrary::create(*module);
    if (!node) return 1;
    node->host_set_output(kW, kH, 4, 1.0);
    for (const std::string& s : sets)
      if (!set_control(node, s)) {
        std::fprintf(stderr, "no control for %s\n", s.c_str());
        return 1;
      }
    _image_str* inputs[4] = {in, nullptr, nullptr, nullptr};
    for (int r = 0; r <= runs; ++r) {
      node->host_set_time(r);
      const double t0 = now_ms();
      if (!node->process_image(r, inputs, out)) return 1;
      if (r) times.push_back(now_ms() - t0);
    }
    delete node;
  }
  if (memory)
    std::printf("%.3f %.1f\n", median(times), peak_mib() - base_mib);
  else
    std::printf("%.3f\n", median(times));
  img_delete(in);
  img_delete(out);
  return 0;
}
