// The fire effects: the colour position and knot curve they share, Candle's
// demos, its symmetric still flame and its spread handle, FireBall's tail
// ellipse and its empty ball.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "effect_harness.h"
#include "effects/light/flame/flame_colour.h"
#include "host_pixels.h"
#include "light/Candle/Candle.h"
#include "light/FireBall/FireBall.h"
#include "overlay_events.h"

const PluginDescriptor& zephrons_descriptor_Candle();
const PluginDescriptor& zephrons_descriptor_FireBall();

namespace {

// Host control indices (0-based) of Candle.
enum {
  kDemos = 0, kTopOf = 4, kBottom1 = 5, kBottom2, kBottom3, kBottom4, kTurbulence = 12, kFrequency1, kFrequency2,
  kWind = 20, kWindSpread = 26, kCoreShare = 28, kCentreShare = 30, kEdgeShare = 32
};

double numeric_at(EffectHarness& h, int index) {
  return static_cast<CNumeric*>(h.node()->control(index))->value();
}

void set_index(EffectHarness& h, int index, double v) {
  CWidget* w = h.node()->control(index);
  ControlValue cv;
  cv.v[0] = v;
  w->set_static(cv);
  h.node()->notify_control_changed(w, 2, 0);
}

TEST(FlameColour, PositionOfARadiusFollowsTheProportions) {
  // Equal shares cut r in thirds; the thirds land on each effect's bands.
  // With the whole share on the core, r stretches over the core band only.
  // A band of no width maps to its lower end; three zero shares are equal.
  struct Case {
    float shares[3];
    float r;
    FlameBands bands;
    float u;
  } cases[] = {
      {{50, 50, 50}, 1.0f / 3, kCandleFlameBands, 0.1f},   {{50, 50, 50}, 2.0f / 3, kCandleFlameBands, 0.65f},
      {{50, 50, 50}, 1.0f / 3, kFireBallFlameBands, 0.2f}, {{50, 50, 50}, 2.0f / 3, kFireBallFlameBands, 0.6f},
      {{100, 0, 0}, 0.5f, kCandleFlameBands, 0.05f},       {{100, 0, 0}, 1.0f, kCandleFlameBands, 0.1f},
      {{100, 0, 0}, 0.5f, kFireBallFlameBands, 0.1f},      {{100, 0, 0}, 1.0f, kFireBallFlameBands, 0.2f},
      {{0, 50, 50}, 0.0f, kCandleFlameBands, 0.0f},        {{50, 0, 50}, 0.5f, kFireBallFlameBands, 0.2f},
      {{0, 0, 0}, 1.0f / 3, kCandleFlameBands, 0.1f},      {{20, 40, 100}, 1.0f, kCandleFlameBands, 1.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(flame_colour_position(c.r, c.shares, c.bands), c.u, 1e-6)
        << c.shares[0] << " " << c.shares[1] << " " << c.shares[2] << " at r " << c.r;
}

TEST(FlameColour, KnotCurveEndsOnItsInnerKnotsAndReadsNoFurther) {
  // Exactly n knots on the heap, so a read past the end is caught.
  const int n = 9;
  std::unique_ptr<float[]> knots(new float[n]);
  const float inner[7] = {0.2f, 0.9f, 0.4f, 0.7f, 0.1f, 0.6f, 0.3f};
  for (int i = 0; i < 7; ++i) knots[i + 1] = inner[i];
  knots[0] = knots[n - 1] = 123;  // overwritten by the curve
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float x : {1.0f, 1.5f, 1e30f, std::numeric_limits<float>::infinity()})
    EXPECT_NEAR(flame_spline(x, n, knots.get()), 0.3f, 2e-5) << "at " << x;
  for (float x : {0.0f, -3.0f, nan}) EXPECT_NEAR(flame_spline(x, n, knots.get()), 0.2f, 2e-5) << "at " << x;
  // The ends are the linear extrapolations 2 k1 - k2 and 2 k7 - k6.
  EXPECT_FLOAT_EQ(knots[0], 2 * 0.2f - 0.9f);
  EXPECT_FLOAT_EQ(knots[n - 1], 2 * 0.3f - 0.6f);
  // Halfway along segment 3 (knots 4 and 5): (-k3 + 9 k4 + 9 k5 - k6) / 16.
  EXPECT_NEAR(flame_spline(3.5f / 6, n, knots.get()), (-0.4f + 9 * 0.7f + 9 * 0.1f - 0.6f) / 16, 1e-6);
}

TEST(FlameColour, CurvesRunFromCoreToEdgeAndClampTheirOvershoot) {
  // Red rises from 0 (core) to full (centre and edge); green falls from
  // full (core) to 0 (centre and edge). Halfway from centre to edge (u =
  // 1/2) the curve of knots (0, 1, 1, 1) overshoots to 1.0625 and that of
  // (1, 0, 0, 0) undershoots to -0.0625: both held to the 15-bit range.
  FlameCurves curves;
  const int core[3] = {0, 32767, 16384}, centre[3] = {32767, 0, 16384}, edge[3] = {32767, 0, 16384};
  make_flame_curves(&curves, core, centre, edge);
  EXPECT_NEAR(flame_spline_at(0.5f, 6, curves.red), 1.0625f, 1e-5);
  EXPECT_NEAR(flame_spline_at(0.5f, 6, curves.green), -0.0625f, 1e-5);
  int rgb[3];
  flame_colour(curves, 0.5f, rgb);
  EXPECT_EQ(rgb[0], 32767);
  EXPECT_EQ(rgb[1], 0);
  EXPECT_NEAR(rgb[2], 16384, 1);
  flame_colour(curves, 0.0f, rgb);  // the core colour
  EXPECT_NEAR(rgb[0], 0, 1);
  EXPECT_NEAR(rgb[1], 32767, 1);
  flame_colour(curves, 1.0f / 3, rgb);  // the centre colour
  EXPECT_NEAR(rgb[0], 32767, 1);
  EXPECT_NEAR(rgb[1], 0, 1);
}

TEST(FireBallTail, FactorIsTheEllipseRadiusInFrontAndOneBehind) {
  // Semi-axes L = 2 along the tail and R = 1 across: the ellipse's radius
  // at angle t from the tail is 1 / sqrt(cos^2 t / 4 + sin^2 t).
  const double kDeg = 0.017453292519943295;
  struct Case {
    double degrees, want;
  } cases[] = {{0, 2}, {0.3, 2}, {60, 1 / std::sqrt(0.25 / 4 + 0.75)}, {30, 1 / std::sqrt(0.75 / 4 + 0.25)},
               {90, 1}, {135, 1}, {180, 1}};
  for (const Case& c : cases) {
    const float dx = (float)std::cos(c.degrees * kDeg), dy = (float)std::sin(c.degrees * kDeg);
    EXPECT_NEAR(fireball_tail_factor(dx, dy, 1, 0, 2, 1), c.want, 1e-5) << c.degrees;
    // The same turned by 90 degrees, tail along +y.
    EXPECT_NEAR(fireball_tail_factor(-dy, dx, 0, 1, 2, 1), c.want, 1e-5) << c.degrees;
  }
  // A tail inside the ball squashes the front half down to L.
  EXPECT_NEAR(fireball_tail_factor(1, 0, 1, 0, 0.5f, 1), 0.5, 1e-6);
}

TEST(FireEffects, NoDensityOrNoRadiusLeavesThePictureBitForBit) {
  struct Case {
    const char* label;
    const PluginDescriptor& (*descriptor)();
    const char* control;
    double value;
  } cases[] = {{"Candle density", zephrons_descriptor_Candle, "Flame Densit", 0},
               {"FireBall density", zephrons_descriptor_FireBall, "Density", 0},
               {"FireBall radius", zephrons_descriptor_FireBall, "Radius", 0}};
  for (const Case& c : cases) {
    EffectHarness h(c.descriptor(), 64, 48);
    fill_noise(h.input(0), 41);
    fill_noise(h.input(1), 42);
    h.set_number(c.control, c.value);
    ASSERT_EQ(h.render(7), 1) << c.label;
    EXPECT_TRUE(same_pixels(h.input(0), h.output())) << c.label;
  }
  // A ball of no radius centred exactly on a pixel (the 0 / 0 pixel).
  EffectHarness h(zephrons_descriptor_FireBall(), 64, 48);
  fill_noise(h.input(0), 43);
  h.set_number("Radius", 0);
  h.set_number("Tail_X", 0.5);
  h.set_number("Tail_Y", 0.5);
  ASSERT_EQ(h.render(3), 1);
  EXPECT_TRUE(same_pixels(h.input(0), h.output()));
}

TEST(FireBallShape, RoundBallLeavesEverythingBeyondItsRadius) {
  // Tail on the origin: a circle of R = 96 x 0.3 / 2 = 14.4 pixels around
  // (48, 36); no erosion, no flares.
  EffectHarness h(zephrons_descriptor_FireBall(), 96, 72);
  fill_noise(h.input(0), 5);
  h.set_number("Radius", 0.3);
  h.set_number("Tail_X", 0.5);
  h.set_number("Tail_Y", 0.5);
  h.set_number("Turbulence", 0);
  h.set_number("Flares", 0);
  ASSERT_EQ(h.render(12), 1);
  int inside_changed = 0;
  for (int y = 0; y < 72; ++y)
    for (int x = 0; x < 96; ++x) {
      const double d = std::hypot(x - 48.0, y - 36.0);
      bool same = true;
      for (int c = 0; c < 4; ++c) same = same && h.output().px(x, y)[c] == h.input(0).px(x, y)[c];
      if (d > 14.4)
        ASSERT_TRUE(same) << "(" << x << ", " << y << ") at " << d;
      else if (d < 7)
        inside_changed += !same;
    }
  EXPECT_GT(inside_changed, 100);  // the hot core covers the inner half
}

TEST(CandleShape, StillFlameIsSymmetricAboutItsCentreColumn) {
  // 120 wide, centred at x = 60 (xL 24, xR 96): column x mirrors 120 - x.
  EffectHarness h(zephrons_descriptor_Candle(), 120, 90);
  fill15(h.input(0), 9000, 12000, 15000, 32767);
  set_index(h, kTurbulence, 0);
  set_index(h, kBottom1, 0.2);
  set_index(h, kBottom4, 0.2);
  set_index(h, kBottom2, 0.3);
  set_index(h, kBottom3, 0.3);
  ASSERT_EQ(h.render(4), 1);
  int lit = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 1; x < 120; ++x)
      for (int c = 0; c < 3; ++c) {
        const int a = out15(h, x, y, c), b = out15(h, 120 - x, y, c);
        ASSERT_LE(std::abs(a - b), 1) << "(" << x << ", " << y << ") channel " << c;
        lit += c == 0 && a != 9000;
      }
  EXPECT_GT(lit, 500);
}

TEST(CandleDemos, EachDemoWritesItsThreeValues) {
  struct Demo {
    int value;
    int controls[3];
    double want[3];
  } demos[] = {
      {1, {kCoreShare, kCentreShare, kEdgeShare}, {50, 50, 50}},
      {2, {kCoreShare, kCentreShare, kEdgeShare}, {20, 40, 100}},
      {3, {kCoreShare, kCentreShare, kEdgeShare}, {100, 50, 10}},
      {4, {kTurbulence, kFrequency1, kFrequency2}, {0, 0, 0}},
      {5, {kTurbulence, kFrequency1, kFrequency2}, {16, 54, 38}},
      {6, {kTurbulence, kFrequency1, kFrequency2}, {68, 59, 60}},
      {7, {kTurbulence, kFrequency1, kFrequency2}, {68, 36, 80}},
      {8, {kTurbulence, kFrequency1, kFrequency2}, {8, 36, 80}},
  };
  for (const Demo& d : demos) {
    EffectHarness h(zephrons_descriptor_Candle(), 16, 12);
    for (int i : {kCoreShare, kCentreShare, kEdgeShare, kTurbulence, kFrequency1, kFrequency2}) set_index(h, i, 33);
    h.set_option("Demos: %s", d.value - 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(numeric_at(h, d.controls[k]), d.want[k]) << "demo " << d.value;
  }
}

TEST(CandleHandles, SpreadDraggedOntoTheWindAxisIsZeroNotUndefined) {
  // Source (0.8, 0.2) and target (0.3, 0.6) of a 640 x 480 frame; a
  // pointer anywhere on the line through them makes the two directions
  // equal, whose dot product may round just past 1.
  EffectHarness h(zephrons_descriptor_Candle(), 640, 480);
  h.set_bool("Wind", true);
  h.set_number("Wind Source_X", 0.8);
  h.set_number("Wind Source_Y", 0.2);
  h.set_number("Wind Target_X", 0.3);
  h.set_number("Wind Target_Y", 0.6);
  ASSERT_EQ(h.render(0), 1);
  NodeQ7* node = h.node();
  node->draw_overlay(nullptr);
  Candle* e = static_cast<Candle*>(node->effect);
  const float sx = 512, sy = 96, tx = 192, ty = 288;
  int undefined = 0, tried = 0;
  for (int k = 1; k <= 40; ++k) {
    node->draw_overlay(nullptr);
    OverlayEvent press = overlay_event(e->shape.handle_x[6], e->shape.handle_y[6]);
    node->overlay_mouse(nullptr, 0, &press);
    const float f = 0.05f * k;
    OverlayEvent drag = overlay_event(sx + f * (tx - sx), sy + f * (ty - sy), 1);
    node->overlay_mouse(nullptr, 1, &drag);
    OverlayEvent release = overlay_event(drag.x, drag.y);
    node->overlay_mouse(nullptr, 2, &release);
    const double spread = numeric_at(h, kWindSpread);
    ++tried;
    undefined += !(spread >= 0 && spread < 0.05);
    set_index(h, kWindSpread, 60);
  }
  EXPECT_EQ(tried, 40);
  EXPECT_EQ(undefined, 0);
}

}  // namespace
