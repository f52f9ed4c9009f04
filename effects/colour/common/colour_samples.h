// Small sample helpers the colour effects share.
#pragma once

#include <cstdint>

// An integer result held to a 15-bit sample.
inline int clamp15(int v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }
inline int clamp15(long long v) { return v < 0 ? 0 : (v > 32767 ? 32767 : (int)v); }

// A float truncated toward zero and held to 0..32767 (NaN gives 0); the
// clamp comes first, so no conversion leaves the int range.
inline int trunc15(float v) {
  if (!(v > 0)) return 0;
  return v >= 32767.0f ? 32767 : (int)v;
}
inline int trunc15(double v) {
  if (!(v > 0)) return 0;
  return v >= 32767.0 ? 32767 : (int)v;
}

// Luminance with the weights 76, 150 and 29 (summing to 255).
template <class Pixel>
inline int luma255(const Pixel& p) {
  return (76 * p.r + 150 * p.g + 29 * p.b) >> 8;
}
