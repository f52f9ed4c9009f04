// Rain: the streak worked out by hand, the birth map's attempt limit, the
// panel's requests, repeatability over thread counts and the presets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "flock/Rain/Rain.h"
#include "host_pixels.h"
#include "panel_buttons.h"
#include "simulation_frames.h"

const PluginDescriptor& zephrons_descriptor_Rain();

namespace {

Rain* effect_of(EffectHarness& h) { return static_cast<Rain*>(h.node()->effect); }

TEST(RainDraw, ShortHorizontalStreakByHand) {
  // (0, 0) to (3, 0), red at A = 20000 over grey 16384: ramp = 32767 / 3,
  // w_i = trunc(trunc(20000 i ramp) / 32767) = 0, 6666, 13333, 20000; on
  // the line f = 0, so the main pixel takes all. Red (and alpha) become
  // (16384 (32767 - w) + 32767 w) / 32767, green 16384 (32767 - w) / 32767.
  RgbaImage img = filled_image(5, 2, {16384, 16384, 16384, 16384});
  rain_draw_streak(&img, 0, 0, 3, 0, 32767, 0, 0, 20000, 0, nullptr, 0, 0, 1);
  const int red[5] = {16384, 19716, 23050, 26383, 16384};
  const int green[5] = {16384, 13050, 9717, 6383, 16384};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(img.at(x, 0).r, red[x]) << x;
    EXPECT_EQ(img.at(x, 0).g, green[x]) << x;
    EXPECT_EQ(img.at(x, 0).a, red[x]) << x;
    EXPECT_EQ(img.at(x, 1).r, 16384) << x;  // the neighbour row gets weight 0
  }
}

TEST(RainDraw, GlistenProfileEndsAtTheHead) {
  // Profile {120, 255} at glisten 32767 adds 120 x 128 = 15360 to the pixel
  // before the head and 255 x 128 = 32640 to the head, intensity included:
  // i = 2 has A = 25360, w = trunc(25360 x 2 x ramp) / 32767 = 16906 and
  // red 15360 x 16906 / 32767 = 7924; the head is clamped to full white.
  const int profile[2] = {120, 255};
  RgbaImage img = filled_image(4, 1, {0, 0, 0, 0});
  rain_draw_streak(&img, 0, 0, 3, 0, 0, 0, 0, 10000, 32767, profile, 2, 0, 0);
  EXPECT_EQ(img.at(0, 0).a, 0);
  EXPECT_EQ(img.at(1, 0).r, 0);
  EXPECT_EQ(img.at(1, 0).a, 3333);
  EXPECT_EQ(img.at(2, 0).r, 7924);
  EXPECT_EQ(img.at(2, 0).a, 16906);
  EXPECT_EQ(img.at(3, 0).r, 32640);
  EXPECT_EQ(img.at(3, 0).a, 32767);
}

TEST(RainDraw, StreakWhoseHeadIsItsTailDrawsNothing) {
  const int profile[3] = {80, 255, 80};
  RgbaImage img = filled_image(3, 3, {5, 6, 7, 8});
  rain_draw_streak(&img, 1, 1, 1, 1, 32767, 32767, 32767, 32767, 32767, profile, 3, 0, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(img.at(x, y).a, 8);
}

TEST(Rain, AfterRestartTheNextFrameIsInputA) {
  EffectHarness h(zephrons_descriptor_Rain(), 160, 100);
  fill_noise(h.input(0), 4);
  for (int f = 0; f < 5; ++f) ASSERT_EQ(h.render(f), 1);
  ASSERT_FALSE(same_pixels(h.output(), h.input(0)));
  const long before = effect_of(h)->live_count();
  press_first(h, "Restart Rain");
  EXPECT_EQ(effect_of(h)->live_count(), before);  // a request, not yet done
  ASSERT_EQ(h.render(5), 1);
  // Only this step's drops live, and they have no length yet.
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
  EXPECT_GE(effect_of(h)->live_count(), 36);  // rounded(40 +- 4)
  EXPECT_LE(effect_of(h)->live_count(), 44);
}

TEST(Rain, BlackBirthMapEndsAfterTenNPlusOneFailures) {
  EffectHarness h(zephrons_descriptor_Rain(), 160, 100);
  h.input(1).fill(0, 0, 0);
  h.set_bool("Use Birth Ma", true);
  h.set_number("Density", 20);
  for (int f = 0; f < 4; ++f) {
    ASSERT_EQ(h.render(f), 1);
    const int failed = effect_of(h)->failed_attempts;
    // n = rounded(2 x signed + 20) = 18..22 and every attempt fails.
    EXPECT_EQ((failed - 1) % 10, 0) << failed;
    EXPECT_GE((failed - 1) / 10, 18);
    EXPECT_LE((failed - 1) / 10, 22);
    EXPECT_EQ(effect_of(h)->live_count(), 0);
  }
}

TEST(Rain, PrerollRunsItsStepsBeforeTheFrame) {
  EffectHarness h(zephrons_descriptor_Rain(), 160, 100);
  h.set_number("Lifetime", 1000);
  h.set_number("Extinction", 1000);
  h.set_number("PreRoll", 9);
  press_first(h, "Restart+PreR");
  ASSERT_EQ(h.render(0), 1);
  EXPECT_GE(effect_of(h)->live_count(), 10 * 36);
  EXPECT_LE(effect_of(h)->live_count(), 10 * 44);
  ASSERT_EQ(h.render(1), 1);  // one step only
  EXPECT_LE(effect_of(h)->live_count(), 11 * 44);
}

TEST(Rain, OneAndFifteenThreadsGiveTheSameFrames) {
  for (int demo : {0, 2, 4, 8}) {  // Rain, Squall (wind: flat streaks across row seams), Light, Bouncing
    SCOPED_TRACE(demo);
    expect_same_frames_on_1_and_15_threads(zephrons_descriptor_Rain(), 240, 150, 8, [&](EffectHarness& h) {
      fill_noise(h.input(0), 8);
      fill_noise(h.input(2), 9);
      h.set_option("Demos: %s", demo);
      h.set_number("PreRoll", 20);
      press_first(h, "Do PreRoll");
    });
  }
}

TEST(Rain, ValuesOutsideTheirRangesStillRender) {
  const struct {
    const char* name;
    double v;
  } cases[] = {{"Density", 1e5}, {"Lifetime", -3}, {"Extinction", 0}, {"Position Var", -1},
               {"Streak Scale", 1e9}, {"Glisten Tigh", -50}, {"Light Inten", 1e9}, {"PreRoll", -7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EffectHarness h(zephrons_descriptor_Rain(), 64, 48);
    h.set_bool("Light", true);
    h.set_bool("Puddle Bounc", true);
    h.set_number(c.name, c.v);
    for (int f = 0; f < 3; ++f) ASSERT_EQ(h.render(f), 1);
  }
}

TEST(RainPresets, EachEntrySetsItsValues) {
  const struct {
    int index;
    const char* what;
    double want;
  } cases[] = {
      {0, "wind_spread", 90.08}, {0, "wind_x", 1.5},     {0, "streak", 280},     {1, "gravity", 0.02},
      {1, "initial", -10.5},     {2, "fade", 1},         {2, "swirl_dens", 2.56}, {3, "left_y", 1.75},
      {3, "velocity_var", 10},   {4, "light_on", 1},     {4, "light_g", 26496},  {4, "min_bright", 48},
      {4, "colour_r", 6784},     {5, "grav_angle", 278}, {5, "density", 600},    {5, "friction_on", 0},
      {6, "rebound", 44},        {6, "wind_spread", 144}, {7, "gravity_on", 0},  {7, "friction", 0.05},
      {8, "puddle_on", 1},       {8, "bounces", 26},     {8, "colour_r", 32640}, {8, "wind_x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + c.what);
    EffectHarness h(zephrons_descriptor_Rain(), 64, 32);
    h.set_option("Demos: %s", c.index);
    Rain* e = effect_of(h);
    const std::vector<std::pair<std::string, double>> values = {
        {"wind_spread", e->wind_spread.value}, {"wind_x", e->wind.x},
        {"streak", e->streak_scale.value},     {"gravity", e->gravity.value},
        {"initial", e->initial_velocity.value}, {"fade", e->fade.value},
        {"swirl_dens", e->swirl_density.value}, {"left_y", e->left.y},
        {"velocity_var", e->velocity_var.value}, {"light_on", e->light_on.value},
        {"light_g", e->light_colour.g},        {"min_bright", e->min_bright.value},
        {"colour_r", e->rain_colour.r},        {"grav_angle", e->gravity_angle.value},
        {"density", e->density.value},         {"friction_on", e->friction_on.value},
        {"rebound", e->puddle_rebound.value},  {"gravity_on", e->gravity_on.value},
        {"friction", e->friction.value},       {"puddle_on", e->puddle_on.value},
        {"bounces", e->bounces.value},
    };
    expect_named_value(values, c.what, c.want);
    EXPECT_TRUE(e->restart_requested.pending());
  }
}

}  // namespace
