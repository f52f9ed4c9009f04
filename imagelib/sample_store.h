// Pieces the point samplers and their inside-the-image shortcuts share, so
// that both give the same pixels: storing a double result as a 15-bit
// sample, the footprint radius, and the taps of the 4 x 4 kernel.
#pragma once

#include <cstdint>

// At most 32767, rounded (results that cannot be negative).
inline uint16_t store_sample_rounded(double v) {
  if (v > 32767) v = 32767;
  return (uint16_t)(int)(v + 0.5);
}

// Clamped to 0..32767, rounded.
inline uint16_t store_sample_clamped(double v) {
  if (v < 0) v = 0;
  if (v > 32767) v = 32767;
  return (uint16_t)(int)(v + 0.5);
}

// A footprint radius (source pixels) as the tent takes it: 1..15.
inline double footprint_radius(double s) { return s < 1 ? 1 : (s > 15 ? 15 : s); }

// Tap weights of the 4 x 4 kernel for offsets -1, 0, +1, +2 from the cell,
// k the fraction in 512ths.
template <class T>
inline void kernel_weights(const T* table, int k, T w[4]) {
  w[0] = table[512 + k];
  w[1] = table[k];
  w[2] = table[512 - k];
  w[3] = table[1024 - k];
}
