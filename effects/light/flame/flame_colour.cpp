/*
 * Turns a flame pixel's radius into a colour and an alpha. The radius goes through
 * flame_colour_position to a position u, which flame_colour evaluates on the three knot curves
 * prepared by make_flame_curves, while flame_alpha works from the radius alone. Evaluating a curve
 * never writes to it, so its end knots have to be set beforehand.
 */
#include "flame_colour.h"

#include <cmath>

void make_flame_curves(FlameCurves* curves, const int core[3], const int centre[3], const int edge[3]) {
  const float k = 1.0f / 32767.0f;
  float* channel[3] = {curves->red, curves->green, curves->blue};
  for (int c = 0; c < 3; ++c) {
    float* knots = channel[c];
    knots[0] = 0;
    knots[1] = core[c] * k;
    knots[2] = centre[c] * k;
    knots[3] = edge[c] * k;
    knots[4] = edge[c] * k;
    knots[5] = 0;
    // Replaces the zeros at both ends: knot 0 becomes 2 * core - centre, and knot 5 becomes edge,
    // because knots 3 and 4 are equal.
    flame_spline_ends(6, knots);
  }
}

float flame_colour_position(float r, const float proportions[3], FlameBands bands) {
  float p1 = proportions[0], p2 = proportions[1], p3 = proportions[2];
  if (!(p1 + p2 + p3 > 0)) p1 = p2 = p3 = 1;
  const float s = 1.0f / (p1 + p2 + p3);
  // Proportions 1, 1, 2 give limits 0.25, 0.5 and 1; with bands 0.2 and 0.6, r = 0.375 is halfway
  // through the second band and maps to 0.4.
  const float b1 = p1 * s, b2 = b1 + p2 * s, b3 = b2 + p3 * s;
  float u;
  if (r <= b1)
    u = b1 > 0 ? r / b1 * bands.u1 : 0.0f;
  else if (r <= b2)
    u = b2 > b1 ? bands.u1 + (r - b1) / (b2 - b1) * (bands.u2 - bands.u1) : bands.u1;
  else
    u = b3 > b2 ? bands.u2 + (r - b2) / (b3 - b2) * (1.0f - bands.u2) : bands.u2;
  if (!(u > 0)) return 0;
  return u > 1 ? 1.0f : u;
}

void flame_spline_ends(int n, float* knots) {
  if (n < 4) return;
  knots[0] = 2 * knots[1] - knots[2];
  knots[n - 1] = 2 * knots[n - 2] - knots[n - 3];
}

float flame_spline_at(float x, int n, const float* knots) {
  if (n < 4) return 0;
  if (x >= 1)
    x = 0.999999f;
  else if (!(x > 0))
    x = 0.000001f;
  // Six knots make three segments: x = 0.5 gives m = 1.5, so i = 1 and f = 0.5, halfway between
  // knots 2 and 3.
  const float m = (float)(n - 3) * x;
  int i = (int)m;
  if (i > n - 4) i = n - 4;
  const float f = m - (float)i;
  const float p0 = knots[i], p1 = knots[i + 1], p2 = knots[i + 2], p3 = knots[i + 3];
  const float A = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
  const float B = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
  const float C = 0.5f * (p2 - p0);
  return ((A * f + B) * f + C) * f + p1;
}

float flame_spline(float x, int n, float* knots) {
  flame_spline_ends(n, knots);
  return flame_spline_at(x, n, knots);
}

void flame_colour(const FlameCurves& curves, float u, int rgb[3]) {
  const float* channel[3] = {curves.red, curves.green, curves.blue};
  for (int c = 0; c < 3; ++c) {
    const float v = flame_spline_at(u, 6, channel[c]) * 32767.0f;
    rgb[c] = !(v > 0) ? 0 : v >= 32767.0f ? 32767 : (int)v;
  }
}

int flame_alpha(float r, float e0, float density) {
  float a;
  if (r <= e0)
    a = 32767.0f;
  else if (r >= 1)
    a = 0;
  else
    a = (1.0f - flame_smoothstep((r - e0) / (1.0f - e0))) * 32767.0f;
  const float v = a * density;
  return !(v > 0) ? 0 : v >= 32767.0f ? 32767 : (int)v;
}

void flame_frequencies(double frequency1, double frequency2, float* f_lo, float* f_hi) {
  const float a = (float)(1.0 / std::pow(1.930782, 10 - frequency1 * 0.1));
  const float b = (float)(1.0 / std::pow(1.930782, 10 - frequency2 * 0.1));
  *f_lo = a < b ? a : b;
  *f_hi = a < b ? b : a;
  if (*f_hi == *f_lo) *f_hi = *f_lo + 0.001f;
}
