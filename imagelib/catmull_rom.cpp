/*
 * Resamples control points, held as separate coordinate arrays, along a Catmull-Rom curve. Both
 * public functions pack their pointers into arrays and share one loop, which turns a sample number
 * into a segment and a fraction, rebuilds the cubics when the segment changes and evaluates them.
 */
#include "catmull_rom.h"

namespace {

struct Cubic {
  float c0, c1, c2, c3;
};

// Neighbour indices are clamped to 0..n - 1, so the end point stands in for a missing neighbour.
// The cubic gives p1 at t = 0 and, as its coefficients sum to p2, p2 at t = 1.
Cubic segment_cubic(const float* p, int n, int k) {
  const int last = n - 1;
  const int i0 = k - 1 < 0 ? 0 : (k - 1 > last ? last : k - 1);
  const int i1 = k > last ? last : k;
  const int i2 = k + 1 > last ? last : k + 1;
  const int i3 = k + 2 > last ? last : k + 2;
  const double p0 = p[i0], p1 = p[i1], p2 = p[i2], p3 = p[i3];
  Cubic c;
  c.c0 = (float)p1;
  c.c1 = (float)(0.5 * p2 - 0.5 * p0);
  c.c2 = (float)(p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3);
  c.c3 = (float)(0.5 * p3 + 1.5 * p1 - 0.5 * p0 - 1.5 * p2);
  return c;
}

inline float eval(const Cubic& c, float t) { return ((c.c3 * t + c.c2) * t + c.c1) * t + c.c0; }

// Up to three coordinate arrays (null ones skipped).
void resample(const float* const* in, float* const* out, int dims, int n, float* out_t, int count) {
  if (count <= 0 || n < 1) return;
  // Subtracting 0.99999 instead of 1 keeps the divisor above zero for a single sample, which lands
  // on point 0. With n = 3 and count = 5 the step is 2 / 4.00001, just under 0.5.
  const float step = (float)((n - 1) / (count - 0.99999));
  int segment = -1;
  Cubic cubic[3];
  for (int i = 0; i < count; ++i) {
    const float p = (float)i * step;
    // The float step can round the last position onto point n - 1 (for
    // example 125 samples of 3 points); its segment repeats the end point,
    // so nothing is read past it.
    const int k = (int)p;
    const float t = p - (float)k;
    if (k != segment) {
      for (int d = 0; d < dims; ++d) cubic[d] = segment_cubic(in[d], n, k);
      segment = k;
    }
    for (int d = 0; d < dims; ++d) out[d][i] = eval(cubic[d], t);
    if (out_t) out_t[i] = t;
  }
}

}  // namespace

int catmull_rom_resample_2d(const float* xs, const float* ys, int n, float* out_x, float* out_y, int count) {
  const float* in[2] = {xs, ys};
  float* out[2] = {out_x, out_y};
  resample(in, out, 2, n, nullptr, count);
  return 0;
}

int catmull_rom_resample_3d(const float* xs, const float* ys, const float* zs, int n, float* out_x, float* out_y,
                            float* out_z, float* out_t, int count) {
  const float* in[3] = {xs, ys, zs};
  float* out[3] = {out_x, out_y, out_z};
  resample(in, out, 3, n, out_t, count);
  return 0;
}
