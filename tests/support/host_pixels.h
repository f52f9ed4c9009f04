// Host-image helpers shared by the effect tests: 15-bit values as the frame
// road writes them back, seeded noise, and whole-image comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "effect_harness.h"

// Host sample of a 15-bit value, as the frame road writes it back.
inline unsigned short host16(int v) { return (unsigned short)(v * 2 | v >> 14); }

// Output sample (x, y, channel c) of a harness as a 15-bit value.
inline int out15(EffectHarness& h, int x, int y, int c = 0) { return h.output().px(x, y)[c] >> 1; }

// FNV-1a over samples, low byte first: the hash of a frame pinned by tests.
inline uint64_t fnv1a(const unsigned short* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) {
    h = (h ^ (p[i] & 0xff)) * 1099511628211ull;
    h = (h ^ (p[i] >> 8)) * 1099511628211ull;
  }
  return h;
}

// Sets a host pixel from 15-bit values.
inline void set15(HostImage& img, int x, int y, int r, int g, int b, int a) {
  unsigned short* p = img.px(x, y);
  p[0] = host16(r);
  p[1] = host16(g);
  p[2] = host16(b);
  p[3] = host16(a);
}

// Every sample of a four-channel image from a linear congruential sequence.
inline void fill_noise(HostImage& img, uint32_t seed) {
  for (int y = 0; y < img.img->height; ++y)
    for (int x = 0; x < img.img->width; ++x) {
      unsigned short* p = img.px(x, y);
      for (int c = 0; c < 4; ++c) {
        seed = seed * 1664525u + 1013904223u;
        p[c] = host16((int)(seed >> 17));
      }
    }
}

inline bool same_pixels(HostImage& a, HostImage& b) {
  const size_t n = (size_t)a.img->width * a.img->height * 4;
  for (size_t i = 0; i < n; ++i)
    if (a.img->data[i] != b.img->data[i]) return false;
  return true;
}

// Success when every pixel of a four-channel image is (r, g, b, a); else
// names the first pixel and channel that differ.
inline ::testing::AssertionResult every_pixel_is(HostImage& img, unsigned short r, unsigned short g,
                                                 unsigned short b, unsigned short a) {
  const unsigned short want[4] = {r, g, b, a};
  for (int y = 0; y < img.img->height; ++y)
    for (int x = 0; x < img.img->width; ++x) {
      const unsigned short* p = img.px(x, y);
      for (int c = 0; c < 4; ++c)
        if (p[c] != want[c])
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") channel " << c << " is " << p[c] << ", not " << want[c];
    }
  return ::testing::AssertionSuccess();
}

// The 15-bit value behind a host sample.
inline int v15(HostImage& img, int x, int y, int c) { return img.px(x, y)[c] >> 1; }

// Every sample of a four-channel image from f(x, y, channel), 15-bit.
inline void fill_with(HostImage& img, const std::function<int(int, int, int)>& f) {
  for (int y = 0; y < img.img->height; ++y)
    for (int x = 0; x < img.img->width; ++x)
      for (int c = 0; c < 4; ++c) img.px(x, y)[c] = host16(f(x, y, c));
}

inline void fill15(HostImage& img, int r, int g, int b, int a) {
  img.fill(host16(r), host16(g), host16(b), host16(a));
}

// Success when every pixel with x0 <= x <= x1, y0 <= y <= y1 has R, G, B of
// `want` (15-bit) within `tolerance`.
inline ::testing::AssertionResult region_is(HostImage& out, int x0, int y0, int x1, int y1,
                                            const std::function<int(int, int, int)>& want, int tolerance = 0) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      for (int c = 0; c < 3; ++c) {
        const int got = v15(out, x, y, c), expect = want(x, y, c);
        if (std::abs(got - expect) > tolerance)
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") channel " << c << " is " << got << ", not " << expect;
      }
  return ::testing::AssertionSuccess();
}

// A fixed full-range pattern: every channel varies, blue splits at the
// middle column.
inline void fill_pattern(HostImage& img) {
  for (int y = 0; y < img.img->height; ++y)
    for (int x = 0; x < img.img->width; ++x) {
      unsigned short* p = img.px(x, y);
      p[0] = (unsigned short)((x * 2731 + y * 977) % 65536);
      p[1] = (unsigned short)((x * y * 331) % 65536);
      p[2] = (unsigned short)(x < img.img->width / 2 ? 60000 : 3000);
      p[3] = (unsigned short)((x * 613 + y * 7) % 65536);
    }
}
