// Saturating conversions: a number as an integer, the nearest end of the
// range when it lies beyond (infinities included), and a stated value for
// NaN. Values from controls, and numbers computed from them, reach integers
// through these: a cast of a number that does not fit is undefined.
#pragma once

#include <climits>
#include <cstdint>

// v toward zero within lo..hi (lo <= hi); `nan` for NaN.
inline int saturate_int(double v, int lo, int hi, int nan) {
  if (!(v == v)) return nan;
  if (v <= (double)lo) return lo;
  if (v >= (double)hi) return hi;
  return (int)v;
}

// Within lo..hi; NaN gives the value of the range nearest 0.
inline int saturate_int(double v, int lo, int hi) { return saturate_int(v, lo, hi, lo > 0 ? lo : hi < 0 ? hi : 0); }

// Within the int range; NaN gives 0.
inline int saturate_int(double v) { return saturate_int(v, INT_MIN, INT_MAX, 0); }

// As a 64-bit integer within lo..hi; NaN gives 0 (or the end nearest it).
inline int64_t saturate_int64(double v, int64_t lo, int64_t hi) {
  if (!(v == v)) return lo > 0 ? lo : hi < 0 ? hi : 0;
  if (v <= (double)lo) return lo;
  // The double nearest INT64_MAX is 2^63, past it: compare before converting.
  if (v >= (double)hi) return hi;
  return (int64_t)v;
}
inline int64_t saturate_int64(double v) { return saturate_int64(v, INT64_MIN, INT64_MAX); }

// A place or size that lies far beyond every frame: v toward zero while it
// lies within +-2^30, else (NaN too) -2^30, where nothing is drawn and from
// where a sum or difference with any place on a frame stays an int.
constexpr int kFarAway = -1073741824;
inline int whole_or_far(double v) { return v > -1073741824.0 && v < 1073741824.0 ? (int)v : kFarAway; }
