// Storing a sampler's double result as a 15-bit sample.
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
