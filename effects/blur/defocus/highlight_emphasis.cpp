/*
 * Maps a level in 0..1 through a rational curve and back; both directions derive a, d and the
 * power from the amount alike, so a change to one must be mirrored in the other.
 */
#include "highlight_emphasis.h"

#include <cmath>

namespace {

template <class T>
T clamp01(T v) {
  return v < T(0) ? T(0) : v > T(1) ? T(1) : v;
}

// Rises from 1 at amount 50 to 14.5 at 500, so the extra power sets in without a jump.
template <class T>
T power_of(T e) {
  const T m = e < T(500) ? e : T(500);
  return (m - T(50)) * T(0.03) + T(1);
}

template <class T>
T emphasise(T x, T e) {
  if (e - T(1) < T(0.001)) return x;
  x = clamp01(x);
  // With e = 4, a is 0.25 and d 3.75: 0 and 1 stay put while 0.5 drops to about 0.059.
  const T a = T(1) / e;
  const T d = e - a;
  const T y = (T(1) / ((T(1) - x) * d + a) - a) / d;
  if (e <= T(50)) return y;
  return std::pow(y, power_of(e));
}

template <class T>
T unemphasise(T y, T e) {
  if (e - T(1) < T(0.001)) return y;
  y = clamp01(y);
  if (e > T(50)) y = std::pow(y, T(1) / power_of(e));
  const T a = T(1) / e;
  const T d = e - a;
  return T(1) - (T(1) / (y * d + a) - a) / d;
}

}  // namespace

float emphasise_highlight(float x, float amount) { return emphasise<float>(x, amount); }
float unemphasise_highlight(float y, float amount) { return unemphasise<float>(y, amount); }
double emphasise_highlight(double x, double amount) { return emphasise<double>(x, amount); }
double unemphasise_highlight(double y, double amount) { return unemphasise<double>(y, amount); }
