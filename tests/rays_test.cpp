// The ray effects: what leaves the background untouched (no rays, no
// light, a black atmosphere, a flat picture's trimmed edges), the edge map
// of a flat picture, and the handles of a segment of no length.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "effect_harness.h"
#include "host_pixels.h"
#include "light/Beams/Beams.h"
#include "light/SimpleRays/SimpleRays.h"
#include "overlay_events.h"

const PluginDescriptor& zephrons_descriptor_SimpleRays();
const PluginDescriptor& zephrons_descriptor_Beams();

namespace {

constexpr int kW = 72, kH = 54;

::testing::AssertionResult output_is_input(EffectHarness& h, int input) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c)
        if (h.output().px(x, y)[c] != h.input(input).px(x, y)[c])
          return ::testing::AssertionFailure() << "(" << x << ", " << y << ") channel " << c << " is "
                                               << h.output().px(x, y)[c] << ", not " << h.input(input).px(x, y)[c];
  return ::testing::AssertionSuccess();
}

struct BackgroundCase {
  const char* label;
  std::function<void(EffectHarness&)> set;
};

TEST(SimpleRays, NoRaysOrNoLightGiveTheBackground) {
  // A bright light source, so that any ray that is cast shows.
  const BackgroundCase cases[] = {
      {"parallel, light 1 on light 2",
       [](EffectHarness& h) {
         h.set_bool("Parallel", true);
         h.set_number("Light 2_X", 0.4);
         h.set_number("Light 2_Y", 0.7);
       }},
      {"divergent, both segments of no length",
       [](EffectHarness& h) {
         h.set_bool("Divergent", true);
         h.set_number("Light 2_X", 0.4);
         h.set_number("Light 2_Y", 0.7);
         h.set_number("End 2_X", 0);
         h.set_number("End 2_Y", 0);
       }},
      {"brightness 0", [](EffectHarness& h) { h.set_number("Brightness", 0); }},
      {"brightness 0, light source colours, blurred",
       [](EffectHarness& h) {
         h.set_number("Brightness", 0);
         h.set_option("ColType: %s", 1);
         h.set_number("Blur", 3);
       }},
      {"black atmosphere", [](EffectHarness& h) { h.set_bool("Use Atm", true); }},
      {"black atmosphere, segment beams, parallel",
       [](EffectHarness& h) {
         h.set_bool("Use Atm", true);
         h.set_bool("Parallel", true);
         h.set_option("BeamType: %s", 1);
       }},
  };
  for (const BackgroundCase& c : cases) {
    EffectHarness h(zephrons_descriptor_SimpleRays(), kW, kH);
    fill15(h.input(0), 30000, 32000, 31000, 32767);
    fill_noise(h.input(1), 77);
    fill_noise(h.input(2), 78);
    fill15(h.input(3), 0, 0, 0, 32767);
    h.set_number("Brightness", 200);
    c.set(h);
    ASSERT_EQ(h.render(0), 1) << c.label;
    EXPECT_TRUE(output_is_input(h, 1)) << c.label;
  }
}

TEST(SimpleRays, InvertedBlackAtmosphereLetsTheRaysThroughWhole) {
  // 32768 - 0 = 32768, and (v x 32768) >> 15 = v.
  for (int mode = 0; mode < 3; ++mode) {
    HostImage* plain = nullptr;
    std::unique_ptr<EffectHarness> first;
    for (bool atmosphere : {false, true}) {
      auto h = std::make_unique<EffectHarness>(zephrons_descriptor_SimpleRays(), kW, kH);
      fill_noise(h->input(0), 3);
      fill_noise(h->input(1), 4);
      fill15(h->input(3), 0, 0, 0, 0);
      h->set_number("Brightness", 60);
      if (mode == 1) h->set_bool("Parallel", true);
      if (mode == 2) h->set_bool("Divergent", true);
      h->set_bool("Use Atm", atmosphere);
      h->set_bool("Invert Atm", atmosphere);
      ASSERT_EQ(h->render(0), 1);
      if (!atmosphere) {
        plain = &h->output();
        first = std::move(h);
        EXPECT_FALSE(same_pixels(*plain, first->input(1))) << "mode " << mode << ": no rays to compare";
      } else {
        EXPECT_TRUE(same_pixels(*plain, h->output())) << "mode " << mode;
      }
    }
  }
}

TEST(SimpleRaysHandles, SegmentOfNoLengthDrawsNoUndefinedHandles) {
  EffectHarness h(zephrons_descriptor_SimpleRays(), 320, 240);
  h.set_bool("Parallel", true);
  h.set_number("Light 2_X", 0.4);
  h.set_number("Light 2_Y", 0.7);
  ASSERT_EQ(h.render(0), 1);
  h.node()->draw_overlay(nullptr);
  const ParallelOverlayQ7& p = static_cast<SimpleRays*>(h.node()->effect)->parallel_set;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isfinite(p.handle_x[i]) && std::isfinite(p.handle_y[i])) << i + 1;
  // The points still drag: 1, 2 and the midpoint 3 lie on (128, 168), and
  // a press takes the last, which moves the pair.
  EXPECT_FLOAT_EQ(p.handle_x[1], 128);
  OverlayEvent press = overlay_event(128, 168), drag = overlay_event(192, 168, 1);
  h.node()->overlay_mouse(nullptr, 0, &press);
  h.node()->overlay_mouse(nullptr, 1, &drag);
  h.node()->overlay_mouse(nullptr, 2, &drag);
  EXPECT_NEAR(static_cast<CNumeric*>(h.control("Light 1_X"))->value(), 0.6, 1e-6);
  EXPECT_NEAR(static_cast<CNumeric*>(h.control("Light 2_X"))->value(), 0.6, 1e-6);
}

TEST(SimpleRaysHandles, BrightFractionAlongASideOfNoLengthIsLeftAlone) {
  // Divergent: light 2 (192, 168) to end 2 (320, 0) is 211.0 pixels; the
  // pointer halfway along it gives a fraction of 1/2.
  EffectHarness h(zephrons_descriptor_SimpleRays(), 320, 240);
  h.set_bool("Divergent", true);
  ASSERT_EQ(h.render(0), 1);
  h.node()->draw_overlay(nullptr);
  DivergentOverlayQ7& d = static_cast<SimpleRays*>(h.node()->effect)->divergent_set;
  const float px = 192 + 0.5f * 128, py = 168 - 0.5f * 168;
  OverlayEvent press = overlay_event(d.handle_x[4], d.handle_y[4]), drag = overlay_event(px, py, 1);
  h.node()->overlay_mouse(nullptr, 0, &press);
  ASSERT_EQ(d.active_handle, 5);
  h.node()->overlay_mouse(nullptr, 1, &drag);
  h.node()->overlay_mouse(nullptr, 2, &drag);
  EXPECT_NEAR(static_cast<CNumeric*>(h.control("Bright Frac"))->value(), 0.5, 1e-6);
  // A side of no length (end 1 moved onto light 1 while handle 4 is held)
  // has no fraction: nothing is written.
  h.node()->draw_overlay(nullptr);
  OverlayEvent press4 = overlay_event(d.handle_x[3], d.handle_y[3]);
  h.node()->overlay_mouse(nullptr, 0, &press4);
  ASSERT_EQ(d.active_handle, 4);
  d.e1x = d.l1x;
  d.e1y = d.l1y;
  OverlayEvent drag4 = overlay_event(250, 60, 1);
  h.node()->overlay_mouse(nullptr, 1, &drag4);
  h.node()->overlay_mouse(nullptr, 2, &drag4);
  EXPECT_NEAR(static_cast<CNumeric*>(h.control("Bright Frac"))->value(), 0.5, 1e-6);
}

TEST(Beams, FlatPictureWithTheDefaultTrimGivesTheBackground) {
  const BackgroundCase cases[] = {
      {"segment", [](EffectHarness&) {}},
      {"flat", [](EffectHarness& h) { h.set_option("Beam Type: %s", 0); }},
      {"light circle, split blur", [](EffectHarness& h) {
         h.set_option("Beam Type: %s", 2);
         h.set_bool("Split RGB Bl", true);
       }},
      {"light source colours", [](EffectHarness& h) { h.set_option("Colour Sourc: %s", 1); }},
  };
  // 320 wide: a trim of 16 pixels, clear of the rows and columns at the
  // border where the softening blur does not keep a flat picture flat.
  for (const BackgroundCase& c : cases) {
    EffectHarness h(zephrons_descriptor_Beams(), 320, 240);
    fill15(h.input(0), 20000, 25000, 30000, 32767);
    fill_noise(h.input(1), 12);
    c.set(h);
    ASSERT_EQ(h.render(0), 1) << c.label;
    EXPECT_TRUE(same_pixels(h.output(), h.input(1))) << c.label;
  }
}

TEST(Beams, LightCircleOfNoRadiusLightsNothing) {
  EffectHarness h(zephrons_descriptor_Beams(), kW, kH);
  fill_noise(h.input(0), 5);
  fill_noise(h.input(1), 6);
  h.set_option("Beam Type: %s", 2);
  h.set_number("Dim Distance", 0);
  h.set_number("Light Bright", 100);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(output_is_input(h, 1));
}

TEST(Beams, UntrimmedFlatPictureHasEdgesOnItsFirstAndLastRows) {
  // Rows -1 and H count as 0: on row 0 the column sums give gy = 3Y, on row
  // H - 1 gy = -3Y, gx = 0; the largest edge maps to full brightness.
  // Columns 0 and W - 1 are never computed.
  EffectHarness h(zephrons_descriptor_Beams(), kW, kH);
  fill15(h.input(0), 20000, 25000, 30000, 1234);
  h.set_option("DispType: %s", 1);
  h.set_number("Trim", 0);
  h.set_number("Edge Softnes", 0);
  ASSERT_EQ(h.render(0), 1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool edge = (y == 0 || y == kH - 1) && x >= 1 && x <= kW - 2;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out15(h, x, y, c), edge ? 32767 : 0) << "(" << x << ", " << y << ")";
      ASSERT_EQ(out15(h, x, y, 3), 1234);
    }
}

}  // namespace
