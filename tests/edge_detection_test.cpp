// Canny edge detection: helpers, flat images and estimated thresholds,
// wrapping, per-channel maps, non-maximum borders and hysteresis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "fxnode.h"
#include "imagelib/edge_detection.h"

namespace {

// Runs detect_edges on small synthetic images whose edges are known in advance, after checking its
// Gaussian, bounds and float-array helpers directly. The tests switch the stages on separately:
// the third argument turns on edge thinning, and the fifth turns gradient magnitudes into a 0 or
// 32767 map. Several run the detector twice, without and then with a stage, and compare the two
// results pixel by pixel. The threshold arrays go in and out: a low above its high asks for an
// estimate, which is written back into the same arrays. A null source makes the call work in place
// on the first image.
void fill_image(RgbaImage& img, const std::function<RgbaPixel(int, int)>& f) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.at(x, y) = f(x, y);
}

// Columns 0..15 dark, 16..31 bright: steps at x = 16 and, wrapping, at x = 0.
RgbaPixel step_pixel(int x, int) {
  const uint16_t v = x < 16 ? 2000 : 22000;
  return RgbaPixel{v, v, v, 32767};
}

TEST(EdgeDetectionHelpers, ScalarValues) {
  EXPECT_FLOAT_EQ(gaussian_value(0, 1), 1.0f);
  EXPECT_FLOAT_EQ(gaussian_value(2, 1), std::exp(-2.0f));
  // A sigma of 0 must give 0 rather than divide by zero.
  EXPECT_EQ(gaussian_value(1, 0), 0.0f);
  // (1 + 2 exp(-1/8)) / 3 / (2 pi)
  EXPECT_NEAR(mean_gaussian_value(0, 1), (1 + 2 * std::exp(-0.125)) / 3 / (2 * M_PI), 1e-7);
  // The derivative carries no normalising factor: at x = 1 and sigma 1 it is -1 times exp(-0.5),
  // about -0.607.
  EXPECT_NEAR(gaussian_derivative_value(1, 1), -std::exp(-0.5), 1e-7);
  EXPECT_FLOAT_EQ(vector_length(3, 4), 5.0f);
  RgbaImage img(4, 3);
  // The arguments are row, then column. The image is 4 wide and 3 high, so (2, 3) is its last
  // pixel, while row 3 in the next check is already outside.
  EXPECT_TRUE(in_image_bounds(&img, 2, 3));
  EXPECT_FALSE(in_image_bounds(&img, 3, 0));
  EXPECT_FALSE(in_image_bounds(&img, 0, -1));
}

TEST(F2DArray, RowsAreZeroFilled) {
  F2D* a = alloc_f2d(3, 5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->row_count, 3);
  EXPECT_EQ(a->column_count, 5);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(a->at(r, c)[k], 0.0f);
  // Writing through at() and reading through rows proves that both reach the same storage, four
  // floats per cell.
  a->at(2, 4)[3] = 1.5f;
  EXPECT_EQ(a->rows[2][4][3], 1.5f);
  free_f2d(a, 3);
}

TEST(EdgeDetection, FlatImageGivesEstimatedThresholdsAndAnEmptyMap) {
  RgbaImage img(24, 20);
  img.fill(5000, 6000, 7000, 8000);
  // Low 1 above high 0 is what requests the estimate; equal or ascending pairs would be used as
  // given.
  uint16_t low[4] = {1, 1, 1, 1}, high[4] = {0, 0, 0, 0};
  ASSERT_TRUE(detect_edges(&img, 1.0f, true, 1.0f, true, low, high, nullptr, 0));
  for (int c = 0; c < 3; ++c) {
    // With no gradient to measure, the high threshold ends at full scale, and the low one is half
    // of it rounded down: 32767 / 2 = 16383.
    EXPECT_EQ(high[c], 32767) << c;
    EXPECT_EQ(low[c], 16383) << c;
  }
  // Alpha is neither estimated nor touched without with_alpha.
  EXPECT_EQ(high[3], 0);
  EXPECT_EQ(low[3], 1);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 24; ++x) {
      ASSERT_EQ(img.at(x, y).r, 0);
      ASSERT_EQ(img.at(x, y).b, 0);
      ASSERT_EQ(img.at(x, y).a, 8000);
    }
}

TEST(EdgeDetection, ImagesNoLargerThanTheKernelEstimateFromAnEmptyWindow) {
  struct Case {
    int w, h;
  } cases[] = {{1, 1}, {3, 3}, {4, 2}, {2, 9}};
  for (const auto& c : cases) {
    RgbaImage img(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) img.at(x, y) = RgbaPixel{(uint16_t)(x * 9000), (uint16_t)(y * 7000), 0, 0};
    uint16_t low[4] = {1, 1, 1, 1}, high[4] = {0, 0, 0, 0};
    // The last argument is 1 here, so alpha is estimated too and the loop below checks four
    // channels rather than three. The pixels do vary, yet the results equal those of a flat image.
    ASSERT_TRUE(detect_edges(&img, 1.0f, false, 1.0f, true, low, high, nullptr, 1)) << c.w << "x" << c.h;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(high[k], 32767) << c.w << "x" << c.h;
      EXPECT_EQ(low[k], 16383) << c.w << "x" << c.h;
    }
  }
}

TEST(EdgeDetection, PassesWrapSoDifferentBorderColumnsShowEdges) {
  RgbaImage src(32, 16), dst(32, 16);
  fill_image(src, step_pixel);
  uint16_t low[4] = {0, 0, 0, 0}, high[4] = {0, 0, 0, 0};
  // With both stages off, the output is the plain gradient magnitude, so the checks below read
  // edge strengths and not 0 or 32767 marks.
  ASSERT_TRUE(detect_edges(&dst, 1.0f, false, 1.0f, false, low, high, &src, 0));
  for (int y = 0; y < 16; ++y) {
    EXPECT_GT(dst.at(0, y).r, 1000) << y;
    EXPECT_GT(dst.at(31, y).r, 1000) << y;
    EXPECT_GT(dst.at(15, y).r, 1000) << y;
    EXPECT_GT(dst.at(16, y).r, 1000) << y;
    // Columns 8 and 24 each lie 8 pixels from the nearest step, counting the wrapped one, beyond
    // the reach of the smoothing at 1.0.
    EXPECT_EQ(dst.at(8, y).r, 0) << y;
    EXPECT_EQ(dst.at(24, y).r, 0) << y;
    // The gradient image's alpha (not computed) is copied too.
    EXPECT_EQ(dst.at(16, y).a, 0) << y;
  }
  // Symmetric step: equal magnitudes on both sides.
  EXPECT_EQ(dst.at(15, 5).r, dst.at(16, 5).r);
}

TEST(EdgeDetection, EachChannelGetsItsOwnMap) {
  RgbaImage src(32, 16), dst(32, 16);
  // A step with a middle column, so that one column holds the maximum.
  fill_image(src, [](int x, int) { return RgbaPixel{(uint16_t)(x < 15 ? 0 : x == 15 ? 10000 : 20000), 9000, 9000, 9000}; });
  uint16_t low[4] = {200, 200, 200, 200}, high[4] = {400, 400, 400, 400};
  ASSERT_TRUE(detect_edges(&dst, 1.5f, true, 1.0f, true, low, high, &src, 1));
  int red = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      red += dst.at(x, y).r == 32767;
      ASSERT_EQ(dst.at(x, y).g, 0);
      ASSERT_EQ(dst.at(x, y).b, 0);
      ASSERT_EQ(dst.at(x, y).a, 0);
    }
  // Thinning clears the first and last rows, so a one-pixel line down column 15 leaves at least 16
  // - 2 = 14 marks.
  EXPECT_GE(red, 14);
  // Thresholds given with high >= low stay as they are.
  EXPECT_EQ(low[0], 200);
  EXPECT_EQ(high[0], 400);
}

TEST(EdgeDetection, NonMaximumSuppressionLeavesTheBordersZeroAndThinsEdges) {
  RgbaImage src(32, 16), thick(32, 16), thin(32, 16);
  fill_image(src, [](int x, int y) {
    // The modulo keeps values below 30000 and adds sharp jumps to red, green mirrors it, and blue
    // holds a clean vertical step whose surviving column can be predicted.
    const uint16_t v = (uint16_t)((x * 1000 + y * y * 300) % 30000);
    return RgbaPixel{v, (uint16_t)(30000 - v), (uint16_t)(x < 15 ? 0 : x == 15 ? 15000 : 30000), 0};
  });
  uint16_t low[4] = {0}, high[4] = {0};
  ASSERT_TRUE(detect_edges(&thick, 2.0f, false, 1.0f, false, low, high, &src, 0));
  ASSERT_TRUE(detect_edges(&thin, 2.0f, true, 1.0f, false, low, high, &src, 0));
  int thick_count = 0, thin_count = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      const RgbaPixel& p = thin.at(x, y);
      if (x == 0 || y == 0 || x == 31 || y == 15) {
        ASSERT_EQ(p.r | p.g | p.b, 0) << x << "," << y;
      }
      // A surviving pixel keeps its magnitude.
      if (p.b) {
        // Thinning may only drop pixels, never rescale them, so the unthinned run serves as the
        // reference.
        EXPECT_EQ(p.b, thick.at(x, y).b);
      }
      thin_count += p.b != 0;
      thick_count += thick.at(x, y).b != 0;
    }
  EXPECT_GT(thin_count, 0);
  EXPECT_LT(thin_count, thick_count);
  // Along the blue step only its middle column survives; a plateau of two
  // equal maxima (the wrapped step between columns 31 and 0) does not.
  for (int y = 1; y < 15; ++y) {
    EXPECT_NE(thin.at(15, y).b, 0) << y;
    EXPECT_EQ(thin.at(14, y).b, 0) << y;
    EXPECT_EQ(thin.at(16, y).b, 0) << y;
    EXPECT_EQ(thin.at(30, y).b, 0) << y;
  }
}

TEST(EdgeDetection, HysteresisWithEqualThresholdsMarksTheGradientsAboveThem) {
  RgbaImage src(40, 30), grad(40, 30), map(40, 30);
  fill_image(src, [](int x, int y) {
    const int dx = x - 20, dy = y - 15;
    // A bright disc of radius 9 around (20, 15) gives edges in all directions and stays clear of
    // the image borders.
    const uint16_t v = dx * dx + dy * dy < 81 ? 25000 : 3000;
    return RgbaPixel{v, v, v, v};
  });
  // Equal thresholds leave no band of weaker pixels for chains to grow through, so the map must
  // reduce to a per-pixel test against 3000, with 3000 itself included.
  uint16_t low[4] = {3000, 3000, 3000, 3000}, high[4] = {3000, 3000, 3000, 3000};
  ASSERT_TRUE(detect_edges(&grad, 1.2f, true, 1.5f, false, low, high, &src, 1));
  ASSERT_TRUE(detect_edges(&map, 1.2f, true, 1.5f, true, low, high, &src, 1));
  int marked = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      EXPECT_EQ(map.at(x, y).r, grad.at(x, y).r >= 3000 ? 32767 : 0) << x << "," << y;
      EXPECT_EQ(map.at(x, y).a, map.at(x, y).r);
      marked += map.at(x, y).r != 0;
    }
  EXPECT_GT(marked, 20);
}

TEST(EdgeDetection, ChainsGrowFromSeedsThroughWeakerPixels) {
  // A step whose height grows down the image: only the strongest pixels
  // seed, and the chains carry the marks along weaker edge pixels.
  RgbaImage src(30, 30), grad(30, 30), map(30, 30);
  // The step is 1000 high in row 0 and 15500 in row 29, so the gradient strengthens down the
  // image.
  fill_image(src, [](int x, int y) { return RgbaPixel{(uint16_t)(x < 15 ? 0 : 1000 + 500 * y), 0, 0, 0}; });
  uint16_t none[4] = {0}, nhigh[4] = {0};
  ASSERT_TRUE(detect_edges(&grad, 1.0f, true, 1.0f, false, none, nhigh, &src, 0));
  int strongest = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) strongest = std::max(strongest, (int)grad.at(x, y).r);
  // Guards against a vacuous pass: without a real gradient there would be no seed to grow from.
  ASSERT_GT(strongest, 100);
  // Setting high to the red maximum lets only the very strongest pixels seed, while low 1 lets a
  // chain continue through any nonzero gradient. Low stays below high, so no estimate replaces
  // these values.
  uint16_t low[4] = {1, 1, 1, 1}, high[4] = {(uint16_t)strongest, 65535, 65535, 65535};
  ASSERT_TRUE(detect_edges(&map, 1.0f, true, 1.0f, true, low, high, &src, 0));
  int marked = 0, seeds = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      seeds += grad.at(x, y).r >= strongest;
      if (map.at(x, y).r) {
        ++marked;
        EXPECT_GE(grad.at(x, y).r, 1) << x << "," << y;
      }
      ASSERT_EQ(map.at(x, y).g, 0);
    }
  // More marks than seeds can only come from growth, since a plain threshold at high would give
  // equal counts.
  EXPECT_GT(marked, seeds);
}

TEST(EdgeDetection, RefusalsLeaveTheImageUnchanged) {
  RgbaImage img(16, 16), other(15, 16);
  img.fill(1, 2, 3, 4);
  uint16_t low[4] = {0}, high[4] = {0};
  EXPECT_FALSE(detect_edges(&img, 0.0f, true, 1.0f, true, low, high, nullptr, 0));
  EXPECT_FALSE(detect_edges(&img, -1.0f, true, 1.0f, true, low, high, nullptr, 0));
  // The source is 15 pixels wide against 16, and a size mismatch is refused just as a zero or
  // negative radius is.
  EXPECT_FALSE(detect_edges(&img, 1.0f, true, 1.0f, true, low, high, &other, 0));
  EXPECT_EQ(img.at(5, 5).r, 1);
  EXPECT_EQ(img.at(5, 5).a, 4);
}

TEST(EdgeDetection, ResultDoesNotDependOnThePoolSize) {
  RgbaImage src(53, 41), a(53, 41), b(53, 41);
  fill_image(src, [](int x, int y) {
    return RgbaPixel{(uint16_t)((x * x * 13 + y * 700) % 32768), (uint16_t)(x * 600), (uint16_t)(y * 800),
                     (uint16_t)((x + y) % 2 ? 30000 : 0)};
  });
  uint16_t low[4] = {1, 1, 1, 1}, high[4] = {0, 0, 0, 0};
  // The second run needs its own arrays: the first call overwrites its thresholds with estimates,
  // and passing those on would skip the estimation that is being compared.
  uint16_t low2[4] = {1, 1, 1, 1}, high2[4] = {0, 0, 0, 0};
  smp_set_threads(1);
  ASSERT_TRUE(detect_edges(&a, 2.0f, true, 1.0f, true, low, high, &src, 1));
  smp_set_threads(9);
  ASSERT_TRUE(detect_edges(&b, 2.0f, true, 1.0f, true, low2, high2, &src, 1));
  smp_set_threads(0);
  // Each pixel takes 8 bytes, four 16-bit channels, so this compares the whole image bit for bit.
  EXPECT_EQ(0, std::memcmp(a.pixels, b.pixels, 53 * 41 * 8));
  EXPECT_EQ(0, std::memcmp(low, low2, sizeof low));
  EXPECT_EQ(0, std::memcmp(high, high2, sizeof high));
}

}  // namespace
