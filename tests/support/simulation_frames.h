// Small helpers of the simulation tests: whole frames as sample vectors,
// images of one colour, option entries by name, and a log of the host's
// warnings.
#pragma once

#include <string>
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
