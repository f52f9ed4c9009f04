// Gradient noise, its fractal sum and the shaping functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "framework/random.h"
#include "imagelib/gradient_noise.h"

namespace {

GradientNoise constant_gradients(Vec3 g) {
  GradientNoise n;
  for (auto& v : n.gradients) v = g;
  return n;
}

TEST(NoisePermutation, IsAPermutationInItsFixedOrder) {
  std::vector<int> seen(256, 0);
  for (int i = 0; i < 256; ++i) ++seen[NOISE_PERMUTATION[i]];
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }));
  EXPECT_EQ(NOISE_PERMUTATION[0], 225);
  EXPECT_EQ(NOISE_PERMUTATION[16], 5);
  EXPECT_EQ(NOISE_PERMUTATION[247], 0);
  EXPECT_EQ(NOISE_PERMUTATION[255], 52);
}

TEST(NoiseGradients, UnitVectorsAndSeedingForms) {
  reset_default_random();
  GradientNoise a;
  a.init_noise_gradients_negated(42);
  for (const Vec3& g : a.gradients) EXPECT_NEAR(g.x * g.x + g.y * g.y + g.z * g.z, 1.0, 2e-6);

  // The negated form restarts the generator: earlier draws do not matter.
  int other = -9;
  for (int i = 0; i < 17; ++i) random_uniform(&other);
  GradientNoise b;
  b.init_noise_gradients_negated(42);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(a.gradients[i].x, b.gradients[i].x);
    EXPECT_EQ(a.gradients[i].z, b.gradients[i].z);
  }

  // Gradient 0 of the negated form comes from the first two draws after
  // restarting at -seed: z = 1 - 2u.
  int s = -42;
  const float u = random_uniform(&s);
  (void)random_uniform(&s);
  EXPECT_EQ(a.gradients[0].z, 1.0f - 2.0f * u);

  // The direct form spends one draw first, so the same number gives a
  // different set; the state form on a copy of the value matches it and
  // leaves the state advanced.
  GradientNoise c, d;
  c.init_noise_gradients_direct(-42);
  int state = -42;
  d.init_noise_gradients(&state);
  EXPECT_NE(c.gradients[0].z, a.gradients[0].z);
  EXPECT_EQ(c.gradients[0].z, d.gradients[0].z);
  EXPECT_EQ(c.gradients[255].x, d.gradients[255].x);
  EXPECT_GT(state, 0);
}

struct NoiseCase {
  Vec3 gradient;  // every gradient
  float x, y, z;
  float expect;
  const char* what;
};

// With every gradient (1, 0, 0) the eight corners give tx and tx - 1, so the
// noise is tx - sx with sx = tx^2 (3 - 2 tx); likewise for y and z.
const NoiseCase kConstantCases[] = {
    {{1, 0, 0}, 0.25f, 0.7f, 0.3f, 0.25f - 0.15625f, "x offset 0.25"},
    {{1, 0, 0}, 0.5f, 0.1f, 0.9f, 0.0f, "x offset 0.5"},
    {{1, 0, 0}, -0.75f, 0, 0, 0.25f - 0.15625f, "x = -0.75: cell -1, offset 0.25"},
    {{1, 0, 0}, -0.5f, 0, 0, 0.0f, "x = -0.5: cell -1, offset 0.5"},
    {{1, 0, 0}, -1.0f, 0.5f, 0.5f, 0.0f, "x = -1: cell -1, offset 0"},
    {{0, 1, 0}, 3.0f, 5.75f, 0, 0.75f - 0.84375f, "y offset 0.75"},
    {{0, 0, 2}, 0, 0, 0.25f, 2 * (0.25f - 0.15625f), "z, gradient length 2"},
};

TEST(GradientNoise, WorkedCasesWithConstantGradients) {
  for (const auto& c : kConstantCases) {
    const GradientNoise n = constant_gradients(c.gradient);
    EXPECT_NEAR(n.gradient_noise(c.x, c.y, c.z), c.expect, 1e-6) << c.what;
  }
}

TEST(GradientNoise, CornersAreHashedThroughThePermutation) {
  // Corner (0, 0, 0) hashes to P[(0 + P[(0 + P[0]) & 255]) & 255]
  // = P[P[225]] = P[79] = 218; corner (-1, 0, 0) to P[(-1 + 79) & 255] = 239,
  // the same as corner (255, 0, 0).
  GradientNoise n = constant_gradients({0, 0, 0});
  n.gradients[218] = {2, 3, 5};
  n.gradients[239] = {7, 0, 0};
  EXPECT_FLOAT_EQ(n.noise_lattice(0, 0, 0, 0.5f, 0.25f, 0.125f), 3 * 0.25f + 5 * 0.125f + 2 * 0.5f);
  EXPECT_FLOAT_EQ(n.noise_lattice(-1, 0, 0, 1, 0, 0), 7.0f);
  EXPECT_FLOAT_EQ(n.noise_lattice(255, 256, -256, 1, 0, 0), 7.0f);

  // Only corner (0, 0, 0) has a gradient: its dot product 0.25 (2+3+5)
  // weighted by (1 - s)^3, s = 0.15625 on each axis.
  const float w = 0.84375f * 0.84375f * 0.84375f;
  EXPECT_NEAR(n.gradient_noise(0.25f, 0.25f, 0.25f), 2.5f * w, 1e-6);
}

TEST(GradientNoise, ZeroAtLatticePointsAndPeriod256) {
  reset_default_random();
  GradientNoise n;
  n.init_noise_gradients_negated(7);
  for (int x = -3; x <= 3; ++x)
    for (int y = -300; y <= 300; y += 150)
      EXPECT_EQ(n.gradient_noise((float)x, (float)y, 17.0f), 0.0f) << x << "," << y;

  const float pts[][3] = {{0.25f, 0.5f, 0.75f}, {1.375f, -2.625f, 9.5f}, {-0.125f, 100.0625f, -7.25f}};
  bool some_non_zero = false;
  for (const auto& p : pts) {
    const float v = n.gradient_noise(p[0], p[1], p[2]);
    some_non_zero |= v != 0;
    EXPECT_LT(std::fabs(v), 1.5f);
    EXPECT_EQ(n.gradient_noise(p[0] + 256, p[1], p[2]), v);
    EXPECT_EQ(n.gradient_noise(p[0], p[1] - 256, p[2]), v);
    EXPECT_EQ(n.gradient_noise(p[0], p[1], p[2] + 512), v);
  }
  EXPECT_TRUE(some_non_zero);
}

TEST(GradientNoise, HugeAndNonFiniteCoordinatesWrapLikeSmallOnes) {
  reset_default_random();
  GradientNoise n;
  n.init_noise_gradients_negated(7);
  // Each huge value is a lattice point congruent to the small one modulo
  // 256: 1e12f is 999999995904 = 256 x 3906249984; 2^31 - 128 is 128 more
  // than a multiple of 256; -3e9 is -256 x 11718750. Non-finite counts as 0.
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float huge, small;
  } cases[] = {{1e12f, 0},  {2147483520.0f, 128}, {-3e9f, 0}, {-1e30f, 0},
               {inf, 0},    {-inf, 0},            {std::numeric_limits<float>::quiet_NaN(), 0}};
  const float a = 0.375f, b = -5.75f;
  for (const auto& c : cases) {
    EXPECT_EQ(n.gradient_noise(c.huge, a, b), n.gradient_noise(c.small, a, b)) << c.huge;
    EXPECT_EQ(n.gradient_noise(a, c.huge, b), n.gradient_noise(a, c.small, b)) << c.huge;
    EXPECT_EQ(n.gradient_noise(a, b, c.huge), n.gradient_noise(a, b, c.small)) << c.huge;
  }
  EXPECT_NE(n.gradient_noise(128, a, b), n.gradient_noise(0, a, b));

  // Integer corners wrap modulo 256 at the ends of the int range too.
  const int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
  EXPECT_EQ(n.noise_lattice(top, top, bottom, 0.5f, 0.25f, 0.125f), n.noise_lattice(255, 255, 0, 0.5f, 0.25f, 0.125f));
}

TEST(Turbulence, OctavesAndLimits) {
  reset_default_random();
  GradientNoise n;
  n.init_noise_gradients_negated(3);
  const float x = 1.3f, y = 2.6f, z = 0.7f;
  const float g1 = n.gradient_noise(x, y, z);
  const float g2 = n.gradient_noise(2.17f * x, 2.17f * y, 2.17f * z) / 2.17f;
  struct Case {
    float f_start, f_limit, expect;
    const char* what;
  } cases[] = {
      {1, 1, 0, "start equal to the limit"},
      {2, 1, 0, "start above the limit"},
      {1, 2, g1, "one octave"},
      {1, 3, g1 + g2, "two octaves: the second at 2.17 times the point, divided by 2.17"},
      {-1, 3, 0, "a negative start would never reach the limit"},
      {0, 3, 0, "a start of 0 would never grow"},
  };
  for (const auto& c : cases) EXPECT_NEAR(n.turbulence(x, y, z, c.f_start, c.f_limit), c.expect, 1e-6) << c.what;
}

TEST(ShapingFunctions, WorkedValues) {
  struct Case {
    int fn;  // 0 smoothstep, 1 smooth_pulse, 2 clamped_ramp
    double x, a, b;
    float expect;
    const char* what;
  } cases[] = {
      {0, 0, 0, 1, 0, "smoothstep at 0"},
      {0, 0.5, 0, 1, 0.5f, "smoothstep at the middle"},
      {0, 0.25, 0, 1, 0.15625f, "smoothstep 0.25^2 (3 - 0.5)"},
      {0, 1, 0, 1, 1, "smoothstep at 1"},
      {0, 7, 0, 1, 1, "smoothstep beyond"},
      {0, -2, 0, 1, 0, "smoothstep below"},
      {0, 3, 2, 4, 0.5f, "smoothstep on 2..4"},
      {0, 1, 1, 1, 1, "smoothstep of a zero-width interval at its edge"},
      {0, 0.5, 1, 1, 0, "smoothstep of a zero-width interval below"},
      {1, 0, 0, 1, 0, "pulse at 0"},
      {1, 1, 0, 1, 0, "pulse at 1"},
      {1, 0.5, 0, 1, 1, "pulse at the middle"},
      {1, 0.25, 0, 1, 0.5f, "pulse at 0.25"},
      {1, 0.75, 0, 1, 0.5f, "pulse at 0.75"},
      {1, 1.5, 0, 1, 0, "pulse beyond"},
      {1, -0.5, 0, 1, 0, "pulse below"},
      {1, 1, 1, 1, 0, "pulse of a zero-width interval"},
      {2, 2, 0, 1, 1, "ramp beyond"},
      {2, 0.3, 0, 1, 0.3f, "ramp inside"},
      {2, -1, 0, 1, 0, "ramp below"},
      {2, 5, 0, 10, 0.5f, "ramp on 0..10"},
  };
  for (const auto& c : cases) {
    const float got = c.fn == 0   ? smoothstep(c.x, c.a, c.b)
                      : c.fn == 1 ? smooth_pulse(c.x, c.a, c.b)
                                  : clamped_ramp(c.x, c.a, c.b);
    EXPECT_NEAR(got, c.expect, 1e-7) << c.what;
  }
}

}  // namespace
