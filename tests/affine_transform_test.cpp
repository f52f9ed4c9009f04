// The affine map of ResampleFilter: composing steps, the output-to-input
// map, and the rows it resamples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "imagelib/resample_filter.h"

namespace {

void expect_matrix(const double* m, const double (&want)[6], const char* what) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(m[i], want[i], 1e-12) << what << " element " << i;
}

TEST(AffineMap, OrderDecidesWhetherAStepActsFirstOrLast) {
  ResampleFilter f;
  // Order 2: each new step acts last. translate(1, 3), then scale(2, 5):
  // x' = 2 (x + 1), y' = 5 (y + 3).
  f.reset_filter();
  f.order = 2;
  f.translate(1, 3);
  f.scale(2, 5);
  expect_matrix(f.matrix, {2, 0, 0, 5, 2, 15}, "order 2");
  // Order 1 (after reset): each new step acts first: x' = 2 x + 1.
  f.reset_filter();
  EXPECT_EQ(f.order, 1);
  f.translate(1, 3);
  f.scale(2, 5);
  expect_matrix(f.matrix, {2, 0, 0, 5, 1, 3}, "order 1");
}

TEST(AffineMap, RotateTurnsXTowardY) {
  ResampleFilter f;
  f.rotate(90);
  // x' = cos x - sin y, y' = sin x + cos y, the angle at 0.017453292222222222
  // radians per degree.
  const double t = 90 * 0.017453292222222222;
  expect_matrix(f.matrix, {std::cos(t), std::sin(t), -std::sin(t), std::cos(t), 0, 0}, "rotate");
  EXPECT_NEAR(f.matrix[1], 1, 1e-9);
}

TEST(AffineMap, PrepareInverse) {
  ResampleFilter f;
  f.order = 2;
  f.translate(1, 3);
  f.scale(2, 5);  // x' = 2x + 2, y' = 5y + 15
  f.prepare_inverse(1);
  expect_matrix(f.inverse, {0.5, 0, 0, 0.2, -1, -3}, "Map to Out");
  EXPECT_NEAR(f.inverse_divisor, 1, 1e-15);
  f.prepare_inverse(2);
  expect_matrix(f.inverse, {2, 0, 0, 5, 2, 15}, "Map from In");
  EXPECT_EQ(f.inverse_divisor, 1);
  // A singular map reads the input in place.
  f.reset_filter();
  f.scale(1e-4, 1e-3);
  f.translate(4, 4);
  f.prepare_inverse(1);
  expect_matrix(f.inverse, {1, 0, 0, 1, 0, 0}, "singular");
}

// transform_rows against the samplers called pixel by pixel: its shortcut
// for samples inside the image must give the same bits.
TEST(AffineMap, RowsMatchThePointSamplers) {
  const int W = 37, H = 23;
  RgbaImage src(W, H), out(W, H);
  uint32_t seed = 99;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint16_t v[4];
      for (uint16_t& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = (uint16_t)(seed >> 17);
      }
      src.at(x, y) = {v[0], v[1], v[2], v[3]};
    }
  const double turns[] = {0, 17, 90, 200};
  const double scales[] = {1.3, 1, 0.7};
  for (int vector = 0; vector < 2; ++vector)
    for (int type = 1; type <= 6; ++type)
      for (int precision = 1; precision <= 2; ++precision)
        for (double turn : turns)
          for (double scale : scales) {
            ResampleFilter f;
            f.order = 2;
            f.translate(-W / 2.0, -H / 2.0);
            f.scale(scale, scale);
            f.rotate(turn);
            f.translate(W / 2.0 + 0.37, H / 2.0 - 0.81);
            f.set_filter_type(type);
            f.precision_mode = precision;
            f.vector_samples = vector != 0;
            f.prepare_inverse(1);
            f.transform_rows(&src, &out, 0, H - 1);
            const double* e = f.inverse;
            const double t = f.inverse_divisor;
            const double su = std::sqrt(e[0] * e[0] + e[1] * e[1]) / t, sv = std::sqrt(e[2] * e[2] + e[3] * e[3]) / t;
            for (int y = 0; y < H; ++y)
              for (int x = 0; x < W; ++x) {
                const double u = (e[0] * x + e[2] * y + e[4]) / t, v = (e[1] * x + e[3] * y + e[5]) / t;
                RgbaPixel want;
                if (su > 1 || sv > 1)
                  f.sample_scaled(&want, &src, u, v, su, sv);
                else
                  f.sample_unscaled(&want, &src, u, v);
                const RgbaPixel& got = out.at(x, y);
                ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a)
                    << "vector " << vector << " type " << type << " precision " << precision << " turn " << turn
                    << " scale " << scale << " at " << x << ", " << y;
              }
          }
}

// The footprint shortcut against sample_footprint, and sample_filtered_quick
// against sample_filtered, at positions and sizes in and around the image.
TEST(FootprintShortcut, GivesTheSamplersPixels) {
  const int W = 41, H = 29;
  RgbaImage src(W, H);
  uint32_t seed = 7;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      src.at(x, y) = {(uint16_t)(next() & 32767), (uint16_t)(next() & 32767), (uint16_t)(next() & 32767),
                      (uint16_t)(next() & 32767)};
  int inside = 0;
  for (int vector = 0; vector < 2; ++vector)
    for (int type = 1; type <= 7; ++type) {
      ResampleFilter f;
      f.set_filter_type(type);
      f.vector_samples = vector != 0;
      for (int i = 0; i < 4000; ++i) {
        const double x = (next() % 60000) / 1000.0 - 8, y = (next() % 45000) / 1000.0 - 8;
        const double sx = (next() % 25000) / 1000.0, sy = (next() % 25000) / 1000.0;
        RgbaPixel want, got;
        f.sample_footprint(&want, &src, x, y, sx, sy);
        if (f.sample_footprint_inside(&got, &src, x, y, sx, sy)) {
          ++inside;
          ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a)
              << x << ", " << y << " size " << sx << " x " << sy;
        }
        f.sample_filtered(&want, &src, x, y, sx, sy);
        f.sample_filtered_quick(&got, &src, x, y, sx, sy);
        ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a)
            << "type " << type << " at " << x << ", " << y << " size " << sx << " x " << sy;
      }
    }
  EXPECT_GT(inside, 2000);  // the shortcut was taken often enough to count
}

}  // namespace
