/*
 * Prepares random tables, roughens bolt paths by midpoint displacement, turns polar bolts into
 * points and finishes the frame from its light layers. PlasmaTables must be filled successfully
 * before subdivide_plasma_path draws from it.
 */
#include "plasma_path.h"

#include <cmath>
#include <new>

PlasmaTables::~PlasmaTables() {
  delete[] first_;
  delete[] second_;
}

bool PlasmaTables::fill(int seed, MinimalStandardRandom& rng) {
  if (!first_) first_ = new (std::nothrow) float[kPlasmaTableSize];
  if (!second_) second_ = new (std::nothrow) float[kPlasmaTableSize];
  if (!first_ || !second_) return false;
  // The two tables take alternate draws from one state, so changing the order changes the shape a
  // seed gives. A refill reuses the arrays.
  int state = -seed;
  for (int i = 0; i < kPlasmaTableSize; ++i) {
    first_[i] = rng.uniform(&state);
    second_[i] = rng.uniform(&state);
  }
  return true;
}

int subdivide_plasma_path(float* X, float* Y, int count, int type, int& stream, const PlasmaShape& shape,
                          const PlasmaTables& tables, float* scratch) {
  if (count < 2) return count;
  const bool draws = type >= 0 && type <= 2;
  Midpoints k;
  k.amplitude = shape.stem_amplitude;
  if (type == 0) k.amplitude = shape.stem_amplitude / (float)count;
  if (type == 1) k.amplitude = shape.branch_amplitude;
  if (type == 2) k.amplitude = shape.twig_amplitude;
  k.level_scale = shape.level_scale;
  k.along = draws ? shape.along : 0.0f;
  // Higher types get fewer passes: with 7 levels, type 0 takes 6 and type 2 takes 4.
  k.passes = shape.levels - 1 - type;
  k.aspect = shape.aspect_form;
  k.fh = shape.fh;
  k.fv = shape.fv;
  const float p = draws ? shape.phase[type] : 0.0f;
  int selector = draws ? 100 * type : 0;
  return displace_midpoints(X, Y, count, k, scratch, [&](float& m1, float& m2) {
    // A type outside 0..2 leaves the offsets untouched and consumes no table values.
    if (!draws) return;
    m1 = tables.mix(stream, selector, p);
    m2 = tables.mix(stream, selector, p);
  });
}

int polar_bolt_polyline(const PolarBolt& bolt, float* X, float* Y) {
  const int n = bolt.count < 1 ? 1 : (bolt.count > kPolarPoints ? kPolarPoints : bolt.count);
  X[0] = bolt.x;
  Y[0] = bolt.y;
  for (int k = 1; k < n; ++k) {
    // Each point is placed from the bolt's origin, not from the previous point; entry 0 of angle
    // and radius is not read.
    const double a = bolt.angle[k] * 0.017453292522222223;
    X[k] = (float)(bolt.x + std::cos(a) * bolt.radius[k]);
    Y[k] = (float)(bolt.y + std::sin(a) * bolt.radius[k]);
  }
  return n;
}

bool finish_plasma_frame(const PlasmaFinish& f, const RgbaImage* in, BoltLayers& layers, RgbaImage* out,
                         bool with_alpha) {
  // The order matters: the layer is blurred, then tinted, then composited, and a failed blur ends
  // the frame early.
  if (!blur_bolt_glow(*layers.L, *layers.T, *out, f.glow_across, f.glow_down)) return false;
  tint_bolt_layer(*layers.L, *out, BoltGlow::Plasma, f.glow_strength, f.colour, f.brightness);
  composite_bolt(*in, *layers.L, *out, f.mode, f.min_light, f.illumination, f.light);
  if (!with_alpha) out->copy_alpha_from(in);
  return true;
}
