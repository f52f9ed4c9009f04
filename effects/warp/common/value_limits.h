// Values as the passes may use them: the host can hand over control values
// outside a control's range (stored nodes, scripts), and NaN; float results
// stored as 15-bit samples; whole numbers a frame can use, and coordinates
// the area sampler can take.
#pragma once

#include "framework/saturating.h"

// v limited to lo..hi; NaN gives lo.
inline double limit_control(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return v;
}
inline int limit_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Truncated to an integer sample, limited to 0..32767 (NaN gives 0).
inline unsigned short limit_sample(float v) { return (unsigned short)saturate_int(v, 0, 32767); }

// Toward zero, held to +-1e9 (so differences of two stay in range); NaN
// gives 0.
inline int saturating_int(double v) { return saturate_int(v, -1000000000, 1000000000); }

// NaN becomes 0 and magnitudes are held to 1e7 pixels, far outside any
// frame, so every box the sampler is given stays finite.
inline float finite_sample_coordinate(float v) {
  if (!(v == v)) return 0;
  return v < -1e7f ? -1e7f : (v > 1e7f ? 1e7f : v);
}
