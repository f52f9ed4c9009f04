// Bubbles: the normal resampling and lit opacity worked out by hand, births
// against a black matte, shrinking, presets, enable rules and repeatability
// across thread counts with bursts and gathering.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "simulation_frames.h"
#include "particles/Bubbles/Bubbles.h"
#include "particles/resample_normals.h"

// Checks the bubble particle effect at two levels: its arithmetic helpers are called directly with
// hand-worked inputs, then whole frames are rendered through a harness that feeds it images and
// sets its controls by label. The frame tests set controls, render frames in rising order, and
// then read either the output pixels or the live bubble list inside the effect. That list carries
// over from frame to frame, so cases that must not affect each other build a new harness.
// Repeatability is tested by comparing stored frames from two separate runs sample by sample.
const PluginDescriptor& zephrons_descriptor_Bubbles();

namespace {

// The cast is unchecked, so the harness must have been built with the Bubbles descriptor.
Bubbles* effect_of(EffectHarness& h) { return static_cast<Bubbles*>(h.node()->effect); }

// The oldest live bubble (the list holds the newest first).
const Bubble* oldest(Bubbles* e) {
  // Follows the links to the tail. An empty list gives null, so callers must know that a bubble is
  // alive before they use the result.
  const Bubble* b = e->system->pool.live_list;
  while (b && b->next) b = b->next;
  return b;
}

}  // namespace

TEST(BubbleSprites, NormalsDropTheOuterRingAndStretchTheRest) {
  // Source columns hold their index: destination column j of 3 reads
  // u = 1 + j (4 - 3) / 2 = 1, 1.5, 2; every row reads source row 1.
  float src[12];
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) src[y * 4 + x] = (float)x + 10.0f * (float)y;
  // With 3 source rows, dropping the outer ring leaves only row 1, whose cells hold 10 + x. The
  // columns at u = 1, 1.5 and 2 therefore give 11, 11.5 and 12 in every output row.
  float dst[9];
  resample_normals(src, 4, 3, dst, 3, 3);
  const float want_row[3] = {11.0f, 11.5f, 12.0f};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_FLOAT_EQ(dst[y * 3 + x], want_row[x]) << x << "," << y;
  // One column wide: the source's middle column (u = 1.5), no division by 0.
  float one[3];
  resample_normals(src, 4, 3, one, 1, 3);
  for (int y = 0; y < 3; ++y) EXPECT_FLOAT_EQ(one[y], 11.5f);
  // A 1 x 1 source has no inner cells left once a ring is dropped, so its single value must come
  // back unchanged.
  float single = 7.0f, out = 0.0f;
  resample_normals(&single, 1, 1, &out, 1, 1);
  EXPECT_FLOAT_EQ(out, 7.0f);
  // The scaled sprites of a stretched pixel aspect keep finite normals.
  BubbleSprite* base = make_bubble_sprite(2.0f, 1.0f);
  ASSERT_NE(base, nullptr);
  // The tiny factor squeezes the sprite to one column, which takes the one-column case above
  // through the real sprite builder.
  BubbleSprite* thin = make_scaled_sprite(base, 0.01f);
  ASSERT_NE(thin, nullptr);
  EXPECT_EQ(thin->width, 1);
  // At width 1 the plane holds one normal per row, so indexing by row alone covers all of it.
  for (int i = 0; i < thin->height; ++i) EXPECT_TRUE(std::isfinite(thin->normal_x[i]));
  free_bubble_sprite(thin);
  free_bubble_sprite(base);
}

TEST(BubbleDraw, LitOpacityOfTheBasicPresetMatchesDoublePrecision) {
  // "Light Inten" 101 with "Glisten Tigh" 0: u = trunc(1.01 x 32767) =
  // 33094; "Shine" 45 and "Min. Bright" 100 give factors up to 2, so the
  // products pass 2^31.
  const int u = (int)(1.01 * 32767.0);
  ASSERT_EQ(u, 33094);
  // 32767 x 33094 >> 15 = 33092, and the factor is (1 + 1) x 32767 = 65534. Their product is about
  // 2.17e9, above 2^31, and shifts down to 66181 before the cap.
  EXPECT_EQ(lit_opacity(32767, u, 1.0, 45.0, 1.0, 32767), 32768);  // 33092 x 65534 >> 15, capped
  EXPECT_EQ(lit_opacity(16384, u, 0.0, 45.0, 1.0, 16384), 8273);   // 16547 x 16384 >> 15
  for (int density : {0, 1, 5000, 16384, 32767})
    for (double d : {0.0, 0.5, 0.9, 0.99, 1.0})
      for (int I : {1, 100, 16384, 32767}) {
        // The reference repeats the integer steps in doubles, which hold these products exactly.
        // It has to floor after each step, as the shifts do, because a single floor at the end
        // could differ by one.
        const double f = std::floor((std::pow(d, 45.0) + 1.0) * I);
        double want = std::floor(std::floor((double)density * u / 32768.0) * f / 32768.0);
        // The ceiling is 32768, one above the largest density of 32767.
        if (want > 32768) want = 32768;
        EXPECT_EQ((double)lit_opacity(density, u, d, 45.0, 1.0, I), want) << density << " " << d << " " << I;
      }
}

TEST(Bubbles, BlackBirthMatteWarnsEveryStepAndBearsNothing) {
  EffectHarness h(zephrons_descriptor_Bubbles(), 120, 80);
  fill_noise(h.input(0), 5);
  h.input(1).fill(0, 0, 0);
  h.set_bool("Use Birth Ma", true);
  WarningLog log;
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(h.render(f), 1);
    EXPECT_EQ(effect_of(h)->births, 0);
    EXPECT_EQ(effect_of(h)->live_count(), 0);
  }
  // Three frames must give three lines: the warning is repeated for each step and not held back
  // after the first.
  ASSERT_EQ(log.lines.size(), 3u);
  for (const std::string& l : log.lines)
    EXPECT_EQ(l, "Tried many times to create a bubble. Probability of success too low - check Birth Matte\n");
  // The output is input A untouched.
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
}

TEST(Bubbles, ShrinkingRunsFromFullSizeToNothingAtTimeMaxSize) {
  // 720 wide: S = 10, M = 2.025 S = 20.25; born at trunc(20.25) = 20, then
  // trunc(M - trunc(age / 10 x M)) after each update.
  EffectHarness h(zephrons_descriptor_Bubbles(), 720, 60);
  h.set_number("Density", 1);  // trunc(1 +- 0.1 + 0.5) = 1 a step
  // Twelve frames stay far below this lifetime, so no bubble dies and the first one born remains
  // the tail of the list.
  h.set_number("Lifetime", 1000);
  h.set_number("Bubble Size", 10);
  h.set_number("TimeMaxSize", 10);
  h.set_option("Growth Mode: %s", 1);
  // At age 1, trunc(2.025) = 2 and 20.25 - 2 gives 18; at age 5, trunc(10.125) = 10 gives 10; at
  // age 10, 20.25 - 20 gives 0. Later ages stay at 0 and do not go negative.
  const int want[] = {18, 16, 14, 12, 10, 8, 6, 4, 2, 0, 0, 0};
  for (int f = 0; f < 12; ++f) {
    ASSERT_EQ(h.render(f), 1);
    // A bubble shrunk to size 0 still counts as live. This check also guarantees that the tail
    // read next is not null.
    ASSERT_EQ(effect_of(h)->live_count(), f + 1);
    const Bubble* b = oldest(effect_of(h));
    // The update already runs in the step of birth, so the age is 1 after frame 0.
    EXPECT_EQ(b->age, f + 1);
    EXPECT_EQ(b->birth_size_index, 20);
    EXPECT_EQ(b->size_index, want[f]) << "age " << f + 1;
  }
}

TEST(Bubbles, OneAndFifteenThreadsGiveTheSameFramesWithBurstsAndGathering) {
  for (const char* demo : {"Gathering", "Bubbly"}) {
    SCOPED_TRACE(demo);
    std::vector<std::vector<unsigned short>> frames[2];
    const int threads[2] = {1, 15};
    for (int k = 0; k < 2; ++k) {
      // Declared before the harness, so it is destroyed after it and the thread count covers the
      // node's whole life.
      ThreadsGuard guard(threads[k]);
      EffectHarness h(zephrons_descriptor_Bubbles(), 200, 130);
      fill_noise(h.input(0), 2);
      fill_noise(h.input(2), 9);  // half the matte's reds above 16383
      h.set_option("Demos: %s", option_index(h, "Demos: %s", demo));
      // These settings must follow the preset, which writes controls of its own: "Bubbly", for
      // one, turns Congregate off.
      h.set_number("Burst Probab", 70);
      h.set_bool("Congregate", true);
      h.set_bool("Reflections", true);
      long burst_seen = 0;
      for (int f = 0; f < 30; ++f) {
        ASSERT_EQ(h.render(f), 1);
        frames[k].push_back(frame_samples(h.output()));
        for (const Bubble* b = effect_of(h)->system->pool.live_list; b; b = b->next)
          burst_seen += b->bursting + (b->congregation == 2);
      }
      // Guards against an empty comparison: at least one bubble must have been bursting or in
      // congregation state 2 during the run.
      EXPECT_GT(burst_seen, 0);
    }
    for (int f = 0; f < 30; ++f) EXPECT_EQ(frames[0][f], frames[1][f]) << "frame " << f;
  }
}

TEST(Bubbles, PresetRestartsAtTheNextFrameAndTheSameRunRepeats) {
  std::vector<std::vector<unsigned short>> first;
  for (int node = 0; node < 2; ++node) {
    EffectHarness h(zephrons_descriptor_Bubbles(), 160, 100);
    fill_noise(h.input(0), 3);
    for (int f = 0; f < 5; ++f) ASSERT_EQ(h.render(f), 1);
    const long before = effect_of(h)->live_count();
    // Some bubbles must be alive here, or the two checks that follow would hold even if the preset
    // cleared nothing.
    ASSERT_GT(before, 0);
    h.set_option("Demos: %s", option_index(h, "Demos: %s", "Soap"));
    EXPECT_EQ(effect_of(h)->live_count(), before);  // the request waits
    for (int f = 5; f < 10; ++f) {
      ASSERT_EQ(h.render(f), 1);
      if (f == 5) {
        // All live bubbles were born in this step, so the ones from frames 0 to 4 are gone.
        EXPECT_EQ(effect_of(h)->live_count(), effect_of(h)->births);
      }
      // The first node records frames 5 to 9 as entries 0 to 4, and the second is compared with
      // them.
      if (node == 0)
        first.push_back(frame_samples(h.output()));
      else
        EXPECT_EQ(frame_samples(h.output()), first[f - 5]) << "frame " << f;
    }
  }
}

TEST(Bubbles, EnableRules) {
  // The rows follow three rules: Ref Intensit needs both Light and Reflections, the burst
  // probability needs bursts alone, and burst quantity and afterlife need bursts or Congregate.
  // Row three has Congregate without bursts, so only the probability is disabled.
  const struct {
    bool light, reflections, bursts, congregate;
    bool ref_disabled, probability_disabled, quantity_disabled;
  } cases[] = {
      {false, true, false, false, true, true, true},
      {true, false, true, false, true, false, false},
      {true, true, false, true, false, true, false},
      {true, true, true, true, false, false, false},
  };
  for (const auto& c : cases) {
    EffectHarness h(zephrons_descriptor_Bubbles(), 32, 32);
    h.set_bool("Light", c.light);
    h.set_bool("Reflections", c.reflections);
    h.set_bool("Bubbles Burs", c.bursts);
    h.set_bool("Congregate", c.congregate);
    ASSERT_EQ(h.render(0), 1);
    Bubbles* e = effect_of(h);
    EXPECT_EQ(e->ref_intensity.disabled, c.ref_disabled);
    // Without Light the Reflections control itself is disabled, even though it is still switched
    // on, as in row one.
    EXPECT_EQ(e->reflections.disabled, !c.light);
    EXPECT_EQ(e->burst_probability.disabled, c.probability_disabled);
    EXPECT_EQ(e->burst_quantity.disabled, c.quantity_disabled);
    EXPECT_EQ(e->afterlife.disabled, c.quantity_disabled);
  }
}

TEST(BubblesPresets, EachSetsItsValuesAndLeavesTheRest) {
  const struct {
    const char* name;
    double density, size, friction, gravity, ref_intensity;
    bool congregate;
  } cases[] = {
      // Unchanged controls keep the values set below: Friction 0.5,
      // Gravity 7, Ref Intensit 150, Congregate on.
      {"Basic", 20, 5, 0.038, 0.2, 150, false},
      {"Soap", 20, 20, 0.05, 0.07, 150, false},
      {"Champagne", 20, 3.66, 0.038, 0.2, 111, false},
      {"Under Water", 2, 25, 0.027, 0.44, 82, false},
      {"Floating", 0.55, 25, 0.5, 0.02, 82, false},
      {"Bubbly", 5, 12, 0.05, 0.07, 150, false},
      {"Swirly", 9, 25, 0.067, 0.44, 82, true},
      {"Gathering", 24.4, 8, 0.178, 7, 150, true},
      {"Flurry", 1, 40, 0.5, 7, 62, false},
      {"Pipe", 6, 9, 0.154, 1.05, 82, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EffectHarness h(zephrons_descriptor_Bubbles(), 32, 32);
    // The starting values differ from what the presets write, so a changed value proves a write
    // and a kept one proves it was left alone. Seed goes from 5 to 831, while "Floating" keeps
    // Friction at 0.5.
    h.set_number("Seed", 5);
    h.set_bool("Congregate", true);
    h.set_number("Ref Intensit", 150);
    // "Friction" is also the label of a checkbox, so the number is set through the member and not
    // by label.
    effect_of(h)->friction.set(-1, 0.5);
    effect_of(h)->gravity.set(-1, 7.0);
    h.set_option("Demos: %s", option_index(h, "Demos: %s", c.name));
    Bubbles* e = effect_of(h);
    EXPECT_EQ(e->seed.value, 831);
    EXPECT_TRUE(e->light.value);
    EXPECT_EQ(e->fade_mode.value, 3);
    EXPECT_DOUBLE_EQ(e->density.value, c.density);
    EXPECT_DOUBLE_EQ(e->bubble_size.value, c.size);
    EXPECT_DOUBLE_EQ(e->friction.value, c.friction);
    EXPECT_DOUBLE_EQ(e->gravity.value, c.gravity);
    EXPECT_DOUBLE_EQ(e->ref_intensity.value, c.ref_intensity);
    EXPECT_EQ(e->congregate.value, c.congregate);
    EXPECT_EQ(e->light_colour.a, 32640);
    ASSERT_EQ(h.render(0), 1);
  }
}

TEST(Bubbles, ValuesOutsideTheirRangesStillRender) {
  const struct {
    const char* name;
    double value;
  } cases[] = {
      {"Lifetime", 0},      {"Lifetime", -5},       {"Position Var", -1}, {"Density", -3},
      {"TimeMaxSize", 0},   {"Bubble Size", 1e9},   {"Light Inten", 1e6}, {"Glisten Tigh", -1e3},
      {"Left_X", 1e30},     {"Initial Velo", 1e30}, {"SwirlAmp", 1e30},   {"PreRoll", -5},
      {"Afterlife", -1e9},  {"Burst Extent", 1e9},  {"Shine", -50},       {"Light Spread", NAN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    EffectHarness h(zephrons_descriptor_Bubbles(), 48, 32);
    fill_noise(h.input(0), 4);
    // The optional features are switched on so that the extreme values reach the lighting,
    // reflection, burst and gathering code.
    h.set_bool("Light", true);
    h.set_bool("Reflections", true);
    h.set_bool("Bubbles Burs", true);
    h.set_bool("Congregate", true);
    // Set before the tested control, so that the row with Density -3 is not overwritten by 50.
    h.set_number("Density", 50);
    h.set_number(c.name, c.value);
    for (int f = 0; f < 4; ++f) ASSERT_EQ(h.render(f), 1);
    // Renders once more after a restart, with the out-of-range value still set.
    h.press("Restart+PreR");
    ASSERT_EQ(h.render(4), 1);
  }
}

TEST(Bubbles, ABurstScattersAlikeInWhicheverBandItLies) {
  // One bubble at rest, bursting in the step it is born (the burst matte is
  // white), once in band 2 (rows 40..59 of 320) and once in band 5 (rows
  // 100..119). Each band reads the random table from its start, so the two
  // scatters are the same cells moved by 60 rows.
  std::vector<std::vector<unsigned short>> bands[2];
  // 320 rows in 16 bands make 20 rows each, so rows 50 and 110 are the middles of bands 2 and 5.
  const int rows[2] = {50, 110};
  for (int k = 0; k < 2; ++k) {
    EffectHarness h(zephrons_descriptor_Bubbles(), 320, 320);
    // A black picture gives both bands the same background, so a difference between them can only
    // come from the bubble.
    h.input(0).fill(0, 0, 0);
    h.input(2).fill(65535, 65535, 65535);
    h.set_number("Density", 1);
    h.set_number("Lifetime", 1000);
    h.set_number("Position Var", 0);
    h.set_number("Initial Velo", 0);
    h.set_number("Velocity Var", 0);
    h.set_bool("Friction", false);
    h.set_bool("Turbulence", false);
    h.set_option("Growth Mode: %s", 1);  // Shrinking: born at full size
    h.set_number("Bubble Size", 13.4);
    h.set_bool("Bubbles Burs", true);
    h.set_number("Burst Probab", 100);
    // Both ends of the birth line are put on one point. With no variation, velocity, friction or
    // turbulence, the bubble stays at the chosen row.
    h.set_number("Left_X", 0.5);
    h.set_number("Right_X", 0.5);
    h.set_number("Left_Y", rows[k] / 320.0);
    h.set_number("Right_Y", rows[k] / 320.0);
    ASSERT_EQ(h.render(0), 1);
    const Bubble* b = effect_of(h)->system->pool.live_list;
    ASSERT_NE(b, nullptr);
    // A second bubble would draw from the random table as well and spoil the comparison.
    ASSERT_EQ(b->next, nullptr);
    ASSERT_EQ(b->bursting, 1);
    HostImage& out = h.output();
    // Covers rows 40 to 59 or 100 to 119, exactly one whole band, at four samples a pixel.
    for (int y = rows[k] - 10; y < rows[k] + 10; ++y)
      bands[k].push_back(std::vector<unsigned short>(out.px(0, y), out.px(0, y) + 320 * 4));
  }
  long lit = 0;
  for (const auto& row : bands[0])
    for (unsigned short v : row) lit += v;
  EXPECT_GT(lit, 0);
  for (int y = 0; y < 20; ++y) EXPECT_EQ(bands[0][y], bands[1][y]) << "row " << y;
}
