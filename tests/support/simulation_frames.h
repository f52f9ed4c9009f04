// Small helpers of the simulation tests: whole frames as sample vectors,
// frames alike on 1 and 15 threads, images of one colour, named values, option entries by name, and a log of the host's
// warnings.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "effect_harness.h"
#include "framework/rgba_image.h"

inline std::vector<unsigned short> frame_samples(HostImage& img) {
  return std::vector<unsigned short>(img.img->data, img.img->data + (size_t)img.img->width * img.img->height * 4);
}

inline RgbaImage filled_image(int w, int h, RgbaPixel p) {
  RgbaImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.at(x, y) = p;
  return img;
}

// Renders frames 0 .. count - 1 of a fresh w x h node on 1 and on 15
// threads (`setup` fills its inputs and sets its controls) and expects the
// frames alike.
template <class Setup>
void expect_same_frames_on_1_and_15_threads(const PluginDescriptor& d, int w, int h, int count, Setup setup) {
  std::vector<std::vector<unsigned short>> frames[2];
  const int threads[2] = {1, 15};
  for (int k = 0; k < 2; ++k) {
    ThreadsGuard guard(threads[k]);
    EffectHarness e(d, w, h);
    setup(e);
    for (int f = 0; f < count; ++f) {
      ASSERT_EQ(e.render(f), 1);
      frames[k].push_back(frame_samples(e.output()));
    }
  }
  for (int f = 0; f < count; ++f) EXPECT_EQ(frames[0][f], frames[1][f]) << "frame " << f;
}

// Expects the value named `what` in the (name, value) list to be `want`,
// and the name to be there.
inline void expect_named_value(const std::vector<std::pair<std::string, double>>& values, const std::string& what,
                               double want) {
  bool found = false;
  for (const auto& v : values)
    if (v.first == what) {
      EXPECT_NEAR(v.second, want, 1e-9) << what;
      found = true;
    }
  EXPECT_TRUE(found) << what;
}

// The 0-based index of `entry` in the option list `list`.
inline int option_index(EffectHarness& h, const char* list, const std::string& entry) {
  COption* o = static_cast<COption*>(h.control(list));
  for (size_t i = 0; i < o->choices.size(); ++i)
    if (o->choices[i] == entry) return (int)i;
  ADD_FAILURE() << entry;
  return 0;
}

// Collects the host's warnings while it lives.
struct WarningLog {
  WarningLog() {
    host_set_warning_sink([](const char* t, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
                          &lines);
  }
  ~WarningLog() { host_set_warning_sink(nullptr, nullptr); }
  WarningLog(const WarningLog&) = delete;
  WarningLog& operator=(const WarningLog&) = delete;
  std::vector<std::string> lines;
};
