// Grating intensity, the streak colour ramp and streak drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imagelib/diffraction_streaks.h"

namespace {

TEST(GratingIntensity, WorkedCases) {
  struct Case {
    float nm, degrees, width, spacing;
    int slits;
    double expect, tolerance;
    const char* what;
  } cases[] = {
      {500, 0, 0.01f, 0.05f, 5, 0, 0, "angle 0: grating factor 0 over the 1e-35 floor"},
      {500, 0.00001f, 0.01f, 0.05f, 5, 25, 1e-3, "smallest ramp angle: close to slits^2"},
      // b = 2 pi / 500e-9 x sin(1 deg) x 0.01e-3 / 2 = 1.0965670
      {500, 1, 0.01f, 0.05f, 1, 0.6582078459633566, 1e-6, "one slit: sinc^2(b)"},
      // two slits: sinc^2(b) x 4 cos^2(g), g = 5.4828350
      {500, 1, 0.01f, 0.05f, 2, 1.2770552147952932, 1e-5, "two slits"},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(grating_intensity(c.nm, c.degrees, c.width, c.spacing, c.slits), c.expect, c.tolerance) << c.what;
}

TEST(StreakRamp, NormalisedToTheFirstEntry) {
  CLRQ7 colour;
  StreakRamp* r = make_streak_ramp(&colour, 0.01f, 0.05f, 5, 4.0f, 16, 0.75f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 16);
  EXPECT_EQ(r->ready, 1);
  EXPECT_EQ(r->slit_count, 5);
  EXPECT_FLOAT_EQ(r->slit_spacing, 0.05f);
  const StreakRampEntry& e0 = r->entries[0];
  EXPECT_NEAR(std::fmax(e0.r, std::fmax(e0.g, e0.b)), 0.75f, 1e-6) << "largest channel = strength";
  bool coloured = false;
  for (int i = 0; i < r->count; ++i) {
    const StreakRampEntry& e = r->entries[i];
    for (float v : {e.r, e.g, e.b}) {
      EXPECT_GE(v, 0.0f) << i;
      EXPECT_LE(v, 0.75f) << i;
    }
    coloured |= std::fabs(e.r - e.b) > 0.05f;
  }
  EXPECT_TRUE(coloured) << "off-axis orders split the colours";
  EXPECT_EQ(colour.valid, 0) << "the colour system is released again";
  free_streak_ramp(r);

  // One entry: no step to divide by.
  r = make_streak_ramp(&colour, 0.01f, 0.05f, 5, 4.0f, 1, 1.0f);
  ASSERT_NE(r, nullptr);
  EXPECT_NEAR(std::fmax(r->entries[0].r, std::fmax(r->entries[0].g, r->entries[0].b)), 1.0f, 1e-6);
  free_streak_ramp(r);

  EXPECT_EQ(make_streak_ramp(&colour, 0.01f, 0.05f, 5, 4.0f, 0, 1.0f), nullptr);
  // A colour system already set makes it fail (and keeps that system).
  ASSERT_EQ(colour.set_colour_system(380, 780, nullptr), 1);
  EXPECT_EQ(make_streak_ramp(&colour, 0.01f, 0.05f, 5, 4.0f, 8, 1.0f), nullptr);
  EXPECT_EQ(colour.first_wavelength(), 380);
  free_streak_ramp(nullptr);
}

// A plane set with a hand-made ramp whose red entry i is i + 1, green 1 and
// blue 0; a gain of 8 makes the 1/8 weight exactly 1.
class Streaks : public ::testing::Test {
 protected:
  static constexpr int W = 24, H = 24;
  void SetUp() override {
    r_.assign(W * H, 0);
    g_.assign(W * H, 0);
    b_.assign(W * H, 0);
    s_.plane_r = r_.data();
    s_.plane_g = g_.data();
    s_.plane_b = b_.data();
    for (int i = 0; i < 10; ++i) entries_[i] = StreakRampEntry{(float)(i + 1), 1.0f, 0.0f};
    ramp_ = StreakRamp{10, entries_, 0.01f, 0.05f, 5, 1};
  }
  void draw(int x, int y, float angle, float scale, int opposite = 0, int first = 0, int end = H) {
    const StreakDef def[2] = {{0, 0}, {angle, 0}};
    s_.draw_streak(W, x, y, &ramp_, def, 1, opposite, 8, 8, 8, 0, scale, first, end);
  }
  float red(int x, int y) const { return r_[y * W + x]; }
  float total() const {
    double t = 0;
    for (float v : r_) t += v;
    return (float)t;
  }
  DiffractionStreaks s_;
  std::vector<float> r_, g_, b_;
  StreakRampEntry entries_[10];
  StreakRamp ramp_;
};

TEST_F(Streaks, ZeroLengthDrawsTheStartPixelAlone) {
  draw(5, 5, 0, 0.4f);
  EXPECT_EQ(red(5, 5), 1.0f);
  EXPECT_EQ(g_[5 * W + 5], 1.0f);
  EXPECT_EQ(total(), 1.0f);
}

TEST_F(Streaks, HorizontalRampAndFade) {
  // Length 10 along x: D = 10, ramp entry min(i, 9), fade past step 8:
  // t = 0.5 halves step 9, step 10 is black.
  draw(2, 3, 0, 10);
  const float expect[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 0};
  for (int i = 0; i <= 10; ++i) EXPECT_FLOAT_EQ(red(2 + i, 3), expect[i]) << i;
  EXPECT_FLOAT_EQ(total(), 50.0f) << "nothing off the line";

  // The opposite arm runs back from the start.
  std::fill(r_.begin(), r_.end(), 0.0f);
  draw(12, 3, 0, 10, 1);
  for (int i = 0; i <= 10; ++i) EXPECT_FLOAT_EQ(red(12 - i, 3), expect[i]) << i;
}

TEST_F(Streaks, SlopedLineSharesLightWithTheNeighbour) {
  // End offsets (4, 2): the walk visits (0,0) (1,0) (2,1) (3,1) (4,2); at
  // (1,0) and (3,1) the line passes 1 / sqrt(5) = 0.4472136 above the
  // pixel, so that share goes to the pixel above. Entries trunc(distance):
  // 0, 1, 2 (sqrt 5), 3 (sqrt 10); step 4 is faded out.
  const float scale = std::sqrt(4.5f * 4.5f + 2.5f * 2.5f);
  const float angle = std::atan2(2.5f, 4.5f);
  const double o = 0.4472135954999579;
  draw(0, 0, angle, scale);
  struct Px {
    int x, y;
    double v;
  } px[] = {{0, 0, 1}, {1, 0, 2 * (1 - o)}, {1, 1, 2 * o}, {2, 1, 3}, {3, 1, 4 * (1 - o)}, {3, 2, 4 * o}, {4, 2, 0}};
  double sum = 0;
  for (const auto& p : px) {
    EXPECT_NEAR(red(p.x, p.y), p.v, 1e-5) << p.x << "," << p.y;
    sum += p.v;
  }
  EXPECT_NEAR(total(), sum, 1e-5);

  // Two row bands drawn separately add up to the whole streak, and each
  // writes its own rows only.
  std::vector<float> whole = r_;
  std::fill(r_.begin(), r_.end(), 0.0f);
  draw(0, 0, angle, scale, 0, 1, 2);
  EXPECT_EQ(red(0, 0), 0.0f);
  EXPECT_EQ(red(1, 0), 0.0f);
  EXPECT_EQ(red(3, 2), 0.0f);
  EXPECT_NEAR(red(1, 1), 2 * o, 1e-5);
  draw(0, 0, angle, scale, 0, 0, 1);
  draw(0, 0, angle, scale, 0, 2, H);
  for (int i = 0; i < W * H; ++i) EXPECT_FLOAT_EQ(r_[i], whole[i]) << i;
}

TEST_F(Streaks, PixelAspect) {
  // Aspect 2 halves the vertical reach and doubles vertical distance:
  // length 10.5 upwards ends 5 rows up, entries 0, 2, 4, 6, 8.
  s_.aspect = 2;
  draw(3, 1, 1.5707962f, 10.5f);  // just short of pi / 2: no sideways pixel
  const float up[6] = {1, 3, 5, 7, 9, 0};
  for (int i = 0; i <= 5; ++i) EXPECT_FLOAT_EQ(red(3, 1 + i), up[i]) << i;

  // Aspect 0.5 doubles horizontal distance: entries 0, 2, ..., capped at 9.
  std::fill(r_.begin(), r_.end(), 0.0f);
  s_.aspect = 0.5;
  draw(0, 8, 0, 10);
  const float along[11] = {1, 3, 5, 7, 9, 10, 10, 10, 10, 5, 0};
  for (int i = 0; i <= 10; ++i) EXPECT_FLOAT_EQ(red(i, 8), along[i]) << i;
}

TEST_F(Streaks, ClippedAtThePlaneEdgesAndRampEnd) {
  // From two pixels before the right edge: nothing wraps into the next row.
  draw(W - 2, 4, 0, 10);
  EXPECT_EQ(red(W - 2, 4), 1.0f);
  EXPECT_EQ(red(W - 1, 4), 2.0f);
  EXPECT_FLOAT_EQ(total(), 3.0f);

  // A scale past the ramp's end reads its last entry, not beyond it.
  std::fill(r_.begin(), r_.end(), 0.0f);
  draw(0, 10, 0, 20);
  EXPECT_FLOAT_EQ(red(15, 10), 10.0f);
}

TEST_F(Streaks, BandsOfAnyHeightAddUpToTheWholeStreak) {
  // Rows a band cannot reach are stepped over: every band height must still
  // give, row for row, the bits of one draw over the whole plane. Steep and
  // shallow lines both ways, starts near the edges, three pixel aspects.
  std::vector<float> whole_r, whole_g;
  for (double aspect : {1.0, 0.5, 2.0}) {
    s_.aspect = aspect;
    for (int c = 0; c < 40; ++c) {
      const float angle = -3.0f + 0.37f * c;
      const float scale = 0.4f + 1.7f * (float)((c * 7) % 23);
      const int x = (c * 13) % W, y = (c * 5) % H;
      std::fill(r_.begin(), r_.end(), 0.0f);
      std::fill(g_.begin(), g_.end(), 0.0f);
      for (int opposite = 0; opposite < 2; ++opposite) draw(x, y, angle, scale, opposite);
      whole_r = r_;
      whole_g = g_;
      for (int band : {1, 2, 5, 16}) {
        std::fill(r_.begin(), r_.end(), 0.0f);
        std::fill(g_.begin(), g_.end(), 0.0f);
        for (int first = 0; first < H; first += band)
          for (int opposite = 0; opposite < 2; ++opposite)
            draw(x, y, angle, scale, opposite, first, std::min(H, first + band));
        for (int i = 0; i < W * H; ++i) {
          ASSERT_EQ(r_[i], whole_r[i]) << "aspect " << aspect << " case " << c << " band " << band << " at " << i;
          ASSERT_EQ(g_[i], whole_g[i]) << "aspect " << aspect << " case " << c << " band " << band << " at " << i;
        }
      }
    }
  }
}

}  // namespace
