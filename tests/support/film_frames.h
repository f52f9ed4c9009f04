// Frame checks the film effect tests share: whole frames as sample lists
// and every output sample against a rule over the input's.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"

namespace film_frames {

typedef std::vector<std::pair<std::string, double>> Settings;

// Controls by host name, each change reported as the panel does.
inline void set_all(EffectHarness& h, const Settings& s) {
  for (const auto& kv : s) h.set_number(kv.first, kv.second);
}

// Every sample of a frame, and only red, green and blue.
inline std::vector<unsigned short> pixels_of(HostImage& img) {
  const size_t n = (size_t)img.img->width * img.img->height * img.img->channels;
  return std::vector<unsigned short>(img.img->data, img.img->data + n);
}
inline std::vector<unsigned short> colours_of(HostImage& img) {
  std::vector<unsigned short> out;
  for (int y = 0; y < img.img->height; ++y)
    for (int x = 0; x < img.img->width; ++x) out.insert(out.end(), img.px(x, y), img.px(x, y) + 3);
  return out;
}

// Every output sample of the first `channels` channels against f(the
// input's 15-bit samples at that pixel, channel).
inline ::testing::AssertionResult output_is(EffectHarness& h, const std::function<int(const int* in, int c)>& f,
                                            int channels = 4) {
  for (int y = 0; y < h.output().img->height; ++y)
    for (int x = 0; x < h.output().img->width; ++x) {
      int in[4];
      for (int c = 0; c < 4; ++c) in[c] = v15(h.input(0), x, y, c);
      for (int c = 0; c < channels; ++c)
        if (v15(h.output(), x, y, c) != f(in, c))
          return ::testing::AssertionFailure() << "(" << x << ", " << y << ") channel " << c << " is "
                                               << v15(h.output(), x, y, c) << ", not " << f(in, c);
    }
  return ::testing::AssertionSuccess();
}

inline int unchanged(const int* in, int c) { return in[c]; }
// (5 R + 8 G + 3 B) >> 4, the grey of black-and-white film.
inline int grey_of(const int* in) { return (5 * in[0] + 8 * in[1] + 3 * in[2]) >> 4; }

}  // namespace film_frames
