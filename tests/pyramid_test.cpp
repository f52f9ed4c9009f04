// Image pyramid: levels, level-0 / level-1 selection, edge modes, masks and
// the small-image guards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "effect_harness.h"
#include "fxnode.h"
#include "imagelib/image_pyramid.h"

namespace {

// Calls f once per pixel, row by row, with x as the column and y as the row.
void fill_image(RgbaImage& img, const std::function<RgbaPixel(int, int)>& f) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.at(x, y) = f(x, y);
}

// Alpha receives the same value as the colours, so a check on one channel stands for all four.
RgbaPixel grey(int v) { return RgbaPixel{(uint16_t)v, (uint16_t)v, (uint16_t)v, (uint16_t)v}; }

void expect_pixel(const RgbaPixel& p, int r, int g, int b, int a, const char* what) {
  EXPECT_EQ(p.r, r) << what;
  EXPECT_EQ(p.g, g) << what;
  EXPECT_EQ(p.b, b) << what;
  EXPECT_EQ(p.a, a) << what;
}

// Owns the pyramid for one scope, so it is freed even when an ASSERT leaves the test early. Do not
// copy a Pyr, because each destructor frees p.
struct Pyr {
  explicit Pyr(const RgbaImage& img) : p(build_image_pyramid(&img, img.width, img.height)) {}
  ~Pyr() { free_image_pyramid(p); }
  ImagePyramid* p;
};

TEST(ImagePyramid, LevelCountsAndSizes) {
  struct Case {
    // The expected counts fit ceil(log2(shorter side)) - 1, held at 0 or above: 576 gives 10 - 1 =
    // 9, 256 gives 8 - 1 = 7, and 1024 x 64 gives 6 - 1 = 5 from its height.
    int w, h, levels, last_w, last_h;
  } cases[] = {
      {256, 256, 7, 2, 2}, {720, 576, 9, 1, 1}, {1, 1, 0, 1, 1}, {2, 2, 0, 2, 2},
      {2, 40, 0, 2, 40},   {3, 3, 1, 1, 1},     {4, 4, 1, 2, 2}, {1024, 64, 5, 32, 2},
  };
  for (const auto& c : cases) {
    RgbaImage img(c.w, c.h);
    img.fill(100, 200, 300, 400);
    Pyr pyr(img);
    ASSERT_NE(pyr.p, nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(pyr.p->level_count, c.levels) << c.w << "x" << c.h;
    // level_count leaves out level 0, so it doubles as the index of the smallest level.
    EXPECT_EQ(pyr.p->level_width[c.levels], c.last_w) << c.w << "x" << c.h;
    EXPECT_EQ(pyr.p->level_height[c.levels], c.last_h) << c.w << "x" << c.h;
    EXPECT_EQ(pyr.p->level_scale_x[0], 1.0f);
    EXPECT_EQ(pyr.p->level_scale_y[0], 1.0f);
  }
}

TEST(ImagePyramid, EachAxisIsScaledByItsOwnSide) {
  RgbaImage img(720, 576);
  img.fill(0, 0, 0, 0);
  Pyr pyr(img);
  ASSERT_NE(pyr.p, nullptr);
  // Four halvings give 720 / 16 = 45 and 576 / 16 = 36.
  EXPECT_EQ(pyr.p->level_width[4], 45);
  EXPECT_EQ(pyr.p->level_height[4], 36);
  // The scale is (level side - 1) / full side, so coordinate 720 lands on index 44, the last one
  // of this level. Level 0 is the exception, with a scale of exactly 1.
  EXPECT_FLOAT_EQ(pyr.p->level_scale_x[4], 44.0f / 720.0f);
  EXPECT_FLOAT_EQ(pyr.p->level_scale_y[4], 35.0f / 576.0f);
}

TEST(ImagePyramid, LevelsHoldTruncatedTwoByTwoMeansInReverseSampleOrder) {
  // 5 x 3: level 1 is 2 x 1; the odd last column and row are dropped.
  RgbaImage img(5, 3);
  fill_image(img, [](int x, int y) {
    // Each channel is one higher than the channel before it, which makes the stored sample order
    // visible in the values.
    uint16_t v = (uint16_t)(10 * x + 100 * y);
    return RgbaPixel{v, (uint16_t)(v + 1), (uint16_t)(v + 2), (uint16_t)(v + 3)};
  });
  Pyr pyr(img);
  ASSERT_NE(pyr.p, nullptr);
  ASSERT_EQ(pyr.p->level_count, 1);
  ASSERT_EQ(pyr.p->level_width[1], 2);
  ASSERT_EQ(pyr.p->level_height[1], 1);
  // Level 0 pixel (0, 0) is stored alpha first.
  const uint16_t* base = pyr.p->level_pixels[0];
  EXPECT_EQ(base[0], 3);
  // Red is the fourth sample of the pixel and alpha the first, so channel c of the image sits at
  // offset 3 - c.
  EXPECT_EQ(base[3], 0);
  // (0 + 10 + 100 + 110) / 4 = 55 and (20 + 30 + 120 + 130) / 4 = 75 for sample 0;
  // alpha adds 3: 232 >> 2 = 58 and 312 >> 2 = 78.
  const uint16_t* l1 = pyr.p->level_pixels[1];
  EXPECT_EQ(l1[3], 55);
  EXPECT_EQ(l1[0], 58);
  // A pixel takes four samples, so the second pixel starts at offset 4.
  EXPECT_EQ(l1[4 + 3], 75);
  EXPECT_EQ(l1[4 + 0], 78);
}

// 2 x 2 blocks whose four pixels are v, v + 4, v + 8, v + 12: level 1 holds
// v + 6, which no level-0 pixel has.
RgbaPixel block_pixel(int x, int y) {
  const int bx = x >> 1, by = y >> 1;
  // Blocks step by 40 while pixels inside a block spread over only 12. Level-0 values are
  // multiples of 4, as are the channel offsets, so v + 6 can come only from level 1.
  const int v = 40 * ((bx + 3 * by) % 50) + 4 * ((x & 1) + 2 * (y & 1));
  return RgbaPixel{(uint16_t)v, (uint16_t)(v + 1000), (uint16_t)(v + 2000), (uint16_t)(v + 3000)};
}

TEST(ImagePyramid, AreaOneReadsLevelZeroAndAreaFourReadsLevelOne) {
  RgbaImage img(256, 256);
  fill_image(img, block_pixel);
  Pyr pyr(img);
  ASSERT_NE(pyr.p, nullptr);
  // Block (10, 20) gives 40 x (70 % 50) = 800, so level 0 should read 800 here and level 1 should
  // read 806.
  const int v = 40 * ((10 + 3 * 20) % 50);
  RgbaPixel out;
  // Area 1 centred on pixel (20, 40), the first pixel of block (10, 20).
  sample_pyramid_area(&out, pyr.p, 19.5f, 39.5f, 20.5f, 40.5f, 0);
  expect_pixel(out, v, v + 1000, v + 2000, v + 3000, "area 1");
  // Area 4 (corners in either order): level 1 pixel (10, 20) alone.
  sample_pyramid_area(&out, pyr.p, 21.0f, 41.0f, 19.0f, 39.0f, 0);
  expect_pixel(out, v + 6, v + 1006, v + 2006, v + 3006, "area 4");
  // A negative area argument makes the inner sampler take the area from the rectangle, here 2 x 2
  // = 4, so it must agree with the call above.
  sample_pyramid_area_inner(&out, pyr.p, 19.0f, 39.0f, 21.0f, 41.0f, -1.0f);
  expect_pixel(out, v + 6, v + 1006, v + 2006, v + 3006, "inner, area from the rectangle");
}

TEST(ImagePyramid, AreasAbove200AreSampledAs200) {
  RgbaImage img(128, 128);
  fill_image(img, [](int x, int y) { return grey(100 * x + 7 * y); });
  Pyr pyr(img);
  RgbaPixel a, b, c;
  // The rectangle is the same in all three calls and only the area argument changes, so a
  // difference can come only from the choice of levels.
  sample_pyramid_area_inner(&a, pyr.p, 50, 50, 60, 70, 200.0f);
  sample_pyramid_area_inner(&b, pyr.p, 50, 50, 60, 70, 5000.0f);
  sample_pyramid_area_inner(&c, pyr.p, 50, 50, 60, 70, 150.0f);
  EXPECT_EQ(a.r, b.r);
  // Shows that the area argument matters below the limit; without this, equal results for 200 and
  // 5000 would prove little.
  EXPECT_NE(a.r, c.r);
}

// A ramp of 16 per pixel along the long side of a wide or tall frame, read
// with area 196 near the far end: deep levels land within half a level-3
// pixel of the target.
TEST(ImagePyramid, DeepLevelsOfWideAndTallFramesStayOnTarget) {
  struct Case {
    int w, h;
    bool along_x;
  } cases[] = {{1024, 64, true}, {64, 1024, false}};
  for (const auto& c : cases) {
    RgbaImage img(c.w, c.h);
    // The ramp peaks at 16 x 1023 = 16368, which fits the 16-bit channels.
    fill_image(img, [&](int x, int y) { return grey(16 * (c.along_x ? x : y)); });
    Pyr pyr(img);
    ASSERT_NE(pyr.p, nullptr);
    const float cx = c.along_x ? 1000.0f : 32.0f, cy = c.along_x ? 32.0f : 1000.0f;
    RgbaPixel out;
    // The box is 14 x 14 = 196, just under the limit of 200, so it uses the deepest levels the
    // sampler reaches.
    sample_pyramid_area(&out, pyr.p, cx - 7, cy - 7, cx + 7, cy + 7, 0);
    // A level-3 pixel covers 8 image pixels; half of it is 4 pixels, or 4 x 16 = 64 on the ramp
    // around 16 x 1000.
    EXPECT_NEAR(out.r, 16000, 64) << c.w << "x" << c.h;
  }
}

TEST(ImagePyramid, TinyImagesSampleWithinTheirPixels) {
  struct Case {
    int w, h;
  } cases[] = {{1, 1}, {2, 2}, {1, 7}, {7, 1}, {2, 9}};
  for (const auto& c : cases) {
    RgbaImage img(c.w, c.h);
    // With one flat colour, every correct weighting returns that colour whatever the rectangle.
    img.fill(1234, 2345, 3456, 4567);
    Pyr pyr(img);
    ASSERT_NE(pyr.p, nullptr) << c.w << "x" << c.h;
    // Only level 0 exists, so areas that would call for a deeper level must still be served from
    // it.
    EXPECT_EQ(pyr.p->level_count, 0);
    RgbaPixel out;
    for (int mode : {0, 1, 2}) {
      sample_pyramid_area(&out, pyr.p, 0, 0, (float)c.w - 1, (float)c.h - 1, mode);
      expect_pixel(out, 1234, 2345, 3456, 4567, "whole image");
      sample_pyramid_area(&out, pyr.p, -3, -3, 4, 5, 0);
      expect_pixel(out, 1234, 2345, 3456, 4567, "area 56, clamped");
    }
    // The rectangle lies many periods away from these small images, so wrapping has to bring it
    // back by more than one step.
    sample_pyramid_area(&out, pyr.p, -30, -30, -20, -20, 2);
    expect_pixel(out, 1234, 2345, 3456, 4567, "wrapped");
  }
}

TEST(ImagePyramid, FillModeFadesTowardTheFillColour) {
  RgbaImage img(64, 64);
  img.fill(1000, 2000, 3000, 4000);
  Pyr pyr(img);
  // The last pixel index, 63, is the right edge for the inside test, not the width 64.
  const float W = 63;
  struct Case {
    float x0, x1;
    int r, g, b, a;
  } cases[] = {
      // Wholly outside: the fill colour (0 at load).
      {W + 1, W + 3, 0, 0, 0, 0},
      {-5, -1, 0, 0, 0, 0},
      // Half of area 4 inside: v x 2 / 4.00001 + 0.5, truncated.
      {W - 1, W + 1, 500, 1000, 1500, 2000},
      // A quarter inside: v x 1 / 4.00001.
      {W - 0.5f, W + 1.5f, 250, 500, 750, 1000},
      // Inside: the plain sampler.
      {W - 2, W, 1000, 2000, 3000, 4000},
  };
  RgbaPixel out;
  for (const auto& c : cases) {
    // The height is fixed at 2, so a case of width 2 has area 4, and the part inside depends on x
    // alone.
    sample_pyramid_area(&out, pyr.p, c.x0, 10, c.x1, 12, 1);
    expect_pixel(out, c.r, c.g, c.b, c.a, "fill");
  }
  // The fill colour is shared by all pyramids rather than stored in one, so it is put back to 0 at
  // the end to keep later tests independent.
  set_sampler_fill_colour(-5, 70000, 100, 65535);
  sample_pyramid_area(&out, pyr.p, W + 1, 10, W + 3, 12, 1);
  expect_pixel(out, 0, 65535, 100, 65535, "fill colour limited to 0..65535");
  // Mode 7 is neither clamp (0) nor wrap (2), and is handled like fill mode 1.
  sample_pyramid_area(&out, pyr.p, W + 1, 10, W + 3, 12, 7);
  expect_pixel(out, 0, 65535, 100, 65535, "other modes fill too");
  set_sampler_fill_colour(0, 0, 0, 0);
}

TEST(ImagePyramid, WrapModeBlendsBothSidesOfTheImage) {
  // Left half 1000, right half 3000 (period 63 across).
  RgbaImage img(64, 64);
  fill_image(img, [](int x, int) { return grey(x < 32 ? 1000 : 3000); });
  Pyr pyr(img);
  RgbaPixel out;
  // Across the right edge: half from x near 63, half from x near 0:
  // 3000 x 2 / 4.00001 + 1000 x 2 / 4.00001 + 0.5 = 2000.
  sample_pyramid_area(&out, pyr.p, 62, 20, 64, 22, 2);
  expect_pixel(out, 2000, 2000, 2000, 2000, "across the right edge");
  // Wholly outside on the right: wraps onto the left half.
  sample_pyramid_area(&out, pyr.p, 63 + 5, 20, 63 + 7, 22, 2);
  // Subtracting the period of 63 turns 68..70 into 5..7, inside the 1000 half.
  EXPECT_EQ(out.r, 1000);
  // A point outside reads the wrapped pixel.
  sample_pyramid_area(&out, pyr.p, 63 + 40, 20, 63 + 40, 20, 2);
  // 103 - 63 = 40 lies in the 3000 half; the rectangle has no size, so it is read as a point.
  EXPECT_EQ(out.r, 3000);
}

TEST(ImagePyramid, ClampModeReadsTheBorderForRectanglesOutside) {
  RgbaImage img(64, 64);
  fill_image(img, [](int x, int) { return grey(x < 32 ? 1000 : 3000); });
  Pyr pyr(img);
  RgbaPixel out;
  // Both x coordinates are past the right edge, so the read falls on the last column, 3000; the
  // next call does the same on the left with 1000.
  sample_pyramid_area(&out, pyr.p, 100, 20, 102, 22, 0);
  EXPECT_EQ(out.r, 3000);
  sample_pyramid_area(&out, pyr.p, -102, 20, -100, 22, 0);
  EXPECT_EQ(out.r, 1000);
}

// A NaN coordinate is read as 0 in every edge mode; infinities and sums
// that overflow give some sample of the image or the fill colour, never a
// read outside the levels.
TEST(ImagePyramid, NonFiniteCoordinatesAreSampledSafely) {
  RgbaImage img(64, 64);
  // Values run from 100 at the origin to 100 + 2520 + 189 = 2809 at the far corner, so position
  // shows in the result and 2809 is the upper bound used below.
  fill_image(img, [](int x, int y) { return grey(100 + 40 * x + 3 * y); });
  Pyr pyr(img);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  RgbaPixel got, want;
  for (int mode : {0, 1, 2}) {
    // The same box with the NaN coordinate at 0; areas 6 (level one) and
    // 0 (a point).
    sample_pyramid_area(&got, pyr.p, nan, 10, 3, 12, mode);
    sample_pyramid_area(&want, pyr.p, 0, 10, 3, 12, mode);
    expect_pixel(got, want.r, want.g, want.b, want.a, "NaN x0");
    sample_pyramid_area(&got, pyr.p, 20, nan, 20, nan, mode);
    sample_pyramid_area(&want, pyr.p, 20, 0, 20, 0, mode);
    expect_pixel(got, want.r, want.g, want.b, want.a, "NaN y");
    // Green and alpha are switched off and must read 0, while red and blue must match the call
    // with 0 in place of the NaN.
    sample_pyramid_area_masked(&got, pyr.p, 5, 5, nan, 9, mode, 1, 0, 1, 0);
    sample_pyramid_area_masked(&want, pyr.p, 5, 5, 0, 9, mode, 1, 0, 1, 0);
    expect_pixel(got, want.r, 0, want.b, 0, "NaN x1, masked");
    // The boxes cover infinite sides, boxes entirely at infinity, all-NaN input, and 3e38 values
    // whose sum exceeds the float range.
    const float boxes[][4] = {
        {-inf, 10, inf, 10}, {inf, inf, inf, inf}, {-inf, -inf, 5, 5}, {3e38f, 3e38f, 3e38f, 3e38f},
        {-3e38f, 4, 3e38f, 4}, {nan, nan, nan, nan},
    };
    for (const auto& b : boxes) {
      sample_pyramid_area(&got, pyr.p, b[0], b[1], b[2], b[3], mode);
      // Only the upper bound is checked because the exact sample is left open for such boxes; the
      // fill colour 0 also passes.
      EXPECT_LE(got.r, 100 + 40 * 63 + 3 * 63) << mode << ": " << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    }
  }
  sample_pyramid_area_inner(&got, pyr.p, nan, nan, nan, nan, -1);
  sample_pyramid_area_inner(&want, pyr.p, 0, 0, 0, 0, -1);
  expect_pixel(got, want.r, want.g, want.b, want.a, "inner, NaN box");
  // A NaN area is held only to the image's maximum, with no exact value required.
  sample_pyramid_area_inner(&got, pyr.p, 4, 4, 8, 8, nan);
  sample_pyramid_area_inner(&want, pyr.p, 4, 4, 8, 8, -1);
  EXPECT_LE(got.r, 100 + 40 * 63 + 3 * 63) << "inner, NaN area";
}

TEST(ImagePyramid, MaskedSamplesComputeOnlyTheFlaggedChannels) {
  RgbaImage img(64, 64);
  fill_image(img, [](int x, int y) {
    // Each colour channel follows its own gradient, so a result taken from the wrong channel would
    // not match.
    return RgbaPixel{(uint16_t)(100 * x), (uint16_t)(50 * y + 7), (uint16_t)(x + y), 32767};
  });
  Pyr pyr(img);
  RgbaPixel full, masked;
  for (int mode : {0, 1, 2}) {
    // The box crosses the right edge at x = 63, so each mode goes through its own edge handling
    // instead of the plain inside case.
    sample_pyramid_area(&full, pyr.p, 60, 10.3f, 66, 14.7f, mode);
    sample_pyramid_area_masked(&masked, pyr.p, 60, 10.3f, 66, 14.7f, mode, 0, 1, 0, 0);
    EXPECT_EQ(masked.r, 0);
    EXPECT_EQ(masked.g, full.g);
    // Green is at least 7 everywhere in the image, so a zero here would mean that the flagged
    // channel was skipped too.
    EXPECT_NE(masked.g, 0);
    EXPECT_EQ(masked.b, 0);
    EXPECT_EQ(masked.a, 0);
  }
  sample_pyramid_area_masked_inner(&masked, pyr.p, 20, 20, 24, 24, -1, 1, 0, 0, 1);
  sample_pyramid_area_inner(&full, pyr.p, 20, 20, 24, 24, -1);
  expect_pixel(masked, full.r, 0, 0, full.a, "masked inner");
  // Four different fill values make the 7 below identifiable as blue; the box at 200 is wholly
  // outside, so only the fill colour contributes.
  set_sampler_fill_colour(9, 8, 7, 6);
  sample_pyramid_area_masked(&masked, pyr.p, 200, 200, 202, 202, 1, 0, 0, 1, 0);
  expect_pixel(masked, 0, 0, 7, 0, "masked fill colour");
  set_sampler_fill_colour(0, 0, 0, 0);
}

TEST(ImagePyramid, BuildDoesNotDependOnTheThreadCount) {
  RgbaImage img(1031, 303);  // large enough to split its first levels over the pool
  // The sum reaches 37 x 1030 + 91 x 302 = 65592, beyond 16 bits, so the remainder keeps the
  // values in range while rows still differ.
  fill_image(img, [](int x, int y) { return grey((x * 37 + y * 91) % 32768); });
  ThreadsGuard one(1);
  Pyr a(img);
  // The count must change before b is declared, because the Pyr constructor does the building.
  smp_set_threads(13);
  Pyr b(img);
  ASSERT_NE(a.p, nullptr);
  ASSERT_NE(b.p, nullptr);
  // The loop includes level_count, since that is the last level. Whole levels are compared byte by
  // byte, at four 16-bit samples or 8 bytes per pixel.
  for (int i = 0; i <= a.p->level_count; ++i)
    EXPECT_EQ(0, std::memcmp(a.p->level_pixels[i], b.p->level_pixels[i],
                             (size_t)a.p->level_width[i] * a.p->level_height[i] * 8))
        << "level " << i;
}

TEST(ImagePyramid, RefusesEmptyOrOversizedRequests) {
  RgbaImage img(8, 8);
  EXPECT_EQ(build_image_pyramid(nullptr, 8, 8), nullptr);
  EXPECT_EQ(build_image_pyramid(&img, 0, 8), nullptr);
  // The requested size may not exceed the image: 9 columns are asked of an image that has 8.
  EXPECT_EQ(build_image_pyramid(&img, 9, 8), nullptr);
  // Freeing null must do nothing, which lets Pyr clean up after a refused build.
  free_image_pyramid(nullptr);
}

TEST(PyramidSampler, OwnsOnePyramidAtATime) {
  RgbaImage img(32, 32);
  img.fill(10, 20, 30, 40);
  PyramidSampler s;
  RgbaPixel out;
  // Sampling before any build must write zeros to out.
  s.sample(&out, 1, 1, 3, 3, 0);
  expect_pixel(out, 0, 0, 0, 0, "no pyramid yet");
  ASSERT_TRUE(s.build(&img));
  // A side of 32 gives 5 - 1 = 4 levels above level 0.
  EXPECT_EQ(s.pyramid()->level_count, 4);
  s.sample(&out, 1, 1, 3, 3, 0);
  expect_pixel(out, 10, 20, 30, 40, "built");
  // Building again without a release in between is allowed and replaces the pyramid held so far.
  ASSERT_TRUE(s.build(&img));
  s.release();
  // release must also clear the pointer, so that the sampler returns to its state before the first
  // build.
  EXPECT_EQ(s.pyramid(), nullptr);
}

}  // namespace
