// Colour planes and bias curves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "imagelib/colour_planes.h"

namespace {

// One call and its expected result. The tolerance is an absolute difference, so it shrinks with
// the expected value: the row expecting 1.3167261e-11 uses 1e-14, because 1e-6 would accept 0 as
// well.
struct CurveCase {
  bool inverse;
  float value, strength;
  double expect, tolerance;
  const char* what;
};

// 0.5 maps to 1 / (1 + b^2) before the power; above 50 the power is
// (min(b, 100) - 50) * 0.03 + 1.
const CurveCase kCurveCases[] = {
    {false, 0.5f, 2, 0.2, 1e-6, "strength 2 maps 0.5 to 0.2"},
    {true, 0.2f, 2, 0.5, 1e-6, "and back"},
    {false, 0.0f, 7, 0.0, 0, "0 stays"},
    {false, 1.0f, 7, 1.0, 1e-6, "1 stays"},
    {false, 1.7f, 1, 1.7, 1e-6, "identity below 1.001, unclamped"},
    {false, -0.2f, 1.0005f, -0.2, 1e-6, "identity below 1.001, unclamped"},
    {true, 1.5f, 1, 1.5, 1e-6, "inverse identity, unclamped"},
    {false, 1.5f, 2, 1.0, 1e-6, "clamped to 1"},
    {true, 1.5f, 2, 1.0, 1e-6, "inverse clamped to 1"},
    {true, -0.5f, 2, 0.0, 1e-6, "inverse clamped to 0"},
    {false, 0.5f, 51, 0.00030355227, 2e-9, "(1/2602)^1.03"},
    {true, 0.00030355227f, 51, 0.5, 1e-4, "inverse at 51"},
    {false, 0.5f, 150, 1.3167261e-11, 1e-14, "rational part with 150, power 2.5"},
    {true, 1.3167261e-11f, 150, 0.30769231, 1e-4, "inverse with 100 throughout does not return 0.5"},
};

TEST(BiasCurve, WorkedValues) {
  for (const auto& c : kCurveCases) {
    // The flag selects the direction under test. Value and strength go in as float, so even an
    // exact curve differs from the double expectation by float rounding.
    const float got = c.inverse ? bias_curve_inverse(c.value, c.strength) : bias_curve(c.value, c.strength);
    EXPECT_NEAR(got, c.expect, c.tolerance) << c.what;
  }
}

// The modulo keeps colours in 0..32767, and alpha reaches at most 15 * 2000 + 8 = 30008, so every
// sample is in the valid range.
RgbaImage sample_image() {
  RgbaImage img(16, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x)
      img.at(x, y) = RgbaPixel{(uint16_t)((x * 2185 + y * 311) % 32768), (uint16_t)((y * 4095 + x * 97) % 32768),
                               (uint16_t)((x * y * 227) % 32768), (uint16_t)(x * 2000 + y)};
  // Fixed white and black pixels. They land at plane indices 0 and 1, which the round-trip test
  // reads directly.
  img.at(0, 0) = RgbaPixel{32767, 32767, 32767, 100};
  img.at(1, 0) = RgbaPixel{0, 0, 0, 200};
  return img;
}

TEST(ColourPlanes, StrengthOneRoundTripWithinOneLevelWhiteAndBlackExact) {
  RgbaImage img = sample_image();
  const size_t n = 16 * 9;
  std::vector<float> y(n), cr(n), third(n);
  image_to_planes(&img, y.data(), cr.data(), third.data(), 1);
  RgbaImage back(16, 9);
  // A marker alpha that the source image does not contain, so any write to alpha during the
  // rebuild shows up.
  for (int yy = 0; yy < 9; ++yy)
    for (int x = 0; x < 16; ++x) back.at(x, yy).a = 4321;
  // The rebuild must get the same strength as the split, or the inverse curve would not undo the
  // forward one.
  planes_to_image(&back, y.data(), cr.data(), third.data(), 1);
  for (int yy = 0; yy < 9; ++yy)
    for (int x = 0; x < 16; ++x) {
      const RgbaPixel &a = img.at(x, yy), &b = back.at(x, yy);
      EXPECT_LE(std::abs(a.r - b.r), 1) << x << "," << yy;
      EXPECT_LE(std::abs(a.g - b.g), 1) << x << "," << yy;
      EXPECT_LE(std::abs(a.b - b.b), 1) << x << "," << yy;
      EXPECT_EQ(b.a, 4321) << "alpha is never written by the rebuild";
    }
  EXPECT_EQ(back.at(0, 0).r, 32767);
  EXPECT_EQ(back.at(0, 0).g, 32767);
  EXPECT_EQ(back.at(0, 0).b, 32767);
  EXPECT_EQ(back.at(1, 0).r, 0);
  EXPECT_EQ(back.at(1, 0).b, 0);
  // White: Y 1, Cr 0.5, and the third plane off centre by 0.014266.
  EXPECT_NEAR(y[0], 1.0, 1e-6);
  EXPECT_NEAR(cr[0], 0.5, 1e-6);
  EXPECT_NEAR(third[0], 0.5 - 0.014266, 1e-6);
  EXPECT_NEAR(third[1], 0.5, 1e-7);
}

TEST(ColourPlanes, LumaPlaneGoesThroughTheCurve) {
  RgbaImage grey(1, 1);
  // 16384 / 32767 is 0.500015, not exactly 0.5, so the comparison with 0.2 below needs the wider
  // tolerance of 1e-4.
  grey.at(0, 0) = RgbaPixel{16384, 16384, 16384, 0};
  float y, cr, third;
  image_to_planes(&grey, &y, &cr, &third, 2);
  EXPECT_NEAR(y, bias_curve(16384.0f / 32767.0f, 2), 1e-6);
  EXPECT_NEAR(y, 0.2, 1e-4);
  RgbaImage back(1, 1);
  planes_to_image(&back, &y, &cr, &third, 2);
  EXPECT_LE(std::abs(back.at(0, 0).g - 16384), 1);
}

TEST(ColourPlanes, AlphaTravelsAloneAndOutOfRangePlanesStayValid) {
  RgbaImage img = sample_image();
  const size_t n = 16 * 9;
  std::vector<float> plane(n);
  alpha_to_plane(&img, plane.data(), 3);
  RgbaImage back = sample_image();
  // Clearing alpha first means a match below can only come from the plane.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x) back.at(x, y).a = 0;
  plane_to_alpha(&back, plane.data(), 3);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_LE(std::abs(back.at(x, y).a - img.at(x, y).a), 1);
      EXPECT_EQ(back.at(x, y).r, img.at(x, y).r) << "colour is never written by the alpha rebuild";
    }
  // Below strength 1.001 the inverse passes values through; the samples are
  // still limited to 0..32767.
  float wild[2] = {-0.5f, 1.5f};
  RgbaImage two(2, 1);
  // Strength 1 matters here: at strength 2 the inverse curve itself would clamp 1.5 to 1, and the
  // limit on the stored samples would go untested.
  plane_to_alpha(&two, wild, 1);
  EXPECT_EQ(two.at(0, 0).a, 0);
  EXPECT_EQ(two.at(1, 0).a, 32767);
}

}  // namespace
