// Guards for values derived from unchecked control settings: whole numbers
// that a frame can use, and coordinates the area sampler can take.
#pragma once

// Toward zero, held to +-1e9 (so differences of two stay in range); NaN
// gives 0.
inline int saturating_int(double v) {
  if (!(v == v)) return 0;
  if (v > 1e9) return 1000000000;
  if (v < -1e9) return -1000000000;
  return (int)v;
}

// NaN becomes 0 and magnitudes are held to 1e7 pixels, far outside any
// frame, so every box the sampler is given stays finite.
inline float finite_sample_coordinate(float v) {
  if (!(v == v)) return 0;
  return v < -1e7f ? -1e7f : (v > 1e7f ? 1e7f : v);
}
