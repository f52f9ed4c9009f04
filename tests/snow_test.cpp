// Snow: the streak and settle primitives worked out by hand, the birth
// count's rounding, deaths, the rescale on a size change, the panel's
// requests, repeatability over thread counts and the presets.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "panel_buttons.h"
#include "particles/Snow/Snow.h"
#include "simulation/spread_wedges_overlay.h"
#include "simulation_frames.h"

// Two kinds of check share the file. The drawing primitives are called directly on images of a few
// pixels, where each expected value can be worked out by hand. The rest build a node through
// EffectHarness, set controls by their labels, render frames in rising order and then read the
// effect's own state: live list, settle mask, control values. That state carries over from frame
// to frame, so a test that needs a fresh population builds a fresh harness.
const PluginDescriptor& zephrons_descriptor_Snow();

namespace {

// The cast is unchecked, so the harness must have been built from zephrons_descriptor_Snow().
Snow* effect_of(EffectHarness& h) { return static_cast<Snow*>(h.node()->effect); }

RgbaImage black(int w, int h) {
  RgbaImage img(w, h);
  img.clear();
  return img;
}

// A calm snowfall: no forces, so only births and deaths change the count.
void calm(EffectHarness& h) {
  h.set_bool("Gravity", false);
  h.set_bool("Friction", false);
  h.set_bool("Turbulence", false);
  // Zero speed with zero variance keeps a flake at its birth place, which the frame doubling test
  // needs to compare positions exactly.
  h.set_number("Initial Velo", 0);
  h.set_number("Velocity Var", 0);
}

// ---------------------------------------------------------------- primitives

TEST(SnowDraw, StreakWeightsGrowTowardsTheHead) {
  // (0, 0) to (3, 0): m = 3, I_i = trunc(i x 32767 x 32767 / 3) / 32767 =
  // 0, 10922, 21844, 32767; on a line the neighbour gets F = 0.
  RgbaImage img = black(5, 3);
  // The last two arguments are the band of rows to write; 0 and 2 cover all three rows here.
  snow_draw_streak(&img, 0, 0, 3, 0, 32767, 32767, 32767, 32767, 0, 2);
  const int want[5] = {0, 10922, 21844, 32767, 0};
  // Column 4 lies past the head and must stay black, as must the tail, whose weight I_0 is 0.
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(img.at(x, 0).r, want[x]) << x;
    EXPECT_EQ(img.at(x, 0).a, want[x]) << x;
    EXPECT_EQ(img.at(x, 1).r, 0) << x;
  }
  // (0, 0) to (2, 1): at x = 1 the error is 2 = half a pixel: F =
  // trunc(2 / (2 sqrt 5) x 32767) = 14653, I_1 = 16383, so (1, 0) gets
  // 18114 x 16383 / 32767 = 9056 and (1, 1) 14653 x 16383 / 32767 = 7326.
  RgbaImage d = black(4, 3);
  snow_draw_streak(&d, 0, 0, 2, 1, 32767, 32767, 32767, 32767, 0, 2);
  EXPECT_EQ(d.at(0, 0).r, 0);
  EXPECT_EQ(d.at(1, 0).r, 9056);
  EXPECT_EQ(d.at(1, 1).r, 7326);
  EXPECT_EQ(d.at(2, 1).r, 32767);
  // Only the worker's rows are written.
  RgbaImage banded = black(4, 3);
  // The same streak limited to rows 1 and 2 loses its 9056 in row 0 but keeps exactly 7326 in row
  // 1. Weights therefore come from the whole line and not from the part inside the band, so bands
  // drawn by different workers join without a seam.
  snow_draw_streak(&banded, 0, 0, 2, 1, 32767, 32767, 32767, 32767, 1, 2);
  EXPECT_EQ(banded.at(1, 0).r, 0);
  EXPECT_EQ(banded.at(1, 1).r, 7326);
}

// With equal ends m is 0 and the ramp i / m has no value, so the expected result is an untouched
// image and not a single bright pixel.
TEST(SnowDraw, StreakWhoseHeadIsItsTailDrawsNothing) {
  RgbaImage img = black(3, 3);
  snow_draw_streak(&img, 1, 1, 1, 1, 32767, 32767, 32767, 32767, 0, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(img.at(x, y).a, 0);
}

TEST(SnowDraw, SettleStampsUse32768MinusK) {
  // One cell of weight 256 at intensity 16384: k = 16384; the mask goes
  // from 10000 to (16384 x 10000 + 16384 x 16384) >> 15 = 13192; the colour
  // layer from 0 to 16384 x 32767 >> 15 = 16383 (alpha the same).
  uint32_t cell = 256;
  // The sprite only borrows the local cell, so it must not be handed to free_sprite.
  Sprite one = {1, 1, &cell};
  RgbaImage mask(1, 1);
  // A start other than 0 is needed to see the kept share: on a black mask the factor 32768 - k
  // would multiply 0 and a wrong factor would go unnoticed.
  mask.at(0, 0) = {10000, 10000, 10000, 10000};
  stamp_settle_mask(&mask, 0, 0, 16384, &one, 0, 0);
  EXPECT_EQ(mask.at(0, 0).r, 13192);
  EXPECT_EQ(mask.at(0, 0).a, 13192);
  RgbaImage colour = black(1, 1);
  stamp_settle_colour(&colour, 0, 0, 32767, 0, 32767, 16384, &one, 0, 0);
  EXPECT_EQ(colour.at(0, 0).r, 16383);
  EXPECT_EQ(colour.at(0, 0).g, 0);
  EXPECT_EQ(colour.at(0, 0).a, 16383);
}

// The angle is measured at (0, 0) between the axis to (3, 4) and the given point, then doubled.
// For (-4, 3) the dot product is -12 + 12 = 0, so 90 degrees off the axis opens the wedge to 180.
// An arc cosine of anything past 1 is NaN, hence the points lying exactly on the axis; the last of
// them is only 5e-4 from the apex, where the lengths are tiny.
TEST(SnowOverlay, WedgeOpeningIsTwiceTheAngleAndNeverNaN) {
  const struct {
    float x, y, want;
  } cases[] = {
      {6, 8, 0},       // along the axis: the dot product may round past 1
      {-3, -4, 360},   // straight back
      {-4, 3, 180},    // square to it
      {3e-4f, 4e-4f, 0},
  };
  for (const auto& c : cases) {
    const float v = SnowOverlayQ7::opening_towards(0, 0, 3, 4, c.x, c.y);
    EXPECT_FALSE(std::isnan(v));
    EXPECT_NEAR(v, c.want, 0.02) << c.x << "," << c.y;
  }
}

// ---------------------------------------------------------------- population

TEST(Snow, BirthCountRoundsDensityPlusOrMinusTenPercent) {
  // trunc(D + (2u - 1) 0.1 D + 0.5): 0.4 gives trunc(0.86..0.94) = 0;
  // 0.5 gives trunc(0.95..1.05), 0 or 1, both within 40 steps.
  for (double d : {0.4, 0.5}) {
    EffectHarness h(zephrons_descriptor_Snow(), 160, 100);
    calm(h);
    h.set_number("Density", d);
    // Far more than the 40 steps, so nothing dies and the growth of the live count equals the
    // births.
    h.set_number("Lifetime", 1000);
    long before = 0;
    int zeros = 0, ones = 0;
    for (int f = 0; f < 40; ++f) {
      ASSERT_EQ(h.render(f), 1);
      const long births = effect_of(h)->live_count() - before;
      before = effect_of(h)->live_count();
      EXPECT_GE(births, 0);
      EXPECT_LE(births, d < 0.45 ? 0 : 1);
      (births ? ones : zeros) += 1;
    }
    // At 0.5 the sum before truncation is 1 + (2u - 1) x 0.05, so the sign of 2u - 1 alone decides
    // between 0 and 1 and both must turn up.
    if (d > 0.45) {
      EXPECT_GT(ones, 0);
      EXPECT_GT(zeros, 0);
    }
  }
}

TEST(Snow, LifetimeOneIsDrawnOnceAndDiesInItsStep) {
  EffectHarness h(zephrons_descriptor_Snow(), 160, 100);
  // On a black picture a non-zero output pixel can only come from a flake, which proves the
  // drawing happens before the death that leaves the live count at 0.
  h.input(0).fill(0, 0, 0);
  h.set_option("Look: %s", 0);  // Point
  h.set_number("Lifetime", 1);
  // A flake that lives for one step has no time to drift into view, so both ends are put at half
  // height.
  h.set_number("Left_Y", 0.5);
  h.set_number("Right_Y", 0.5);
  bool drawn = false;
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(h.render(f), 1);
    EXPECT_EQ(effect_of(h)->live_count(), 0) << f;
    for (int y = 0; y < 100 && !drawn; ++y)
      for (int x = 0; x < 160; ++x)
        if (h.output().px(x, y)[0] != 0) drawn = true;
  }
  EXPECT_TRUE(drawn);
}

TEST(Snow, DoublingTheFrameDoublesParticlesAndClearsSettledSnow) {
  EffectHarness h(zephrons_descriptor_Snow(), 720, 576);
  calm(h);
  h.set_number("Position Var", 0.05);
  h.set_number("Size", 8);
  // Doubling gives 16 to 48, so that some indices pass the cap of 40 and others don't.
  h.set_number("Size Var", 50);  // indices trunc(8 (1 +- 0.5) 2.05) = 8..24
  h.set_bool("Snow Settle", true);
  h.input(1).fill(65535, 65535, 65535);  // all bright: half the flakes settle
  for (int f = 0; f < 3; ++f) ASSERT_EQ(h.render(f), 1);
  Snow* e = effect_of(h);
  long settled = 0;
  for (int i = 0; i < 720 * 576; ++i) settled += e->settle_mask->at(i % 720, i / 720).r != 0;
  // Without settled snow beforehand, the final check for an empty mask would prove nothing.
  ASSERT_GT(settled, 0);
  struct Kept {
    float x, y, px, py;
    int size;
  };
  std::vector<Kept> before;
  for (SnowRecord* r = e->system->pool.live_list; r; r = r->next)
    before.push_back({r->x, r->y, r->prev_x, r->prev_y, r->size_index});
  ASSERT_GT(before.size(), 10u);

  // Density 0 gives trunc(0 + 0.5) = 0 births, so the live list keeps the same records in the same
  // order and can be compared index by index.
  h.set_number("Density", 0);
  HostImage a(1440, 1152), b(1440, 1152), out(1440, 1152);
  a.fill(20000, 20000, 20000);
  // The second input is now black, unlike the bright one before, so that no flake settles in this
  // frame and the mask must read 0 everywhere.
  b.fill(0, 0, 0);
  _image_str* in[4] = {a.img, b.img, nullptr, nullptr};
  h.node()->host_set_time(3);
  // Called directly, since the new size needs images other than the harness's own; the time is set
  // first.
  ASSERT_EQ(h.node()->process_image(3, in, out.img), 1);
  std::vector<Kept> after;
  for (SnowRecord* r = e->system->pool.live_list; r; r = r->next)
    after.push_back({r->x, r->y, r->prev_x, r->prev_y, r->size_index});
  ASSERT_EQ(after.size(), before.size());
  bool clamped = false;
  for (size_t i = 0; i < before.size(); ++i) {
    // No forces and no speed: the step leaves the doubled place as it is.
    EXPECT_FLOAT_EQ(after[i].x, 2 * before[i].x) << i;
    EXPECT_FLOAT_EQ(after[i].y, 2 * before[i].y) << i;
    // The previous place is expected from the old x, not the old px: the step takes it afresh from
    // where the flake stood when the step began.
    EXPECT_FLOAT_EQ(after[i].px, 2 * before[i].x) << i;
    const int want = 2 * before[i].size > 40 ? 40 : 2 * before[i].size;
    EXPECT_EQ(after[i].size, want) << i;
    // Index 20 doubles to exactly 40 and doesn't count; at least one larger flake is required so
    // that the cap is really exercised.
    clamped |= 2 * before[i].size > 40;
  }
  EXPECT_TRUE(clamped);
  for (int i = 0; i < 1440 * 1152; ++i) ASSERT_EQ(e->settle_mask->at(i % 1440, i / 1440).r, 0) << i;
}

TEST(Snow, RestartWaitsForTheNextFrame) {
  EffectHarness h(zephrons_descriptor_Snow(), 160, 100);
  calm(h);
  for (int f = 0; f < 4; ++f) ASSERT_EQ(h.render(f), 1);
  Snow* e = effect_of(h);
  const long before = e->live_count();
  ASSERT_GT(before, 60);
  press_first(h, "Restart Snow");
  // The button only leaves a request behind. The population stays until the next render, which
  // empties it and then makes its own births; without the emptying more than 60 flakes would
  // remain, far above the 22 allowed below.
  EXPECT_EQ(e->live_count(), before);
  ASSERT_EQ(h.render(4), 1);
  // trunc(20 +- 2 + 0.5): 18..22 born in this step alone.
  EXPECT_GE(e->live_count(), 18);
  EXPECT_LE(e->live_count(), 22);
  // Restart with pre-roll: 5 undrawn steps, then this one.
  h.set_number("PreRoll", 5);
  press_first(h, "Restart+PreR");
  ASSERT_EQ(h.render(5), 1);
  EXPECT_GE(e->live_count(), 6 * 18);
  EXPECT_LE(e->live_count(), 6 * 22);
}

TEST(Snow, OneAndFifteenThreadsGiveTheSameFramesWithSettling) {
  for (int look : {2, 3}) {  // Flake, Star
    SCOPED_TRACE(look);
    expect_same_frames_on_1_and_15_threads(zephrons_descriptor_Snow(), 240, 150, 12, [&](EffectHarness& h) {
      fill_noise(h.input(0), 5);
      fill_noise(h.input(1), 6);
      // The preset goes first because it writes many controls, density among them, and would undo
      // the settings that follow.
      h.set_option("Demos: %s", 3);  // Heavy: big flakes
      h.set_option("Look: %s", look);
      h.set_number("Density", 60);
      h.set_bool("Snow Settle", true);
      // Many settling flakes overlap, and the settle blend depends on the order of the stamps, so
      // a change of order between thread counts would show in the frames.
      h.set_number("Probability", 90);
      h.set_bool("Glints", true);
    });
  }
}

TEST(Snow, ValuesOutsideTheirRangesStillRender) {
  const struct {
    const char* name;
    double v;
  } cases[] = {{"Density", 1e5}, {"Density", -5}, {"Lifetime", -3}, {"Position Var", -1}, {"Size", 1e9},
               {"PreRoll", -7}, {"Glint Tight", -50}, {"SwirlDens", 1e30}};
  // Only a successful render is asked for, not a particular picture. Glints and settling are
  // switched on so that their code meets the odd values too, and the second frame starts from the
  // state the first one left. A value such as 1e30 fits no integer, so it has to be limited before
  // any conversion.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EffectHarness h(zephrons_descriptor_Snow(), 64, 48);
    h.set_bool("Glints", true);
    h.set_bool("Snow Settle", true);
    h.set_number(c.name, c.v);
    for (int f = 0; f < 2; ++f) ASSERT_EQ(h.render(f), 1);
  }
}

TEST(SnowPresets, EachEntrySetsItsValues) {
  const struct {
    int index;
    const char* what;
    double want;
  } cases[] = {
      {0, "bias", 1},           {0, "size_bias", 10},      {0, "wind_spread", 80},   {0, "wind_x", -0.1},
      {1, "bias", 0},           {1, "initial", -3},        {1, "wind_on", 0},        {2, "swirl_max", 50},
      {3, "density", 4},        {3, "initial", -10},       {4, "gravity_angle", 0},  {4, "multi", 1},
      {4, "left_x", -0.041},    {5, "wind_spread", 44},    {5, "wind_speed", 8.45},  {6, "gravity_on", 0},
      {6, "colour_mode", 3},    {6, "snow_g", 27904},      {7, "friction", 0.494},   {8, "colour_var", 100},
      {9, "size_var", 0},       {10, "look", 4},           {10, "snow_r", 0},        {10, "glint_zone", 100},
      {11, "density", 400},     {11, "glint_g", 21760},    {11, "colour_mode", 1},   {11, "initial", 4.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + c.what);
    EffectHarness h(zephrons_descriptor_Snow(), 64, 32);
    h.set_option("Demos: %s", c.index);
    Snow* e = effect_of(h);
    // The table copies the values, so it must be built after the preset is chosen. No frame is
    // rendered: choosing the entry is enough to set the controls.
    const std::vector<std::pair<std::string, double>> values = {
        {"bias", e->bias.value},
        {"size_bias", e->size_bias.value},
        {"wind_spread", e->wind_spread.value},
        {"wind_x", e->wind.x},
        {"initial", e->initial_velocity.value},
        {"wind_on", e->wind_on.value},
        {"swirl_max", e->swirl_max_time.value},
        {"density", e->density.value},
        {"gravity_angle", e->gravity_angle.value},
        {"multi", e->multi_direction.value},
        {"left_x", e->left.x},
        {"wind_speed", e->wind_speed.value},
        {"gravity_on", e->gravity_on.value},
        {"colour_mode", e->glint_colour_mode.value},
        {"snow_g", e->snow_colour.g},
        {"snow_r", e->snow_colour.r},
        {"friction", e->friction.value},
        {"colour_var", e->colour_var.value},
        {"size_var", e->size_var.value},
        {"look", e->look.value},
        {"glint_zone", e->glint_zone.value},
        {"glint_g", e->glint_colour.g},
    };
    expect_named_value(values, c.what, c.want);
    // Still pending because no render has consumed it. The cases touch entries 0 to 11, so this
    // and the fade mode are checked for each of them.
    EXPECT_TRUE(e->restart_requested.pending());
    EXPECT_EQ(e->fade.value, 2);  // Colour
  }
}

}  // namespace
