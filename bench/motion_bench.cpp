// Times the motion effects on a 1920x1080 pair: the built-in test picture
// and the same picture moved 7 columns and 3 rows. bench/peers drives it
// beside OpenCV's DIS optical flow on the same pair.
//
//   motion_bench --part estimate --threads 15 --runs 5    (the field alone)
//   motion_bench --part slowmo-fill ...    (forward splat and fill at t = 0.5)
//   motion_bench --part moblur-fill ...    (streaks and fill, MaxSteps 5)
//   motion_bench --part slowmo ...         (a whole SlowMo frame, Times Longer 2)
//   motion_bench --part moblur ...         (a whole MoBlur frame)
//   motion_bench --part timeslice ...      (TimeSlice at its defaults over a
//                                          64-frame HD sequence of files; also
//                                          prints the files decoded a frame)
//   motion_bench --dump-pair pair.u16      (both frames, RGBA, 16-bit)
//
// Prints the median milliseconds of the runs (after one warm-up run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colour/MoBlur/MoBlur.h"
#include "colour/motion/motion_estimator.h"
#include "colour/motion/motion_splat.h"
#include "bench_clock.h"
#include "fxnode.h"
#include "image_io.h"
#include "plugin_library.h"
#include "test_picture.h"

namespace {

constexpr int kW = 1920, kH = 1080, kDx = 7, kDy = 3;

using HostPtr = std::unique_ptr<_image_str, void (*)(_image_str*)>;
HostPtr host_image() { return HostPtr(img_create(kW, kH, 4, 2, 1), img_delete); }

// Frame k of the pan: the picture moved k times (7, 3), edges repeated.
void pan_frame(const _image_str* picture, int k, _image_str* out) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int sx = std::min(std::max(x - kDx * k, 0), kW - 1), sy = std::min(std::max(y - kDy * k, 0), kH - 1);
      std::memcpy(out->data + ((size_t)y * kW + x) * 4, picture->data + ((size_t)sy * kW + sx) * 4, 8);
    }
}

void to_internal(const _image_str* h, RgbaImage* img) {
  for (size_t i = 0; i < (size_t)kW * kH * 4; ++i) img->pixels[i] = (unsigned short)(h->data[i] >> 1);
}

class PanClip : public ClipSource {
 public:
  explicit PanClip(const _image_str* picture) : picture_(picture) {}
  int length() const override { return 100; }
  bool read_frame(double t, _image_str* img) override {
    pan_frame(picture_, (int)t & 1, img);  // the pair, over and over
    return true;
  }

 private:
  const _image_str* picture_;
};

void set_control(FXNode* node, const char* name, double value) {
  for (int i = 0; i < node->num_controls(); ++i)
    if (node->control(i)->name() == name) {
      ControlValue v;
      v.v[0] = value;
      node->control(i)->set_static(v);
      node->notify_control_changed(node->control(i), 1, 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
  std::string part, dump;
  int threads = 1, runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--part" && i + 1 < argc) part = argv[++i];
    else if (a == "--dump-pair" && i + 1 < argc) dump = argv[++i];
  }
  HostPtr picture = host_image(), a = host_image(), b = host_image(), out = host_image();
  make_test_picture(picture.get());
  pan_frame(picture.get(), 0, a.get());
  pan_frame(picture.get(), 1, b.get());
  if (!dump.empty()) {
    FILE* f = std::fopen(dump.c_str(), "wb");
    if (!f) return 1;
    const size_t n = (size_t)kW * kH * 4;
    const bool ok = std::fwrite(a->data, 2, n, f) == n && std::fwrite(b->data, 2, n, f) == n;
    return std::fclose(f) == 0 && ok ? 0 : 1;
  }
  smp_set_threads(threads);
  RgbaImage ia(kW, kH), ib(kW, kH), io(kW, kH);
  to_internal(a.get(), &ia);
  to_internal(b.get(), &ib);
  std::vector<double> times;
  double per_frame_decodes = -1;

  if (part == "estimate" || part == "slowmo-fill" || part == "moblur-fill") {
    MoBlur effect;  // its streak renderer and workspace
    MotionWorkspace& ws = effect.workspace;
    if (!motion_buffers_for_frame(ws, kW, kH)) return 1;
    MotionField* field = nullptr;
    auto estimate = [&] {
      free_motion_field(field);
      field = estimate_motion(ws, &ia, &ib, kW, kH, 16, 16, 2.5f, 4, 0, kW, 0, kH, 1, 2 * 327.67f);
    };
    estimate();
    if (!field) return 1;
    for (int r = 0; r <= runs; ++r) {
      const double t0 = now_ms();
      if (part == "estimate")
        estimate();
      else if (part == "slowmo-fill")
        splat_forward(ws, &io, &ia, &ib, field, 0.5f);
      else
        effect.render_motion_blur(&io, &ia, &ib, field, 6, 1, 1, 1);
      if (r) times.push_back(now_ms() - t0);
    }
    free_motion_field(field);
  } else if (part == "slowmo" || part == "moblur") {
    PluginLibrary library(std::vector<std::string>{ZEPHRONS_PLUGIN_DIR});
    std::string error;
    const PluginModule* module = library.find(part == "slowmo" ? "Zephrons.SlowMo" : "Zephrons.MoBlur", &error);
    if (!module) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    FXNode* node = PluginLibrary::create(*module);
    if (!node) return 1;
    PanClip clip(picture.get());
    node->host_set_output(kW, kH, 4, 1.0);
    node->host_set_input(0, &clip);
    if (part == "slowmo") {
      set_control(node, "Process", 1);
      set_control(node, "Times Longer", 2);
    } else {
      set_control(node, "Apply Motion", 1);
      set_control(node, "X Scale", 1);
      set_control(node, "Y Scale", 0.57);
    }
    _image_str* inputs[4] = {a.get(), nullptr, nullptr, nullptr};
    for (int r = 0; r <= runs; ++r) {
      // SlowMo's odd frames (t = 0.5 between the pair), MoBlur's frame 1
      // (from frame 0 to frame 1).
      const double t = part == "slowmo" ? 1 : 1;
      clip.read_frame(t, a.get());
      node->host_set_time(t);
      const double t0 = now_ms();
      if (!node->process_image(t, inputs, out.get())) return 1;
      if (r) times.push_back(now_ms() - t0);
    }
    delete node;
  } else if (part == "timeslice") {
    char dir[] = "/tmp/motion_bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    std::string err;
    const int files = 64;
    for (int k = 0; k < files; ++k) {
      pan_frame(picture.get(), k % 9, out.get());
      char name[64];
      std::snprintf(name, sizeof name, "/f.%04d.tif", k);
      if (!image_write(dir + std::string(name), out.get(), &err, 8)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
      }
    }
    auto clip = ImageClip::open(dir + std::string("/f.%04d.tif"), &err);
    PluginLibrary library(std::vector<std::string>{ZEPHRONS_PLUGIN_DIR});
    const PluginModule* module = clip ? library.find("Zephrons.TimeSlice", &err) : nullptr;
    FXNode* node = module ? PluginLibrary::create(*module) : nullptr;
    if (!node) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    node->host_set_output(kW, kH, 4, 1.0);
    node->host_set_input(0, clip.get());
    _image_str* inputs[4] = {a.get(), nullptr, nullptr, nullptr};
    // Frame t reads frames 2 t - 24 .. 2 t - 1: output frames 12 .. 31.
    const int first = 12, last = std::min(first + runs, 31);
    long decoded = 0;
    for (int t = first; t <= last; ++t) {
      clip->read_frame(t, a.get());
      node->host_set_time(t);
      const long before = clip->decodes();
      const double t0 = now_ms();
      if (!node->process_image(t, inputs, out.get())) return 1;
      if (t > first) {
        times.push_back(now_ms() - t0);
        decoded += clip->decodes() - before;
      }
    }
    per_frame_decodes = (double)decoded / (double)std::max<size_t>(times.size(), 1);
    delete node;
    clip.reset();
    std::system((std::string("rm -rf ") + dir).c_str());
  } else {
    std::fprintf(stderr, "unknown --part '%s'\n", part.c_str());
    return 2;
  }
  if (per_frame_decodes >= 0)
    std::printf("%.3f %.1f\n", median(times), per_frame_decodes);
  else
    std::printf("%.3f\n", median(times));
  return 0;
}
