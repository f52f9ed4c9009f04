// Three-dimensional gradient noise in lattice form, its fractal sum, and
// three shaping functions of one variable.
//
// One constant permutation table serves every user; each user owns its 256
// unit gradients (a GradientNoise member), written once when the effect is
// built or its seed applied and only read afterwards, so row workers may
// evaluate noise concurrently.
#pragma once

#include "vector_helpers.h"

class MinimalStandardRandom;

// A permutation of 0..255 hashing lattice points to gradients.
extern const unsigned char NOISE_PERMUTATION[256];

class GradientNoise {
 public:
  // Seeding. Each form draws u then v from random_uniform per gradient and
  // stores (r cos 2 pi v, r sin 2 pi v, 1 - 2u) with r = sqrt(1 - (1 - 2u)^2);
  // they differ in where the generator state starts, so one number gives
  // different sets. Run on the host thread (the generator is process-wide).
  //
  // State -seed (a seed of 0 or more restarts the generator), 256 vectors.
  void init_noise_gradients_negated(int seed);
  // The negated form drawing from an effect's own generator.
  void init_noise_gradients_negated(int seed, MinimalStandardRandom& generator);
  // State `seed` as given (callers pass a negative number, which restarts
  // the generator); one value is drawn and thrown away, then 256 vectors.
  void init_noise_gradients_direct(int seed);
  // As the direct form on the caller's own state, which keeps the generator
  // state for the caller's later draws.
  void init_noise_gradients(int* state);
  // The same on an effect's own generator (null: the plug-in's default).
  void init_noise_gradients(int* state, MinimalStandardRandom* generator);
  // The direct form drawing from an effect's own generator instead of the
  // plug-in's shared one.
  void init_noise_gradients_direct(int seed, MinimalStandardRandom& generator);

  // Gradient of hashed corner (ix, iy, iz) dotted with (fx, fy, fz).
  float noise_lattice(int ix, int iy, int iz, float fx, float fy, float fz) const;
  // About -1..1; 0 at every lattice point; period 256 on each axis. Any
  // float is accepted: a coordinate that is not finite counts as 0.
  float gradient_noise(float x, float y, float z) const;
  // Sum of gradient_noise(f x, f y, f z) / f for f = f_start, 2.17 f_start,
  // ... while f < f_limit (the first octave always taken); 0 when f_start is
  // not below f_limit or not above 0.
  float turbulence(float x, float y, float z, float f_start, float f_limit) const;

  Vec3 gradients[256] = {};
  const unsigned char* permutation = NOISE_PERMUTATION;

 private:
  void fill_gradients(int* state, MinimalStandardRandom* generator = nullptr);
};

// With t = (x - a) / (b - a) (extended precision; for b = a, t counts as
// below 0 for x < a and above 1 otherwise):
// 0 for t < 0, 1 for t > 1, else t^2 (3 - 2t).
float smoothstep(double x, double a, double b);
// 0 outside 0..1; else u^2 (3 - 2u) with u = 1 - |2t - 1|: 1 at the middle.
float smooth_pulse(double x, double a, double b);
// t limited to 0..1.
float clamped_ramp(double x, double a, double b);
