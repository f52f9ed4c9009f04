// Rotation about y, cross product and normalisation.
#include "imagelib/vector_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Runs tables of worked vectors through normalisation, cross product and rotation about y,
// comparing the results with hand-computed values. Normalisation and cross product are called
// through both the Vec3 and the float array overloads, so the two forms must agree. Each row
// starts from its own input, and no state carries over between tests.
struct NormCase {
  Vec3 in;
  float length;
  Vec3 out;
  // Allowed error per component; 0 demands exact equality.
  double tolerance;
  const char* what;
};

// Estimate s = d + l / d, r = l / s + s / 4, one Newton step (r + l / r) / 2.
const NormCase kNormCases[] = {
    {{3, 4, 0}, 5.0f, {0.6f, 0.8f, 0}, 1e-6, "3-4-5, to float precision"},
    {{0, 0, 5}, 5.0f, {0, 0, 1}, 0, "exact along an axis"},
    {{-2, 0, 0}, 2.0f, {-1, 0, 0}, 0, "negative axis"},
    // l = 3, d = 1: s = 4, r = 1.75, then (1.75 + 3 / 1.75) / 2 = 97 / 56.
    {{1, 1, 1}, 97.0f / 56, {56.0f / 97, 56.0f / 97, 56.0f / 97}, 1e-6, "one Newton step, not the exact root"},
    {{0, 0, 5e-11f}, 0, {0, 0, 0}, 0, "below 1e-10 on every axis"},
    {{1e-11f, -2e-11f, 0}, 0, {0, 0, 0}, 0, "tiny, mixed signs"},
};

TEST(Vec3Normalize, WorkedCases) {
  for (const auto& c : kNormCases) {
    Vec3 v = c.in;
    // The length error grows with the length, hence the factor 5, the longest length in the table;
    // a zero tolerance stays zero.
    EXPECT_NEAR(vec3_normalize(&v), c.length, c.tolerance * 5) << c.what;
    EXPECT_NEAR(v.x, c.out.x, c.tolerance) << c.what;
    EXPECT_NEAR(v.y, c.out.y, c.tolerance) << c.what;
    EXPECT_NEAR(v.z, c.out.z, c.tolerance) << c.what;

    float a[3] = {c.in.x, c.in.y, c.in.z};
    // Normalising overwrites its argument, so v is reloaded from c.in first; otherwise the second
    // call would measure a unit vector.
    EXPECT_EQ(vec3_normalize(a), vec3_normalize(&(v = c.in))) << "array form: " << c.what;
    EXPECT_EQ(a[0], v.x);
    EXPECT_EQ(a[2], v.z);
  }
}

// Small integers are exact in float, so equality is safe: for (1, 2, 3) x (4, 5, 6), x is 2 * 6 -
// 3 * 5 = -3.
TEST(Vec3Cross, WorkedCases) {
  struct Case {
    Vec3 a, b, expect;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}}, {{2, 2, 2}, {-1, -1, -1}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    Vec3 out;
    vec3_cross(&out, c.a, c.b);
    EXPECT_EQ(out.x, c.expect.x);
    EXPECT_EQ(out.y, c.expect.y);
    EXPECT_EQ(out.z, c.expect.z);
    const float a[3] = {c.a.x, c.a.y, c.a.z}, b[3] = {c.b.x, c.b.y, c.b.z};
    float o[3];
    vec3_cross(o, a, b);
    EXPECT_EQ(o[0], c.expect.x);
    EXPECT_EQ(o[1], c.expect.y);
    EXPECT_EQ(o[2], c.expect.z);
  }
}

// Positive angles turn +x toward +z: x' = x cos - z sin, z' = x sin + z cos, so (1, 0, 1) at 45
// degrees gives (0, 0, sqrt 2).
TEST(RotateAboutY, WorkedCases) {
  struct Case {
    float x, y, z;
    double degrees;
    Vec3 expect;
  } cases[] = {
      {1, 7, 0, 90, {0, 7, 1}},   {0, 0.1f, 1, 90, {-1, 0.1f, 0}},    {1, -3, 0, 180, {-1, -3, 0}},
      {2, 0, 0, -90, {0, 0, -2}}, {1, 0, 1, 45, {0, 0, 1.41421356f}}, {5, 1, 5, 0, {5, 1, 5}},
  };
  for (const auto& c : cases) {
    const Vec3 r = rotate_about_y(c.x, c.y, c.z, c.degrees);
    EXPECT_NEAR(r.x, c.expect.x, 1e-6) << c.degrees;
    EXPECT_EQ(r.y, c.y) << "y passes through unchanged";
    EXPECT_NEAR(r.z, c.expect.z, 1e-6) << c.degrees;
  }
}

}  // namespace
