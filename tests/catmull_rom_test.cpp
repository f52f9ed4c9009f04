// Catmull-Rom resampling of control points.
#include "imagelib/catmull_rom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(CatmullRom, OneSampleIsTheFirstPoint) {
  const float x[4] = {3, 5, 9, 1}, y[4] = {-2, 0, 4, 4}, z[4] = {7, 7, 7, 7};
  float ox = 0, oy = 0, oz = 0, ot = -1;
  EXPECT_EQ(catmull_rom_resample_3d(x, y, z, 4, &ox, &oy, &oz, &ot, 1), 0);
  EXPECT_EQ(ox, 3);
  EXPECT_EQ(oy, -2);
  EXPECT_EQ(oz, 7);
  EXPECT_EQ(ot, 0);
}

TEST(CatmullRom, TwoPointsEaseAlongTheLineAndStopShort) {
  // With both ends repeated the cubic is a + (b - a)(t/2 + 3t^2/2 - t^3).
  const float x[2] = {0, 10}, y[2] = {0, 20};
  const int count = 5;
  float ox[count], oy[count], ot[count], oz[count];
  const float zz[2] = {1, 1};
  catmull_rom_resample_3d(x, y, zz, 2, ox, oy, oz, ot, count);
  const float step = (float)(1 / (count - 0.99999));
  for (int i = 0; i < count; ++i) {
    const double t = (double)((float)i * step);
    const double f = 0.5 * t + 1.5 * t * t - t * t * t;
    EXPECT_FLOAT_EQ(ot[i], (float)t) << i;
    EXPECT_NEAR(ox[i], 10 * f, 1e-5) << i;
    EXPECT_NEAR(oy[i], 2 * ox[i], 1e-5) << "on the line";
  }
  EXPECT_LT(ox[count - 1], 10.0f) << "the last sample stops just short";
  EXPECT_GT(ox[count - 1], 9.9999f);
  float ox2[count], oy2[count];
  catmull_rom_resample_2d(x, y, 2, ox2, oy2, count);
  for (int i = 0; i < count; ++i) EXPECT_EQ(ox2[i], ox[i]) << "2-D and 3-D agree";
}

TEST(CatmullRom, SegmentCubicsFromTheirFourPoints) {
  // x = 0, 1, 4, 9: segment 0 (points 0, 0, 1, 4) is t/2 + t^3/2, segment 1
  // (0, 1, 4, 9) reproduces (1 + t)^2, segment 2 (1, 4, 9, 9) is
  // 4 + 4t + 4.5t^2 - 3.5t^3.
  const float x[4] = {0, 1, 4, 9}, y[4] = {0, 0, 0, 0}, z[4] = {5, 6, 7, 8};
  const int count = 13;
  float ox[count], oy[count], oz[count], ot[count];
  catmull_rom_resample_3d(x, y, z, 4, ox, oy, oz, ot, count);
  const float step = (float)(3 / (count - 0.99999));
  int seen[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const float p = (float)i * step;
    const int k = (int)p;
    const double t = ot[i];
    ASSERT_GE(k, 0);
    ASSERT_LE(k, 2) << "never past the second-last point";
    EXPECT_EQ(ot[i], p - (float)k) << i;
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 1);
    const double expect = k == 0   ? 0.5 * t + 0.5 * t * t * t
                          : k == 1 ? (1 + t) * (1 + t)
                                   : 4 + 4 * t + 4.5 * t * t - 3.5 * t * t * t;
    EXPECT_NEAR(ox[i], expect, 2e-5) << i;
    // Evenly spaced z (5, 6, 7, 8) is linear inside and eased at the ends.
    const double ez = k == 0   ? 5 + 0.5 * t + t * t - 0.5 * t * t * t
                      : k == 1 ? 6 + t
                               : 7 + t + 0.5 * t * t - 0.5 * t * t * t;
    EXPECT_NEAR(oz[i], ez, 2e-5) << i;
    EXPECT_EQ(oy[i], 0);
    ++seen[k];
  }
  EXPECT_GT(seen[0] * seen[1] * seen[2], 0);
}

TEST(CatmullRom, EvenPointsGiveEvenSamplesInside) {
  // Points 0..4 on a line: inner segments are exactly linear, the end
  // segments ease (0.5t + t^2 - 0.5t^3 for the first).
  const float x[5] = {0, 1, 2, 3, 4}, y[5] = {0, 2, 4, 6, 8};
  const int count = 41;
  float ox[count], oy[count];
  catmull_rom_resample_2d(x, y, 5, ox, oy, count);
  const float step = (float)(4 / (count - 0.99999));
  for (int i = 0; i < count; ++i) {
    const float p = (float)i * step;
    const int k = (int)p;
    const double t = p - (float)k;
    if (k == 1 || k == 2) {
      EXPECT_NEAR(ox[i], p, 1e-5) << i;
    } else if (k == 0) {
      EXPECT_NEAR(ox[i], 0.5 * t + t * t - 0.5 * t * t * t, 1e-5) << i;
    }
    EXPECT_NEAR(oy[i], 2 * ox[i], 2e-5) << i;
  }
}

TEST(CatmullRom, DegenerateCountsAndLongRuns) {
  float x[4] = {1, 2, 3, kNaN}, y[4] = {4, 5, 6, kNaN}, z[4] = {7, 8, 9, kNaN};
  float ox[3] = {-1, -1, -1}, oy[3] = {-1, -1, -1}, oz[3] = {-1, -1, -1}, ot[3] = {-1, -1, -1};
  catmull_rom_resample_3d(x, y, z, 3, ox, oy, oz, ot, 0);
  catmull_rom_resample_3d(x, y, z, 3, ox, oy, oz, ot, -2);
  EXPECT_EQ(ox[0], -1) << "nothing written for count <= 0";
  EXPECT_EQ(ot[0], -1);
  catmull_rom_resample_3d(x, y, z, 0, ox, oy, oz, ot, 3);
  EXPECT_EQ(ox[0], -1) << "nothing written without points";

  // One point: every sample is that point (its neighbours are itself).
  catmull_rom_resample_3d(x, y, z, 1, ox, oy, oz, ot, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ox[i], 1);
    EXPECT_EQ(oz[i], 7);
  }

  // 125 samples of three points: the float step rounds the last position
  // to exactly 2.0, segment 2; it repeats point 2 rather than reading past
  // it (the fourth entry is NaN).
  const int n = 125;
  std::vector<float> lx(n), ly(n), lz(n), lt(n);
  catmull_rom_resample_3d(x, y, z, 3, lx.data(), ly.data(), lz.data(), lt.data(), n);
  ASSERT_EQ((int)((float)(n - 1) * (float)(2 / (n - 0.99999))), 2);
  EXPECT_EQ(lx[n - 1], 3);
  EXPECT_EQ(ly[n - 1], 6);
  EXPECT_EQ(lz[n - 1], 9);
  EXPECT_EQ(lt[n - 1], 0);
  for (int i = 0; i < n; ++i) ASSERT_FALSE(std::isnan(lx[i]) || std::isnan(ly[i])) << i;
}

}  // namespace
