// RackDefocus through the frame road: bokeh shape and size, alpha, greying.
#include "blur/RackDefocus/RackDefocus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "effect_harness.h"

const PluginDescriptor& zephrons_descriptor_RackDefocus();

namespace {

constexpr int kW = 200, kH = 120;

// A black frame with one white pixel at (100, 60), rendered with Radius X
// 0.3 (radius 30 pixels) at the default emphasis 50.
struct Bokeh {
  explicit Bokeh(int shape_index0) : h(zephrons_descriptor_RackDefocus(), kW, kH) {
    h.input(0).fill(0, 0, 0, 65535);
    unsigned short* p = h.input(0).px(100, 60);
    p[0] = p[1] = p[2] = 65535;
    h.set_option("Shape: %s", shape_index0);
    h.set_number("Radius X", 0.3);
    EXPECT_EQ(h.render(0), 1);
  }
  // Red at distance d from the disc centre in direction `deg`. The kernel's
  // centre cell is the pixel right of and above its geometric centre, so
  // the shape is centred on (99.5, 59.5).
  int red_at(double deg, double d) {
    const double a = deg * M_PI / 180;
    const int x = (int)std::lround(99.5 + d * std::cos(a)), y = (int)std::lround(59.5 + d * std::sin(a));
    return h.output().px(x, y)[0];
  }
  EffectHarness h;
};

// The white pixel arrives as 32767, is doubled to 65534 and scaled to
// x = 65534 * 1.5259022e-05; the curve (a = 1/50, d = 50 - a) lifts it to
// y = (1 / ((1 - x) d + a) - a) / d = 0.96327. Inside the aperture y / A
// comes back through the inverse 1 - (1 / (v d + a) - a) / d.
double inside_value(double area) {
  const double a = 1.0 / 50, d = 50 - a;
  const double x = 65534 * 1.5259022e-05;
  const double y = (1 / ((1 - x) * d + a) - a) / d;
  return (1 - (1 / (y / area * d + a) - a) / d) * 65535;
}

TEST(RackDefocus, BrightPixelBecomesACircleOfTheSetRadius) {
  Bokeh b(0);
  const double area = 25 * 900 * std::sin(2 * M_PI / 50);  // the 50-gon of radius 30
  const double expect = inside_value(area);                // 30192
  EXPECT_NEAR(b.red_at(0, 0), expect, 0.01 * expect);
  for (double deg = 0; deg < 360; deg += 15) {
    EXPECT_NEAR(b.red_at(deg, 27), expect, 0.01 * expect) << deg;
    EXPECT_LT(b.red_at(deg, 32), 200) << deg;
  }
  // The colour-difference planes carry the grey's small B - Y offset
  // linearly while luma comes back through the curve: G and B follow the
  // inverse transform's own weights.
  const unsigned short* p = b.h.output().px(100, 60);
  EXPECT_NEAR(p[1], 0.996036 * expect, 0.01 * expect);
  EXPECT_NEAR(p[2], 1.020408 * expect, 0.01 * expect);
}

TEST(RackDefocus, BrightPixelBecomesAHexagonWithItsCornersOnTheXAxis) {
  Bokeh b(2);  // Polygon, 6 sides, Match Radii on
  const double area = 1.5 * std::sqrt(3.0) * 900;
  const double expect = inside_value(area);  // 33257
  EXPECT_NEAR(b.red_at(0, 0), expect, 0.01 * expect);
  const double apothem = 30 * std::cos(M_PI / 6);  // 25.98
  for (int k = 0; k < 6; ++k) {
    const double corner = 60.0 * k, side = corner + 30;
    EXPECT_NEAR(b.red_at(corner, 27), expect, 0.01 * expect) << corner;
    EXPECT_LT(b.red_at(corner, 32), 200) << corner;
    EXPECT_NEAR(b.red_at(side, apothem - 2), expect, 0.01 * expect) << side;
    EXPECT_LT(b.red_at(side, apothem + 2), 200) << side;
  }
  // Where the hexagon's side has ended the circle is still bright.
  Bokeh c(0);
  EXPECT_GT(c.red_at(90, apothem + 2), 0.9 * inside_value(25 * 900 * std::sin(2 * M_PI / 50)));
}

TEST(RackDefocus, WithTheAlphaFlagClearAlphaIsInputAs) {
  EffectHarness h(zephrons_descriptor_RackDefocus(), 64, 48);
  std::mt19937 rng(2);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      unsigned short* p = h.input(0).px(x, y);
      for (int c = 0; c < 4; ++c) p[c] = (unsigned short)(rng() & 0xffff);
    }
  ASSERT_FALSE(h.node()->effect->alpha_flag);
  ASSERT_EQ(h.render(0), 1);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // 16 -> 15 bits on the way in, top bit repeated on the way out.
      const int v = h.input(0).px(x, y)[3] >> 1;
      ASSERT_EQ(h.output().px(x, y)[3], (v << 1) | (v >> 14)) << x << "," << y;
    }
  // The colours were blurred.
  int changed = 0;
  for (int x = 0; x < 64; ++x) changed += std::abs(h.output().px(x, 20)[0] - h.input(0).px(x, 20)[0]) > 600;
  EXPECT_GT(changed, 32);
}

TEST(RackDefocus, ShapeGreysTheControlsItDoesNotUse) {
  EffectHarness h(zephrons_descriptor_RackDefocus(), 32, 32);
  RackDefocus* e = static_cast<RackDefocus*>(h.node()->effect);
  struct Case {
    int shape_index0;
    bool match;
    // Radius X, Radius Y, Match Radii, Sides, Rotation, Centre, PSF1, PSF2
    bool off[8];
  };
  const Case cases[] = {
      {0, true, {false, true, true, true, true, true, true, true}},
      {1, true, {false, false, true, true, false, true, true, true}},
      {2, true, {false, true, false, false, false, true, true, true}},
      {2, false, {false, false, false, false, false, true, true, true}},
      {3, true, {true, true, true, true, true, false, false, false}},
  };
  for (const Case& c : cases) {
    h.set_bool("Match Radii", c.match);
    h.set_option("Shape: %s", c.shape_index0);
    const ControlQ7* w[8] = {&e->radius_x, &e->radius_y, &e->match_radii, &e->sides,
                             &e->rotation, &e->centre,   &e->radius_psf1, &e->radius_psf2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(w[i]->disabled, c.off[i]) << c.shape_index0 << " control " << i;
  }
  EXPECT_TRUE(e->emphasise_alpha.disabled);
  EXPECT_TRUE(e->extreme_precision.disabled);
}

TEST(RackDefocus, ExtremePrecisionGivesTheSameBokeh) {
  Bokeh single(0);
  EffectHarness h(zephrons_descriptor_RackDefocus(), kW, kH);
  h.input(0).fill(0, 0, 0, 65535);
  unsigned short* p = h.input(0).px(100, 60);
  p[0] = p[1] = p[2] = 65535;
  h.set_number("Radius X", 0.3);
  h.set_bool("Extreme Prec", true);
  ASSERT_EQ(h.render(0), 1);
  int worst = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      worst = std::max(worst, std::abs(h.output().px(x, y)[0] - single.h.output().px(x, y)[0]));
  EXPECT_LE(worst, 64);
}

}  // namespace

// The kernel kept between frames follows the host's pixel aspect: a node
// that rendered at aspect 1 gives at aspect 2 what a fresh node gives.
TEST(RackDefocus, KeptKernelFollowsAChangeOfPixelAspect) {
  Bokeh used(0);
  host_set_pixel_aspect(2.0);
  Bokeh fresh(0);
  ASSERT_EQ(used.h.render(1), 1);
  host_set_pixel_aspect(1.0);
  const size_t n = (size_t)kW * kH * 4;
  EXPECT_TRUE(std::equal(fresh.h.output().img->data, fresh.h.output().img->data + n, used.h.output().img->data));
  // At aspect 2 the disc is 15 pixels wide and 30 tall: 20 pixels right of the
  // centre is outside it, 20 pixels up is inside.
  EXPECT_EQ(used.red_at(0, 20), 0);
  EXPECT_GT(used.red_at(90, 20), 0);
}
