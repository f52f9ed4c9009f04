// Aurora2: the key stroke, the swirl, the composite's light and the presets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "effect_harness.h"
#include "host_pixels.h"
#include "sky/Aurora2/Aurora2.h"

const PluginDescriptor& zephrons_descriptor_Aurora2();

namespace {

Aurora2* effect_of(EffectHarness& h) { return static_cast<Aurora2*>(h.node()->effect); }

// An effect driven without a node: its wrappers are set directly, and its
// frame pieces run one by one over images of the test's own.
struct BareAurora2 {
  BareAurora2(int w, int h) : in(w, h), out(w, h) {
    in.clear();
    out.clear();
    a.input[0].image = &in;
    a.input[1].image = &in;
    a.output.image = &out;
    a.points.value = 3;
    a.smoothing_points.value = 40;
    a.seed.value = 665;
    a.drawing_mode.value = AURORA2_BR_HARD;
    a.lighting.value = AURORA2_ADD;
    a.display.value = AURORA2_TURB;
  }
  Aurora2 a;
  RgbaImage in, out;
};

// Stroke Width 0 stamps a one-cell sprite of full weight: each step of the
// walk writes trunc(colour x 32767) >> 15 = colour - 1 into one pixel.
TEST(Aurora2Key, KeyIsTheStrokeAloneAndTheLastSampleIsNeverStamped) {
  const int W = 101, H = 9;
  EffectHarness h(zephrons_descriptor_Aurora2(), W, H);
  fill_noise(h.input(0), 7);
  h.set_option("Display: %s", 0);  // Key
  h.set_number("Stroke Width", 0);
  h.set_number("Points", 3);
  h.set_number("Smoothing Po", 11);
  h.set_number("Colour Cycle", 30);
  h.set_number("Point 1_X", 0.05);
  h.set_number("Point 1_Y", 0.5);
  h.set_number("Point 2_X", 0.5);
  h.set_number("Point 2_Y", 0.5);
  h.set_number("Point 3_X", 0.95);
  h.set_number("Point 3_Y", 0.5);
  h.set_colour("Start Colour", 0, 0, 0, 1);
  h.set_colour("End Colour", 1, 0, 0, 1);  // R 32767
  // None of these may reach the key display.
  h.set_number("Blend", 50);
  h.set_bool("Use Light", true);
  h.set_bool("Use Matte", true);
  h.set_bool("Use Sky Colo", false);
  ASSERT_EQ(h.render(3), 1);

  // 11 samples, t = k / 10 + 0.3 folded at 1. On the last segment of the
  // spline (0.5 -> 0.95, end point repeated) x(u) = 0.5 + 0.45u + 0.225u^2 -
  // 0.225u^3: sample 8 (u = 0.6) at 81.04 px, sample 9 (u = 0.8) at 89.77 px,
  // sample 10 (u = 0.999998) at 95.95 px.
  // Segment 9: t = 1.2 -> 0.8, colour trunc(0.8 x 32767) = 26213, drawn 26212
  // on pixels 89..94. Segment 8: t = 1.1 -> 0.9, 29490 -> 29489.
  const int row = 4;  // trunc(0.5 x 9)
  for (int x = 89; x <= 94; ++x) EXPECT_EQ(h.output().px(x, row)[0], host16(26212)) << "x " << x;
  EXPECT_EQ(h.output().px(88, row)[0], host16(29489));
  for (int x = 95; x < W; ++x) EXPECT_EQ(h.output().px(x, row)[0], 0) << "x " << x;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const unsigned short* p = h.output().px(x, y);
      if (y != row) {
        ASSERT_EQ(p[0], 0) << x << ", " << y;
      }
      ASSERT_EQ(p[1], 0) << x << ", " << y;
      ASSERT_EQ(p[2], 0) << x << ", " << y;
      ASSERT_EQ(p[3], h.input(0).px(x, y)[3]) << x << ", " << y;  // alpha: input A's
    }
}

struct FillCase {
  bool sky;
  const char* what;
};

TEST(Aurora2Blend, FullBlendInFinalIsTheSkyOrTheInputWithoutACurtain) {
  for (const FillCase& c : {FillCase{true, "sky colour"}, FillCase{false, "input A"}}) {
    EffectHarness h(zephrons_descriptor_Aurora2(), 12, 8);
    fill_noise(h.input(0), 11);
    h.set_number("Blend", 100);
    h.set_bool("Use Sky Colo", c.sky);
    h.set_colour("Sky Colour", 0.25, 0.5, 0.75, 1);  // trunc(v x 32767.5): 8191, 16383, 24575
    ASSERT_EQ(h.render(0), 1);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 12; ++x) {
        const unsigned short* p = h.output().px(x, y);
        const unsigned short* q = h.input(0).px(x, y);
        const unsigned short want[3] = {c.sky ? host16(8191) : q[0], c.sky ? host16(16383) : q[1],
                                        c.sky ? host16(24575) : q[2]};
        for (int k = 0; k < 3; ++k) ASSERT_EQ(p[k], want[k]) << c.what << " at " << x << ", " << y;
        ASSERT_EQ(p[3], q[3]) << c.what;
      }
  }
}

// With no displacement, full brightness, one pass and no smoothing, every
// key pixel that has alpha lands on itself; those without alpha are lost.
TEST(Aurora2Swirl, ZeroSwirlCopiesTheKeyWhereItHasAlpha) {
  BareAurora2 b(64, 40);
  Aurora2& a = b.a;
  a.stroke_width.value = 3;
  a.point1.x = 0.1, a.point1.y = 0.2;
  a.point2.x = 0.5, a.point2.y = 0.8;
  a.point3.x = 0.9, a.point3.y = 0.3;
  a.start_colour_control.r = 30000, a.start_colour_control.b = 2000;
  a.end_colour_control.g = 25000, a.end_colour_control.b = 100;
  a.swirl_bright.value = 100;
  a.swirl_repeat.value = 1;
  a.swirl_density_x.value = a.swirl_density_y.value = 7;
  a.swirl_speed_x.value = a.swirl_speed_y.value = a.swirl_speed_z.value = 3;
  ASSERT_TRUE(a.begin_frame());
  a.draw_key();
  a.run_swirl();
  int lit = 0, colour_without_alpha = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      const RgbaPixel k = a.key_buffer->at(x, y), s = a.swirl_buffer->at(x, y);
      if (k.a > 0) {
        ++lit;
        ASSERT_TRUE(k.r == s.r && k.g == s.g && k.b == s.b && k.a == s.a) << x << ", " << y;
      } else {
        if (k.r || k.g || k.b) ++colour_without_alpha;
        ASSERT_TRUE(!s.r && !s.g && !s.b && !s.a) << x << ", " << y;
      }
    }
  EXPECT_GT(lit, 100);
  EXPECT_GT(colour_without_alpha, 0);  // the faint rim of the stroke
  a.end_frame();
}

TEST(Aurora2Swirl, AKeyPixelOnTheSuctionCentreIsDropped) {
  for (bool sucking : {false, true}) {
    BareAurora2 b(64, 32);
    Aurora2& a = b.a;
    a.suction.value = sucking;
    a.suction_amount.value = 5;
    a.suction_radius_control.value = 0.3;
    a.suction_position.x = 0.5, a.suction_position.y = 0.5;  // pixel (32, 16)
    a.swirl_bright.value = 100;
    a.twirling.value = 10;
    ASSERT_TRUE(a.begin_frame());
    a.key_buffer->at(32, 16) = RgbaPixel{1000, 2000, 3000, 4000};
    a.swirl_pass(0);
    const RgbaPixel s = a.swirl_buffer->at(32, 16);
    // Without suction (and no displacement) the pixel stays where it is.
    EXPECT_EQ(s.a, sucking ? 0 : 4000);
    int moved = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) moved += a.swirl_buffer->at(x, y).a != 0;
    EXPECT_EQ(moved, sucking ? 0 : 1);
    a.end_frame();
  }
}

// Equal radii of 8 px, white light at brightness 1 added (Add): inside and
// on the radius M = 0, f = 32767: (((32767 x 32767) >> 15) x 8000) >> 15 =
// 7999, composited over black as (32767 x 7999) >> 15 = 7998. Beyond it
// M = 1, f = 65534: (65534 x 32767) >> 15 = 65532, (65532 x 8000) >> 15 =
// 15999, then 15998.
TEST(Aurora2Composite, EqualLightRadiiSwitchFromZeroToOneJustBeyondTheRadius) {
  BareAurora2 b(64, 1);
  Aurora2& a = b.a;
  a.display.value = AURORA2_FINAL;
  a.use_light.value = true;
  a.light.x = 0, a.light.y = 0;
  a.light_colour_control.r = a.light_colour_control.g = a.light_colour_control.b = 32767;
  a.light_bright.value = 100;
  a.bright_radius_control.value = a.dim_radius_control.value = 0.25;  // 0.125 x 64 = 8 px
  ASSERT_TRUE(a.begin_frame());
  for (int x = 0; x < 64; ++x) {
    a.swirl_buffer->at(x, 0) = RgbaPixel{8000, 8000, 8000, 0};
    b.in.at(x, 0) = RgbaPixel{0, 0, 0, 32767};
  }
  a.composite_rows(0, 0);
  for (int x = 0; x < 64; ++x) {
    const RgbaPixel p = b.out.at(x, 0);
    EXPECT_EQ(p.r, x <= 8 ? 7998 : 15998) << "x " << x;
    EXPECT_EQ(p.b, p.r);
  }
  a.end_frame();
}

struct PresetCase {
  int entry;  // 0-based
  double stroke_width;
  int swirl_repeat, points;
  bool suction, freeze, light;
  double smooth_y;
};

TEST(Aurora2Presets, EachPresetSetsItsValuesAndRenders) {
  const PresetCase cases[] = {
      {0, 4.36, 3, 3, false, false, false, 3},   {1, 0.86, 5, 3, false, false, true, 11.17},
      {2, 4.36, 4, 6, false, false, false, 2.22}, {3, 5, 4, 6, true, false, true, 4},
      {4, 5, 5, 3, true, false, false, 5.27},     {5, 5, 5, 2, true, true, false, 5.27},
      {6, 8.5, 6, 4, true, true, false, 4},
  };
  for (const PresetCase& c : cases) {
    EffectHarness h(zephrons_descriptor_Aurora2(), 72, 40);
    fill_noise(h.input(0), 3);
    // From a state every preset must overwrite.
    h.set_number("Stroke Width", 1);
    h.set_bool("Smoothing", false);
    h.set_bool("Suction", false);
    h.set_option("Demos: %s", c.entry);
    ASSERT_EQ(h.render(5), 1);
    Aurora2* a = effect_of(h);
    const std::string at = "Lights " + std::to_string(c.entry + 1);
    EXPECT_DOUBLE_EQ(a->stroke_width.value, c.stroke_width) << at;
    EXPECT_EQ(a->swirl_repeat.value, c.swirl_repeat) << at;
    EXPECT_EQ(a->points.value, c.points) << at;
    EXPECT_EQ(a->suction.value, c.suction) << at;
    EXPECT_EQ(a->freeze_suction.value, c.freeze) << at;
    EXPECT_EQ(a->use_light.value, c.light) << at;
    EXPECT_TRUE(a->smoothing.value) << at;
    EXPECT_DOUBLE_EQ(a->smooth_y.value, c.smooth_y) << at;
    EXPECT_EQ(a->seed.value, 665) << at;
    EXPECT_EQ(a->display.value, AURORA2_FINAL) << at;
    // The curtain shows: some pixel differs from the plain sky fill.
    h.set_number("Blend", 100);
    HostImage sky(72, 40);
    ASSERT_EQ(h.render(5), 1);
    std::memcpy(sky.img->data, h.output().img->data, (size_t)72 * 40 * 8);
    h.set_number("Blend", 0);
    ASSERT_EQ(h.render(5), 1);
    EXPECT_FALSE(same_pixels(sky, h.output())) << at;
  }
}

// After a frame the display rule decides, except for "Invert Matte", which
// follows "Use Matte" alone.
TEST(Aurora2Panel, DisplayRuleDecidesAfterAFrameExceptInvertMatte) {
  EffectHarness h(zephrons_descriptor_Aurora2(), 16, 8);
  Aurora2* a = effect_of(h);
  h.set_bool("Use Matte", true);
  h.set_bool("Use Light", true);
  h.set_option("Display: %s", 0);  // Key
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(a->swirl_bright.disabled);
  EXPECT_TRUE(a->suction_position.disabled);
  EXPECT_TRUE(a->light_bright.disabled);
  EXPECT_TRUE(a->use_matte.disabled);
  EXPECT_FALSE(a->invert_matte.disabled);
  h.set_option("Display: %s", 1);  // Turb
  ASSERT_EQ(h.render(0), 1);
  EXPECT_FALSE(a->swirl_bright.disabled);
  EXPECT_TRUE(a->softness.disabled);  // Br Hard
  EXPECT_FALSE(a->suction_position.disabled);
  EXPECT_TRUE(a->use_light.disabled);
  h.set_option("Display: %s", 2);  // Final
  ASSERT_EQ(h.render(0), 1);
  EXPECT_FALSE(a->use_light.disabled);
  EXPECT_FALSE(a->light_bright.disabled);
  EXPECT_TRUE(a->track_percent.disabled);  // Track Light off
  EXPECT_FALSE(a->use_matte.disabled);
  EXPECT_TRUE(a->blend_control.disabled);  // never available
}

TEST(Aurora2Threads, OneAndFifteenThreadsGiveTheSameFrame) {
  std::unique_ptr<HostImage> frames[2];
  const int threads[2] = {1, 15};
  for (int k = 0; k < 2; ++k) {
    ThreadsGuard guard(threads[k]);
    EffectHarness h(zephrons_descriptor_Aurora2(), 160, 90);
    fill_noise(h.input(0), 5);
    h.set_option("Demos: %s", 3);  // light and suction
    h.set_option("Drawing Mode: %s", 1);
    h.set_bool("Use Matte", true);
    h.set_bool("Use Sky Colo", false);
    ASSERT_EQ(h.render(9), 1);
    frames[k].reset(new HostImage(160, 90));
    std::memcpy(frames[k]->img->data, h.output().img->data, (size_t)160 * 90 * 8);
  }
  EXPECT_TRUE(same_pixels(*frames[0], *frames[1]));
}

}  // namespace
