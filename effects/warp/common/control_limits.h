// Control values as the passes may use them: the host can hand over values
// outside a control's range (stored nodes, scripts), and NaN.
#pragma once

// v limited to lo..hi; NaN gives lo.
inline double limit_control(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return v;
}
inline int limit_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
