// Values as the passes may use them: the host can hand over control values
// outside a control's range (stored nodes, scripts), and NaN; and float
// results stored as 15-bit samples.
#pragma once

// v limited to lo..hi; NaN gives lo.
inline double limit_control(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return v;
}
inline int limit_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Truncated to an integer sample, limited to 0..32767 (NaN gives 0).
inline unsigned short limit_sample(float v) {
  if (!(v > 0)) return 0;
  if (v > 32767) return 32767;
  return (unsigned short)(int)v;
}
