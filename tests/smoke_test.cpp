// Smoke: the point, streak and 15-bit stamp worked out by hand, particles
// at rest, the birth matte, the panel's requests, repeatability over
// thread counts and the presets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "flock/Smoke/Smoke.h"
#include "flock/blob_stamp_15.h"
#include "host_pixels.h"
#include "panel_buttons.h"
#include "simulation_frames.h"

const PluginDescriptor& zephrons_descriptor_Smoke();

namespace {

Smoke* effect_of(EffectHarness& h) { return static_cast<Smoke*>(h.node()->effect); }

int changed_pixels(HostImage& a, HostImage& b) {
  int n = 0;
  for (int y = 0; y < a.img->height; ++y)
    for (int x = 0; x < a.img->width; ++x)
      for (int c = 0; c < 3; ++c)
        if (a.px(x, y)[c] != b.px(x, y)[c]) {
          ++n;
          break;
        }
  return n;
}

// One particle a step at the middle of a 720-wide frame (S = 1), with no
// speed: vx is at most 0.01745 a step, so it stays on its pixel.
void at_rest(EffectHarness& h, int look) {
  h.input(0).fill(0, 0, 0);
  h.set_option("Look: %s", look);
  h.set_option("FadeMode: %s", 1);  // Colour: white gives L = 32767
  h.set_number("Density", 1);       // trunc(1 +- 0.1 + 0.5) = 1
  h.set_number("Lifetime", 1000);
  h.set_number("Extinction", 1000);
  h.set_number("Initial Heat", 0);
  h.set_number("Velocity Var", 0);
  h.set_number("Position Var", 0);
  h.set_bool("Gravity", false);
  h.set_bool("Turbulence", false);
  h.set_number("Left_X", 0.5);
  h.set_number("Left_Y", 0.5);
  h.set_number("Right_X", 0.5);
  h.set_number("Right_Y", 0.5);
}

TEST(SmokeDraw, PointCoversAQuarter) {
  // Intensity 32766 (+ 1 above 16383) x 0.25: e = 8191; over black each
  // channel is 32767 x 8191 >> 15 = 8190; over 20000 red
  // (20000 x 24577 + 32767 x 8191) >> 15 = 23191.
  const struct {
    RgbaPixel old;
    int intensity;
    int want_r, want_a;
  } cases[] = {
      {{0, 0, 0, 0}, 32766, 8190, 8190},
      {{20000, 0, 0, 0}, 32766, 23191, 8190},
      {{0, 0, 0, 0}, 16383, 4094, 4094},  // e = trunc(16383 x 0.25) = 4095; 32767 x 4095 >> 15
  };
  for (const auto& c : cases) {
    RgbaImage img(1, 1);
    img.at(0, 0) = c.old;
    smoke_plot_point(&img, 0, 0, 32767, 32767, 32767, c.intensity, 0.25f, 0, 0);
    EXPECT_EQ(img.at(0, 0).r, c.want_r);
    EXPECT_EQ(img.at(0, 0).a, c.want_a);
  }
}

TEST(SmokeDraw, StreakRampAndRest) {
  // (0, 0) to (3, 0): u = 32767 / 3, S_i = trunc(i x 32767 x u) / 32767 =
  // 0, 10922, 21844, 32767; on the line L = 0 so O = S.
  RgbaImage img(5, 2);
  img.clear();
  smoke_draw_streak(&img, 0, 0, 3, 0, 32767, 32767, 32767, 32767, 0, 1);
  const int want[5] = {0, 10922, 21844, 32767, 0};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(img.at(x, 0).r, want[x]) << x;
    EXPECT_EQ(img.at(x, 1).a, 0) << x;
  }
  // At rest: nothing, and no division by a zero length.
  RgbaImage rest(3, 3);
  rest.clear();
  smoke_draw_streak(&rest, 1, 1, 1, 1, 32767, 32767, 32767, 32767, 0, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(rest.at(x, y).a, 0);
}

TEST(SmokeDraw, FifteenBitStampUsesFullWeights) {
  // Cells 32769 (held to 32767), 16384 and 100 at intensity 32767:
  // t = (w x 32767) >> 15 = 32766, 16383, 99; over black a white stamp
  // gives (32767 t) >> 15 = 32765, 16382, 98.
  uint32_t cells[3] = {32769, 16384, 100};
  Sprite s = {3, 1, cells};
  RgbaImage img(3, 1);
  img.clear();
  stamp_blob_15(&img, 3, 1, 0, 32767, 32767, 32767, 32767, &s, 0, 0);
  EXPECT_EQ(img.at(0, 0).r, 32765);
  EXPECT_EQ(img.at(1, 0).r, 16382);
  EXPECT_EQ(img.at(2, 0).r, 98);
  EXPECT_EQ(img.at(2, 0).a, 98);
}

TEST(Smoke, PointAtRestIsOneQuarterPixelOnceCondensed) {
  for (double condensation : {0.0, 100.0}) {
    SCOPED_TRACE(condensation);
    EffectHarness h(zephrons_descriptor_Smoke(), 720, 40);
    at_rest(h, 0);
    h.set_number("Condensation", condensation);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_EQ(effect_of(h)->live_count(), 1);
    // A newborn at condensation 0 has sin(0) = no intensity.
    EXPECT_EQ(changed_pixels(h.output(), h.input(0)), condensation > 0 ? 1 : 0);
    if (condensation > 0) {
      const unsigned short* p = h.output().px(360, 20);
      // 8190 of 32767, a quarter of full white, on the host's scale.
      EXPECT_NEAR(p[0] / 65535.0, 8190 / 32767.0, 1.0 / 32767);
    }
  }
}

TEST(Smoke, StreakAtRestDrawsNothing) {
  EffectHarness h(zephrons_descriptor_Smoke(), 720, 40);
  at_rest(h, 1);
  h.set_number("Condensation", 100);
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(h.render(f), 1);
    EXPECT_EQ(changed_pixels(h.output(), h.input(0)), 0) << f;
  }
  EXPECT_EQ(effect_of(h)->live_count(), 3);
}

TEST(Smoke, BlackMatteGivesNoBirths) {
  EffectHarness h(zephrons_descriptor_Smoke(), 160, 100);
  fill_noise(h.input(0), 3);
  h.input(1).fill(0, 0, 0);
  h.set_bool("Use Birth Ma", true);
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(h.render(f), 1);
    EXPECT_EQ(effect_of(h)->live_count(), 0);
    EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
  }
}

TEST(Smoke, RequestsWaitForTheNextFrame) {
  EffectHarness h(zephrons_descriptor_Smoke(), 720, 60);
  h.set_number("Density", 10);
  h.set_number("Lifetime", 1000);
  h.set_number("Extinction", 1000);
  for (int f = 0; f < 3; ++f) ASSERT_EQ(h.render(f), 1);
  Smoke* e = effect_of(h);
  const long before = e->live_count();
  h.set_option("Demos: %s", 1);  // Puff: 90 a step at S = 1
  EXPECT_EQ(e->live_count(), before);
  h.set_number("Lifetime", 1000);
  h.set_number("Extinction", 1000);
  h.set_number("PreRoll", 4);
  press_first(h, "Restart+PreR");
  ASSERT_EQ(h.render(3), 1);
  // Emptied, then 4 undrawn steps and this one: trunc(90 +- 9 + 0.5) each.
  EXPECT_GE(e->live_count(), 5 * 81);
  EXPECT_LE(e->live_count(), 5 * 99);
}

TEST(Smoke, OneAndFifteenThreadsGiveTheSameFrames) {
  const struct {
    int demo;
    int look;  // 0-based; -1 keeps the demo's
  } cases[] = {
      {0, -1}, {1, -1}, {6, -1}, {8, -1},  // Dry Ice (points), Puff, Soft Swirl (blurred points), Smoke Stack
      {8, 1},  // Smoke Stack's wind as streaks: flat ones, whose neighbours cross row seams
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.demo * 10 + c.look);
    expect_same_frames_on_1_and_15_threads(zephrons_descriptor_Smoke(), 240, 150, 6, [&](EffectHarness& h) {
      fill_noise(h.input(0), 12);
      h.set_option("Demos: %s", c.demo);
      if (c.look >= 0) h.set_option("Look: %s", c.look);
      h.set_number("PreRoll", 10);
      press_first(h, "Do PreRoll");
    });
  }
}

TEST(Smoke, ValuesOutsideTheirRangesStillRender) {
  const struct {
    const char* name;
    double v;
    int look;  // 0-based
  } cases[] = {{"Density", 2e4, 0},     {"Lifetime", -3, 2},   {"Extinction", 0, 1},   {"Position Var", -1, 2},
               {"Puff Size", 1e9, 2},   {"PointBlur", 1e6, 0}, {"Initial Heat", 1e30, 1}, {"Initial Heat", 1e30, 2},
               {"PreRoll", -7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.look));
    EffectHarness h(zephrons_descriptor_Smoke(), 64, 48);
    h.set_option("Look: %s", c.look);
    h.set_number(c.name, c.v);
    for (int f = 0; f < 2; ++f) ASSERT_EQ(h.render(f), 1);
  }
}

TEST(SmokePresets, EachEntrySetsItsValues) {
  const struct {
    int index;
    const char* what;
    double want;
  } cases[] = {
      {0, "look", 1},          {0, "colour_r", 16000},   {0, "puff_var", 77},    {0, "preroll", 100},
      {1, "puff_var", 50},     {1, "extinction", 32},    {1, "mono", 100},       {2, "wind_on", 1},
      {2, "density", 1800},    {3, "colour_b", 32640},   {3, "swirl_max", 12},   {4, "gravity_on", 0},
      {4, "grav_angle", 123},     {6, "point_blur", 5},     {6, "left_x", 0.5001},  {7, "wind_x", -0.306},
      {8, "friction", 0.207},  {8, "intensity", 6.85},   {9, "wind_spread", 64}, {10, "right_y", 0.089},
      {11, "velocity_var", 0}, {11, "swirl_amp", 5.11},  {11, "wind_x", 0.25},   {11, "fade", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + c.what);
    EffectHarness h(zephrons_descriptor_Smoke(), 64, 32);
    h.set_number("Puff Size Va", 77);
    h.set_number("Grav Angle", 123);
    h.set_number("Wind_X", 0.25);
    h.set_option("FadeMode: %s", 0);
    h.set_option("Demos: %s", c.index);
    Smoke* e = effect_of(h);
    const std::vector<std::pair<std::string, double>> values = {
        {"look", e->look.value},           {"colour_r", e->smoke_colour.r},   {"colour_b", e->smoke_colour.b},
        {"puff_var", e->puff_size_var.value}, {"preroll", e->preroll.value},  {"extinction", e->extinction.value},
        {"mono", e->mono_var.value},       {"wind_on", e->wind_on.value},     {"density", e->density.value},
        {"swirl_max", e->swirl_max_time.value}, {"gravity_on", e->gravity_on.value},
        {"grav_angle", e->gravity_angle.value},     {"point_blur", e->point_blur.value}, {"left_x", e->left.x},
        {"wind_x", e->wind.x},             {"friction", e->friction.value},   {"intensity", e->init_intensity.value},
        {"wind_spread", e->wind_spread.value}, {"right_y", e->right.y},       {"velocity_var", e->velocity_var.value},
        {"swirl_amp", e->swirl_amplitude.value}, {"fade", e->fade.value},
    };
    expect_named_value(values, c.what, c.want);
    EXPECT_TRUE(e->restart_requested.pending());
  }
}

}  // namespace
