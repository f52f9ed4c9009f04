// Edge map: kernels, worked outputs on a step edge, alpha handling, radius
// limit and the in-place form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fxnode.h"
#include "imagelib/edge_map.h"

namespace {

typedef std::vector<int> Ints;

TEST(EdgeMapKernel, WorkedCases) {
  struct Case {
    int peak;
    float radius;
    int w, h;
    int size, half;
    Ints entries;  // empty: check size only
  } cases[] = {
      // Rows L = 3, 2, 1 (middle outward), columns T = 0, 2, 1.
      {2, 2.0f, 64, 64, 5, 2, {-256, -512, 0, 512, 256,     //
                               -512, -1024, 0, 1024, 512,   //
                               -768, -1536, 0, 1536, 768,   //
                               -512, -1024, 0, 1024, 512,   //
                               -256, -512, 0, 512, 256}},
      // Radius 0.01: the middle row carries 101 x peak^2 x 256.
      {2, 0.01f, 64, 64, 3, 1, {-1024, 0, 1024, -103424, 0, 103424, -1024, 0, 1024}},
      {1, 0.01f, 64, 64, 3, 1, {-256, 0, 256, -25856, 0, 25856, -256, 0, 256}},
      {2, 0.0f, 64, 64, 3, 1, {-1024, 0, 1024, -103424, 0, 103424, -1024, 0, 1024}},
      // (min(8, 6) + 1) / 2 = 3 limits the radius.
      {2, 10.0f, 8, 6, 7, 3, {}},
      {2, 2.5f, 8, 6, 7, 3, {}},
  };
  for (const auto& c : cases) {
    int size = 0, half = 0;
    int* k = build_edge_map_kernel(c.peak, c.radius, c.w, c.h, &size, &half);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(size, c.size) << c.peak << " " << c.radius;
    EXPECT_EQ(half, c.half) << c.peak << " " << c.radius;
    if (!c.entries.empty()) {
      EXPECT_EQ(Ints(k, k + size * size), c.entries) << c.peak << " " << c.radius;
    }
    std::free(k);
  }
}

// 8 x 8, columns 0..3 are 0 and 4..7 are 10 (R, G, B); radius 0.01, peak 2,
// amount 5 (gain 1). A cut-off kernel at the border sees the uniform side as
// an edge.
TEST(EdgeMap, StepEdgeWorkedCase) {
  RgbaImage src(8, 8), dst(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.at(x, y) = RgbaPixel{(uint16_t)(x < 4 ? 0 : 10), (uint16_t)(x < 4 ? 0 : 10),
                                                         (uint16_t)(x < 4 ? 0 : 10), 32767};
  ASSERT_TRUE(edge_map_peak2(&dst, 0.01f, 5.0f, &src, 0));
  // Inside rows: (105472 x 10) >> 8 = 4120 beside the step and at the right border.
  const Ints inside = {0, 0, 0, 4120, 4120, 0, 0, 4120};
  // First and last rows: 104448 x 10 >> 8 = 4080 across plus 40 or 4080 or 4120 down.
  const Ints border = {0, 0, 0, 4120, 8160, 4120, 4120, 8160};
  for (int y = 0; y < 8; ++y) {
    Ints row;
    for (int x = 0; x < 8; ++x) {
      row.push_back(dst.at(x, y).r);
      EXPECT_EQ(dst.at(x, y).g, dst.at(x, y).r);
      EXPECT_EQ(dst.at(x, y).b, dst.at(x, y).r);
    }
    EXPECT_EQ(row, (y == 0 || y == 7) ? border : inside) << "row " << y;
  }
  // Uniform alpha: edges only where the kernel is cut off, even with with_alpha 0.
  EXPECT_EQ(dst.at(3, 3).a, 0);
  EXPECT_EQ(dst.at(0, 3).a, 32767);
  EXPECT_EQ(dst.at(0, 0).a, 32767);
}

TEST(EdgeMap, GainsAndAlphaOfTheThreeForms) {
  RgbaImage src(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      src.at(x, y) = RgbaPixel{(uint16_t)(x < 4 ? 0 : 10), 0, 0, (uint16_t)(x < 4 ? 0 : 10)};
  struct Case {
    int form;  // 1 peak1, 2 peak2, 0 direct with with_alpha 0
    float amount;
    int r, a;
  } cases[] = {
      // Peak 1, radius 0.01: (26368 x 10) >> 8 = 1030, times 0.4 x 2.5 = 1.
      {1, 2.5f, 1030, 1030},
      // Peak 2, gain 0.2 x 2.5 = 0.5: 4120 x 0.5.
      {2, 2.5f, 2060, 2060},
      // Direct: gain 1, alpha 0.
      {0, 1.0f, 4120, 0},
  };
  for (const auto& c : cases) {
    RgbaImage dst(8, 8);
    bool ok = c.form == 1   ? edge_map_peak1(&dst, 0.01f, c.amount, &src, 0)
              : c.form == 2 ? edge_map_peak2(&dst, 0.01f, c.amount, &src, 0)
                            : edge_map(&dst, 2, 0.01f, c.amount, &src, 0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(dst.at(4, 3).r, c.r) << c.form;
    EXPECT_EQ(dst.at(4, 3).a, c.a) << c.form;
    if (c.form == 0) {
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(dst.at(x, y).a, 0);
    }
  }
}

TEST(EdgeMap, UniformImageIsZeroInsideAndLargeAmountsClamp) {
  RgbaImage img(16, 12);
  img.fill(5000, 6000, 7000, 8000);
  ASSERT_TRUE(edge_map_peak2(&img, 3.0f, 40.0f, nullptr, 1));
  for (int y = 3; y < 9; ++y)
    for (int x = 3; x < 13; ++x) ASSERT_EQ(img.at(x, y).r, 0) << x << "," << y;
  EXPECT_EQ(img.at(0, 6).r, 32767);
  EXPECT_EQ(img.at(15, 0).g, 32767);
}

TEST(EdgeMap, InPlaceMatchesAnExplicitSourceOnAnyPoolSize) {
  RgbaImage src(37, 23);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      src.at(x, y) = RgbaPixel{(uint16_t)((x * 911 + y * 37) % 32768), (uint16_t)((x * y * 17) % 32768),
                               (uint16_t)(x * 800), (uint16_t)(y * 1000)};
  RgbaImage expected(37, 23);
  smp_set_threads(1);
  ASSERT_TRUE(edge_map_peak1(&expected, 2.5f, 1.0f, &src, 0));
  smp_set_threads(7);
  RgbaImage in_place(src);
  ASSERT_TRUE(edge_map_peak1(&in_place, 2.5f, 1.0f, nullptr, 0));
  RgbaImage self(src);
  ASSERT_TRUE(edge_map_peak1(&self, 2.5f, 1.0f, &self, 0));
  smp_set_threads(0);
  EXPECT_EQ(0, std::memcmp(expected.pixels, in_place.pixels, 37 * 23 * 8));
  EXPECT_EQ(0, std::memcmp(expected.pixels, self.pixels, 37 * 23 * 8));
}

TEST(EdgeMap, SinglePixelAndSingleRowImages) {
  // (min + 1) / 2 = 1 limits the radius: a 3 x 3 kernel cut to what exists.
  RgbaImage one(1, 1);
  one.fill(100, 200, 300, 400);
  ASSERT_TRUE(edge_map_peak2(&one, 5.0f, 5.0f, nullptr, 0));
  EXPECT_EQ(one.at(0, 0).r, 0);
  RgbaImage row(6, 1);
  for (int x = 0; x < 6; ++x) row.at(x, 0) = RgbaPixel{(uint16_t)(x < 3 ? 0 : 10), 0, 0, 0};
  ASSERT_TRUE(edge_map_peak2(&row, 0.01f, 5.0f, nullptr, 0));
  // Middle row only: 103424 x 10 >> 8 = 4040 beside the step and at the right end.
  const int expected[6] = {0, 0, 4040, 4040, 0, 4040};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(row.at(x, 0).r, expected[x]) << x;
}

TEST(EdgeMap, RefusesASourceOfAnotherSize) {
  RgbaImage src(8, 9), dst(8, 8);
  dst.fill(1, 2, 3, 4);
  EXPECT_FALSE(edge_map_peak2(&dst, 1.0f, 1.0f, &src, 0));
  EXPECT_EQ(dst.at(0, 0).r, 1);
}

}  // namespace
