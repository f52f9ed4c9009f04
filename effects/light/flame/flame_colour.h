// Colour of the fire effects: a flame pixel reduced to its radius r (0 at
// the heart, 1 at the rim) is mapped onto a colour position u through three
// proportions, and u is coloured along a knot curve from core through
// centre to edge colour. The knot curve also shapes other smooth curves of
// the fire effects (a flame's base, a fireball's flare ring).
#pragma once

#include "imagelib/vector_helpers.h"

// The two breakpoints that cut the colour position into core, centre and
// edge bands.
struct FlameBands {
  float u1, u2;
};
constexpr FlameBands kCandleFlameBands = {0.1f, 0.65f};
constexpr FlameBands kFireBallFlameBands = {0.2f, 0.6f};

// Six knots per channel: [0, core, centre, edge, edge, 0]; entries 0 and 5
// are the extrapolated ends, written by flame_spline_ends.
struct FlameCurves {
  float red[6], green[6], blue[6];
};

// Curves from three 15-bit colours (red, green, blue each), ends set, so
// that row workers may read them together.
void make_flame_curves(FlameCurves* curves, const int core[3], const int centre[3], const int edge[3]);

// Colour position of radius r for proportions p[0..2] (core, centre, edge;
// only their ratios count). A band of zero width maps to its lower end;
// three zero proportions count as equal. The result lies in 0..1.
float flame_colour_position(float r, const float proportions[3], FlameBands bands);

// Writes the two end knots of `knots` (n entries) by linear extrapolation.
void flame_spline_ends(int n, float* knots);
// The uniform Catmull-Rom curve through knots 1..n-2 at x in 0..1 (x held
// to 0.000001..0.999999; a NaN counts as 0), reading the knots only: their
// ends must be set. 0 for fewer than four knots.
float flame_spline_at(float x, int n, const float* knots);
// Both steps on the caller's own array.
float flame_spline(float x, int n, float* knots);

// R, G, B (0..32767) of colour position u.
void flame_colour(const FlameCurves& curves, float u, int rgb[3]);

// Alpha of a radius: 32767 up to e0, falling smoothly to 0 at 1; times the
// density, truncated.
int flame_alpha(float r, float e0, float density);

// Noise frequencies of the two frequency controls: f(F) = 1 / 1.930782^(10 -
// F / 10) for each, the smaller first; equal ones are split by 0.001.
void flame_frequencies(double frequency1, double frequency2, float* f_lo, float* f_hi);

// Fire over a picture, one sample: weight a (0..32767) of the flame; a of
// 0 keeps the picture's sample as it is.
inline int flame_over(int flame, int picture, float a) {
  if (a <= 0) return picture;
  const float v = (flame * a + picture * (32767.0f - a)) / 32767.0f;
  return v <= 0 ? 0 : v >= 32767.0f ? 32767 : (int)v;
}

// z^2 (3 - 2z).
inline float flame_smoothstep(float z) { return z * z * (3.0f - 2.0f * z); }

// A direction of two floats made unit in place; (0, 0) when its largest
// component is below 1e-10.
inline void flame_unit(float& x, float& y) {
  float v[3] = {x, y, 0};
  vec3_normalize(v);
  x = v[0];
  y = v[1];
}
