// Wide pixels (aspect 2): what each blur's handles show and what its frame
// does agree. The region or direction is measured from the rendered pixels
// and from the drawn handles, and both are checked against values worked
// out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "blur/CrashZoom/CrashZoom.h"
#include "blur/DBlur/DBlur.h"
#include "blur/RackDefocus/RackDefocus.h"
#include "blur/SpinBlur/SpinBlur.h"
#include "effect_harness.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_CrashZoom();
const PluginDescriptor& zephrons_descriptor_DBlur();
const PluginDescriptor& zephrons_descriptor_RackDefocus();
const PluginDescriptor& zephrons_descriptor_SpinBlur();

namespace {

constexpr double kDeg = 57.29577951308232;

struct AspectGuard {
  explicit AspectGuard(double a) { host_set_pixel_aspect(a); }
  ~AspectGuard() { host_set_pixel_aspect(1.0); }
};

// Half-widths of an axis-aligned region about (cx, cy), across and down.
struct Extent {
  double across, down;
};

// The semi-axes of a drawn ring (angle 0 or 90), from its handle parts 1
// (at 0 degrees of the ring) and 2 (at -90 degrees).
Extent ring_extent(const CircleOverlayQ7& ring, int width, int height) {
  const double cx = ring.x * width, cy = ring.y * height;
  return {std::fmax(std::fabs(ring.part_x[1] - cx), std::fabs(ring.part_x[2] - cx)),
          std::fmax(std::fabs(ring.part_y[1] - cy), std::fabs(ring.part_y[2] - cy))};
}

// Half the run of pixels, from the first to the last where `inside` holds,
// on the row and on the column through pixel (cx, cy).
template <class Inside>
Extent measured_extent(int cx, int cy, int width, int height, Inside inside) {
  int x0 = width, x1 = -1, y0 = height, y1 = -1;
  for (int x = 0; x < width; ++x)
    if (inside(x, cy)) x0 = std::min(x0, x), x1 = std::max(x1, x);
  for (int y = 0; y < height; ++y)
    if (inside(cx, y)) y0 = std::min(y0, y), y1 = std::max(y1, y);
  return {(x1 - x0 + 1) * 0.5, (y1 - y0 + 1) * 0.5};
}

bool pixel_changed(EffectHarness& h, int x, int y) {
  for (int c = 0; c < 3; ++c)
    if (h.output().px(x, y)[c] >> 1 != h.input(0).px(x, y)[c] >> 1) return true;
  return false;
}

// ---------------------------------------------------------------- DBlur

TEST(WidePixels, DBlurBlursAlongItsHandle) {
  AspectGuard g(2.0);
  EffectHarness h(zephrons_descriptor_DBlur(), 200, 200);
  h.input(0).fill(0, 0, 0);
  unsigned short* dot = h.input(0).px(100, 100);
  dot[0] = dot[1] = dot[2] = 65535;
  h.set_number("Angle", 30);
  h.set_number("Size", 20);  // a line of 40 pixels, centred
  ASSERT_EQ(h.render(0), 1);
  h.node()->draw_overlay(nullptr);

  // 30 degrees on screen with pixels twice as wide is atan(2 tan 30) =
  // 49.107 degrees on the pixel grid.
  const double want = std::atan(2 * std::tan(30 / kDeg)) * kDeg;
  ASSERT_NEAR(want, 49.107, 1e-3);
  const AngleOverlayQ7& handle = static_cast<DBlur*>(h.node()->effect)->angle_handle;
  const double drawn = std::atan2(handle.part_y[0] - 100, handle.part_x[0] - 100) * kDeg;
  EXPECT_NEAR(drawn, want, 0.01);

  // The principal axis of the blurred dot, rows counted upwards as the
  // handle's y is.
  double sxx = 0, syy = 0, sxy = 0, total = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      const double v = h.output().px(x, y)[0];
      sxx += v * (x - 100) * (x - 100);
      syy += v * (y - 100) * (y - 100);
      sxy += v * (x - 100) * (y - 100);
      total += v;
    }
  ASSERT_GT(total, 0);
  const double blurred = 0.5 * std::atan2(2 * sxy, sxx - syy) * kDeg;
  EXPECT_NEAR(blurred, want, 0.5);
}

// ---------------------------------------------------------------- SpinBlur

TEST(WidePixels, SpinBlurRingsBoundTheBlur) {
  // 240 wide, Outer Radius 0.3: radius 36. The polar spin reaches 36 / 2
  // across and 36 down; the direct spin (Try Nicks off) 36 across and 72 down.
  struct Case {
    bool polar;
    Extent want;
  } cases[] = {{true, {18, 36}}, {false, {36, 72}}};
  for (const Case& c : cases) {
    AspectGuard g(2.0);
    EffectHarness h(zephrons_descriptor_SpinBlur(), 240, 200);
    fill_noise(h.input(0), 7);
    h.set_option("Blur Style: %s", 1);  // Fade
    h.set_number("Speed", 90);
    h.set_number("Inner Radius", 0);
    h.set_number("Outer Radius", 0.3);
    h.set_number("Soft Radius", 0);
    h.set_bool("Try Nicks", c.polar);
    ASSERT_EQ(h.render(0), 1);
    h.node()->draw_overlay(nullptr);

    const SpinBlur* e = static_cast<SpinBlur*>(h.node()->effect);
    const Extent ring = ring_extent(e->outer_handle, 240, 200);
    EXPECT_NEAR(ring.across, c.want.across, 0.01) << c.polar;
    EXPECT_NEAR(ring.down, c.want.down, 0.01) << c.polar;
    const Extent blurred =
        measured_extent(120, 100, 240, 200, [&](int x, int y) { return pixel_changed(h, x, y); });
    EXPECT_NEAR(blurred.across, c.want.across, 1.01) << c.polar;
    EXPECT_NEAR(blurred.down, c.want.down, 1.01) << c.polar;
  }
}

TEST(WidePixels, SpinBlurRingDragReadsTheRadiusBack) {
  // The polar spin's ring has its handle above the centre, where the ring
  // is the radius itself: grabbing it and letting go keeps Outer Radius,
  // and a drag to 48 pixels above the centre of a 240-wide frame makes it
  // 2 x 48 / 240 = 0.4.
  AspectGuard g(2.0);
  EffectHarness h(zephrons_descriptor_SpinBlur(), 240, 200);
  h.set_option("Blur Style: %s", 1);
  h.set_number("Outer Radius", 0.3);
  h.set_number("Speed", 0);  // keep the angle handle's end away (on the right)
  NodeQ7* node = h.node();
  node->draw_overlay(nullptr);
  const CircleOverlayQ7& ring = static_cast<SpinBlur*>(node->effect)->outer_handle;
  auto event = [](float x, float y, float pressure) {
    OverlayEvent e;
    e.x = x;
    e.y = y;
    e.pressure = pressure;
    return e;
  };
  const OverlayEvent press = event(ring.part_x[1], ring.part_y[1], 0);
  EXPECT_NEAR(press.x, 120, 0.01);
  EXPECT_NEAR(press.y, 136, 0.01);
  node->overlay_mouse(nullptr, 0, &press);
  const OverlayEvent drag = event(120, 148, 1);
  node->overlay_mouse(nullptr, 1, &drag);
  node->overlay_mouse(nullptr, 2, &drag);
  EXPECT_NEAR(static_cast<CNumeric*>(h.control("Outer Radius"))->value(), 0.4, 1e-5);
}

// ---------------------------------------------------------------- CrashZoom

TEST(WidePixels, CrashZoomRingBoundsTheClearCentre) {
  AspectGuard g(2.0);
  EffectHarness h(zephrons_descriptor_CrashZoom(), 240, 200);
  fill_noise(h.input(0), 11);
  h.set_number("Clear Radius", 0.3);  // 36 pixels across, twice that down
  h.set_number("Speed", 100);
  ASSERT_EQ(h.render(0), 1);
  h.node()->draw_overlay(nullptr);

  const Extent ring = ring_extent(static_cast<CrashZoom*>(h.node()->effect)->radius_handle, 240, 200);
  EXPECT_NEAR(ring.across, 36, 0.01);
  EXPECT_NEAR(ring.down, 72, 0.01);
  // Pixels stay until the zoom moves them a whole step: one pixel beyond
  // the radius across, one step of two rows beyond it down.
  const Extent clear = measured_extent(120, 100, 240, 200, [&](int x, int y) { return !pixel_changed(h, x, y); });
  EXPECT_NEAR(clear.across, 37, 1.01);
  EXPECT_NEAR(clear.down, 74, 2.01);
}

// ---------------------------------------------------------------- RackDefocus

// The spread of a white dot at (64, 64) of a black 128 x 128 frame: how far
// right and up the output stays above half its peak.
Extent spread_of_dot(EffectHarness& h) {
  int peak = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) peak = std::max(peak, (int)h.output().px(x, y)[1]);
  EXPECT_GT(peak, 0);
  return measured_extent(64, 64, 128, 128, [&](int x, int y) { return 2 * h.output().px(x, y)[1] > peak; });
}

void dot_input(EffectHarness& h) {
  h.input(0).fill(0, 0, 0);
  unsigned short* dot = h.input(0).px(64, 64);
  dot[0] = dot[1] = dot[2] = 65535;
}

TEST(WidePixels, RackDefocusCircleIsRoundOnScreen) {
  // Radius X 0.3 of 128: radius 19.2 pixels down, half that across.
  AspectGuard g(2.0);
  EffectHarness h(zephrons_descriptor_RackDefocus(), 128, 128);
  dot_input(h);
  h.set_number("Radius X", 0.3);
  ASSERT_EQ(h.render(0), 1);
  const Extent spread = spread_of_dot(h);
  EXPECT_NEAR(spread.across, 9.6, 1.0);
  EXPECT_NEAR(spread.down, 19.2, 1.0);
}

TEST(WidePixels, RackDefocusRingsShowTheApertureCutFromInputB) {
  // Shape Image, both radii 0.3 of 128: a disc of 19.2 pixels (with a
  // one-pixel edge) cut from a white input B, the same in pixels both ways.
  AspectGuard g(2.0);
  EffectHarness h(zephrons_descriptor_RackDefocus(), 128, 128);
  dot_input(h);
  h.input(1).fill(65535, 65535, 65535);
  h.set_option("Shape: %s", 3);
  h.set_number("Radius PSF1", 0.3);
  h.set_number("Radius PSF2", 0.3);
  ASSERT_EQ(h.render(0), 1);
  h.node()->draw_overlay(nullptr);

  const RackDefocus* e = static_cast<RackDefocus*>(h.node()->effect);
  for (const CircleOverlayQ7* ring : {&e->inner_handle, &e->outer_handle}) {
    const Extent drawn = ring_extent(*ring, 128, 128);
    EXPECT_NEAR(drawn.across, 19.2, 0.01);
    EXPECT_NEAR(drawn.down, 19.2, 0.01);
  }
  const Extent spread = spread_of_dot(h);
  EXPECT_NEAR(spread.across, 19.2, 1.0);
  EXPECT_NEAR(spread.down, 19.2, 1.0);
}

}  // namespace
