// Float-to-int conversions of the simulation steps: lives, ages, counts and
// indices that out-of-range controls can push past the int range.
#pragma once

#include <cmath>
#include <cstdint>

#include "framework/saturating.h"

// Truncation toward zero held to +-2^30; NaN gives 0.
inline int step_trunc(double v) { return saturate_int(v, -1073741824, 1073741824); }

// The same in single precision, where NaN gives -2^30.
inline int trunc_count(float v) { return saturate_int(v, -1073741824, 1073741824, -1073741824); }

// v + 0.5f, truncated so.
inline int round_count(float v) { return trunc_count(v + 0.5f); }

// The frame time truncated to a step number, held to the int range; NaN
// gives INT32_MIN.
inline int step_of_time(double t) { return saturate_int(t, INT32_MIN, INT32_MAX, INT32_MIN); }

// v + 0.5, truncated.
inline int step_round(double v) { return step_trunc(v + 0.5); }

// A noise coordinate held to +-2^20 (NaN gives 0): far beyond any frame's,
// and where the noise lattice still has whole-number cells.
inline float noise_coordinate(float v) {
  if (!(v > -1048576.0f)) return v > 0 ? 1048576.0f : (v < 0 ? -1048576.0f : 0.0f);
  return v < 1048576.0f ? v : 1048576.0f;
}
