// The glow passes and the glow effects: ZoneStreak, ZoneGlow, EdgeGlow,
// Glow and Neon.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "warning_lines.h"

const PluginDescriptor& zephrons_descriptor_ZoneStreak();
const PluginDescriptor& zephrons_descriptor_ZoneGlow();
const PluginDescriptor& zephrons_descriptor_EdgeGlow();
const PluginDescriptor& zephrons_descriptor_Glow();
const PluginDescriptor& zephrons_descriptor_Neon();

namespace {

// Sets host control `index` (two controls share the label "Atmosphere D").
void set_index(EffectHarness& h, int index, double v) {
  CWidget* w = h.node()->control(index);
  ControlValue cv;
  cv.v[0] = v;
  w->set_static(cv);
  h.node()->notify_control_changed(w, 2, 0);
}
constexpr int kDensity = 8;  // the second "Atmosphere D" of ZoneStreak and ZoneGlow

::testing::AssertionResult output_is_input(EffectHarness& h, int input) {
  for (int y = 0; y < h.output().img->height; ++y)
    for (int x = 0; x < h.output().img->width; ++x)
      for (int c = 0; c < 4; ++c)
        if (h.output().px(x, y)[c] != h.input(input).px(x, y)[c])
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << c << " is "
                                               << h.output().px(x, y)[c] << ", not " << h.input(input).px(x, y)[c];
  return ::testing::AssertionSuccess();
}

// Input B: greys 27850 .. 27855 along row 0, then their colours.
void zone_greys(EffectHarness& h) {
  fill15(h.input(1), 0, 0, 0, 32767);
  for (int x = 0; x < 6; ++x) set15(h.input(1), x, 0, 27850 + x, 27850 + x, 27850 + x, 32767);
}

TEST(GlowPasses, ZoneOfRangeZeroIsTheLevelInZoneStreakAndNothingInZoneGlow) {
  // Level int(85 x 327.67 + 0.5) = 27852: ZoneStreak keeps the bounds, so
  // range 0 keeps luminance 27852 alone; ZoneGlow excludes them: nothing.
  struct Case {
    int mode;  // 0-based "Colour Sourc: %s"
    int r, g, b;
  } cases[] = {{0, 32767, 32767, 32767}, {1, 27852, 27852, 27852}, {2, 1111, 2222, 3333}, {3, 4444, 5555, 6666}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_ZoneStreak(), 8, 4);
    zone_greys(h);
    fill15(h.input(0), 1111, 2222, 3333, 32767);
    fill15(h.input(2), 4444, 5555, 6666, 32767);
    set_index(h, kDensity, 0);
    h.set_number("Level", 85);
    h.set_number("Range", 0);
    h.set_number("Trim", 0);
    h.set_option("Colour Sourc: %s", c.mode);
    h.set_option("Display: %s", 1);
    ASSERT_EQ(h.render(), 1);
    for (int x = 0; x < 8; ++x) {
      const bool in = x == 2;
      EXPECT_EQ(out15(h, x, 0, 0), in ? c.r : 0) << "mode " << c.mode << " column " << x;
      EXPECT_EQ(out15(h, x, 0, 1), in ? c.g : 0) << "mode " << c.mode << " column " << x;
      EXPECT_EQ(out15(h, x, 0, 2), in ? c.b : 0) << "mode " << c.mode << " column " << x;
      EXPECT_EQ(out15(h, x, 0, 3), 0) << "the zone has no alpha";
    }
  }
  EffectHarness h(zephrons_descriptor_ZoneGlow(), 8, 4);
  zone_greys(h);
  h.set_number("Level", 85);
  h.set_number("Range", 0);
  h.set_number("Trim", 0);
  h.set_option("Display: %s", 1);
  ASSERT_EQ(h.render(), 1);
  for (int x = 0; x < 8; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out15(h, x, 0, c), 0) << "ZoneGlow column " << x;
}

TEST(GlowPasses, ResultWithoutBlurOrBrightnessIsInputA) {
  struct Case {
    const char* what;
    const PluginDescriptor& (*effect)();
    std::vector<std::pair<std::string, double>> set;
  } cases[] = {
      {"ZoneGlow, RGB Blur 0", zephrons_descriptor_ZoneGlow, {{"Range", 40}, {"RGB Blur", 0}}},
      {"ZoneGlow, split, every width 0",
       zephrons_descriptor_ZoneGlow,
       {{"Range", 40}, {"Split RGB Bl", 1}, {"Red Blur", 0}, {"Green Blur", 0}, {"Blue Blur", 0}, {"RGB Blur", 0}}},
      {"ZoneGlow, Glow Brightn 0", zephrons_descriptor_ZoneGlow, {{"Range", 40}, {"Glow Brightn", 0}}},
      {"EdgeGlow, RGB Blur 0", zephrons_descriptor_EdgeGlow, {{"RGB Blur", 0}}},
      {"EdgeGlow, Glow Brightn 0", zephrons_descriptor_EdgeGlow, {{"Glow Brightn", 0}, {"Contrast", 60}}},
  };
  for (const Case& c : cases) {
    EffectHarness h(c.effect(), 40, 30);
    fill_noise(h.input(0), 31);
    fill_noise(h.input(1), 32);
    fill_noise(h.input(2), 33);
    for (const auto& s : c.set) h.set_number(s.first, s.second);
    ASSERT_EQ(h.render(), 1) << c.what;
    EXPECT_TRUE(output_is_input(h, 0)) << c.what;
  }
}

TEST(EdgeGlow, AGreyBarHasEdgesOfFourTimesItsLevel) {
  // Sobel x 256 on a bar of 1000: (1 + 2 + 1) 1000 at the columns either
  // side of each border, 0 inside and outside; the contrast 100 table is
  // the identity. A bar at a frame side has its border there too (the
  // columns beyond are skipped). The last row is not computed, and row 0
  // reads a vertical gradient too (the rows below it are missing).
  struct Case {
    std::vector<std::pair<int, int>> bars;  // first, last column
    std::vector<int> edges;
  } cases[] = {{{{100, 199}}, {99, 100, 199, 200}}, {{{0, 9}, {290, 299}}, {0, 9, 10, 289, 290, 299}}};
  for (const Case& c : cases)
    for (int type : {0, 1}) {
      EffectHarness h(zephrons_descriptor_EdgeGlow(), 300, 6);
      fill15(h.input(1), 0, 0, 0, 32767);
      for (const auto& bar : c.bars)
        for (int y = 0; y < 6; ++y)
          for (int x = bar.first; x <= bar.second; ++x) set15(h.input(1), x, y, 1000, 1000, 1000, 32767);
      h.set_option("Edge Type: %s", type);
      h.set_number("Contrast", 100);
      h.set_number("Trim", 0);
      h.set_option("Colour Sourc: %s", 4);
      h.set_option("Display: %s", 1);
      ASSERT_EQ(h.render(), 1);
      const int edge = type ? 16000 : 4000;
      for (int y = 1; y <= 4; ++y)
        for (int x = 0; x < 300; ++x) {
          const bool at_edge = std::find(c.edges.begin(), c.edges.end(), x) != c.edges.end();
          ASSERT_EQ(out15(h, x, y, 1), at_edge ? edge : 0) << "type " << type << " at " << x << "," << y;
        }
      for (int x = 0; x < 300; ++x) ASSERT_EQ(out15(h, x, 5, 0), 0) << "last row, column " << x;
    }
}

TEST(EdgeGlow, FramesOnePixelWideOrHighHaveNoEdges) {
  // d = min(w, h) / 2 = 0 leaves no kernel to weigh the neighbours by.
  for (auto size : {std::make_pair(1, 9), std::make_pair(9, 1), std::make_pair(1, 1)}) {
    EffectHarness h(zephrons_descriptor_EdgeGlow(), size.first, size.second);
    fill_noise(h.input(1), 71);
    h.set_number("Contrast", 100);
    h.set_number("Trim", 0);
    h.set_option("Colour Sourc: %s", 4);
    h.set_option("Display: %s", 1);
    ASSERT_EQ(h.render(), 1);
    for (int y = 0; y < size.second; ++y)
      for (int x = 0; x < size.first; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out15(h, x, y, c), 0) << size.first << "x" << size.second;
  }
}

TEST(ZoneStreak, StreaksShorterThanAPixelLeaveInputA) {
  // g = int(0.2 x 720 x 0.005) = int(0.72) = 0: no ramp entries, no
  // streaks; the rest of the frame renders.
  for (int display : {0, 2}) {
    EffectHarness h(zephrons_descriptor_ZoneStreak(), 720, 3);
    fill_noise(h.input(0), 41);
    fill15(h.input(1), 32767, 32767, 32767, 32767);
    set_index(h, kDensity, 0);
    h.set_number("Level", 100);
    h.set_number("Range", 0);
    h.set_number("Streak Lengt", 0.2);
    h.set_option("Display: %s", display);
    ASSERT_EQ(h.render(), 1);
    if (display == 0) {
      EXPECT_TRUE(output_is_input(h, 0));
    } else {
      EXPECT_TRUE(every_pixel_is(h.output(), 0, 0, 0, 0));
    }
  }
}

TEST(ZoneStreak, BrightZonesPastTwoToThe31ReadTheLastTone) {
  // A 9 x 9 white zone, a thousand streak pairs of strength 100 over 15
  // pixels: the zone's middle gathers far past 2^31 and reads the last tone
  // entry.
  EffectHarness h(zephrons_descriptor_ZoneStreak(), 41, 41);
  fill15(h.input(0), 0, 0, 0, 32767);
  fill15(h.input(1), 0, 0, 0, 32767);
  for (int y = 16; y <= 24; ++y)
    for (int x = 16; x <= 24; ++x) set15(h.input(1), x, y, 32767, 32767, 32767, 32767);
  set_index(h, kDensity, 0);
  h.set_number("Level", 100);
  h.set_number("Range", 0);
  h.set_number("Trim", 0);
  h.set_number("Number of St", 999);
  h.set_number("Streak Lengt", 74);  // g = int(74 x 41 x 0.005) = 15
  h.set_number("Streak Stren", 100);
  h.set_number("Streak Contr", 100);
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(out15(h, 20, 20, 0), 32767);
  EXPECT_EQ(out15(h, 20, 20, 1), 32767);
}

TEST(ZoneStreak, StreakCountsStopAtTheTable) {
  // n = "Number of St" + 1 streaks, but the table holds 1000: 1000 draws
  // what 999 draws, and 998 draws less.
  std::vector<unsigned short> frames[3];
  const int counts[3] = {998, 999, 1000};
  for (int k = 0; k < 3; ++k) {
    EffectHarness h(zephrons_descriptor_ZoneStreak(), 61, 61);
    fill15(h.input(0), 0, 0, 0, 32767);
    fill15(h.input(1), 0, 0, 0, 32767);
    set15(h.input(1), 30, 30, 32767, 32767, 32767, 32767);
    set_index(h, kDensity, 0);
    h.set_number("Level", 100);
    h.set_number("Range", 0);
    h.set_number("Trim", 0);
    h.set_number("Number of St", counts[k]);
    h.set_number("Streak Lengt", 80);
    h.set_number("Streak Stren", 0.05);
    ASSERT_EQ(h.render(), 1);
    frames[k].assign(h.output().img->data, h.output().img->data + 61 * 61 * 4);
  }
  EXPECT_NE(frames[0], frames[1]);
  EXPECT_EQ(frames[1], frames[2]);
}

TEST(ZoneStreak, BeyondTheWorkLimitWarnsOnceAndPassesInputA) {
  // Every pixel in the zone, a thousand streaks of 1800 pixels each.
  WarningLines warnings;
  EffectHarness h(zephrons_descriptor_ZoneStreak(), 720, 200);
  fill_noise(h.input(0), 81);
  fill15(h.input(1), 30000, 30000, 30000, 32767);
  set_index(h, kDensity, 0);
  h.set_number("Range", 100);
  h.set_number("Number of St", 1000);
  h.set_number("Streak Lengt", 500);
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(h.render(frame), 1);
    EXPECT_TRUE(output_is_input(h, 0)) << "frame " << frame;
  }
  EXPECT_EQ(warnings.lines.size(), 1u);
}

TEST(Glow, LevelAndCompositeByTheFormulas) {
  // Level 16384 (radius 0 keeps it): bias trunc(smoothstep(16384 / 32767)
  // 32768) = 16384, u = 16384. Red ((16384 x 32767 + 32767 x 16383) >> 15)
  // x u >> 15 = 16383; green (32767 x 16383 >> 15) x u >> 15 = 8191; alpha
  // u. Over B = (10000, 10000, 10000, 32767): red (16384 x 16383 + 16384 x
  // 10000) >> 15 = 13191, green 9095, blue 5000, alpha 16384 + 16383.
  struct Case {
    int type, style;
    bool matte;
    int r, g, b, a;
  } cases[] = {
      {0, 0, false, 16383, 8191, 0, 10000},      // glow only; the output's alpha is B's
      {0, 0, true, 16384, 16384, 16384, 10000},  // its matte: the glow's alpha as grey
      {0, 1, false, 13191, 9095, 5000, 10000},   // composite over B
      {0, 2, false, 26383, 18191, 10000, 10000}, // added to B
  };
  // The blur darkens a flat frame near its borders: the middle is read.
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Glow(), 40, 40);
    fill_noise(h.input(0), 51);
    fill15(h.input(1), 10000, 10000, 10000, 10000);
    fill15(h.input(2), 16384, 16384, 16384, 32767);
    h.set_number("Radius", 0);
    h.set_option("Type: %s", c.type);
    h.set_option("Style: %s", c.style);
    h.set_bool("Extract Matt", c.matte);
    ASSERT_EQ(h.render(), 1);
    for (int y = 16; y < 24; ++y)
      for (int x = 16; x < 24; ++x) {
        ASSERT_EQ(out15(h, x, y, 0), c.r) << "style " << c.style << " at " << x << "," << y;
        ASSERT_EQ(out15(h, x, y, 1), c.g) << "style " << c.style << " at " << x << "," << y;
        ASSERT_EQ(out15(h, x, y, 2), c.b) << "style " << c.style << " at " << x << "," << y;
        ASSERT_EQ(out15(h, x, y, 3), c.a) << "style " << c.style << " at " << x << "," << y;
      }
  }
  // The composite's own alpha shows through its matte over an opaque B.
  EffectHarness h(zephrons_descriptor_Glow(), 40, 40);
  fill15(h.input(1), 10000, 10000, 10000, 32767);
  fill15(h.input(2), 16384, 16384, 16384, 32767);
  h.set_number("Radius", 0);
  h.set_option("Style: %s", 1);
  h.set_bool("Extract Matt", true);
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(out15(h, 20, 20, 0), 32767);
}

TEST(Neon, ABlackTubeShowsTheBackgroundAsItIs) {
  // No halo, no tube: N = 0, e = 100 x 0.01 x 32767 = 32767 lights B fully.
  for (bool override_colour : {false, true}) {
    EffectHarness h(zephrons_descriptor_Neon(), 30, 20);
    fill15(h.input(0), 0, 0, 0, 0);
    fill_noise(h.input(1), 61);
    h.set_bool("Override", override_colour);
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(output_is_input(h, 1)) << (override_colour ? "override" : "own colours");
  }
}

TEST(Neon, TubeOverItsHaloByTheFormulas) {
  // A flat grey tube of 1000 (alpha 0), radius 0: the halo is the tube
  // (in the middle of the frame: the blur darkens its borders).
  // Own colours: g = 1000 x 5, k = 1000 x 1, N = 5000 + 1000 + 1000 = 7000
  // (alpha 5000 + 0 + 0 + 1000); Environment 0 and Illumination 1 light B
  // by e = 7000: N + (7000 x 20000 >> 15) = 7000 + 4272.
  // Override (32767, 11051, 0): u = 5000, N = (4999 + 2000, 1686 + 2000,
  // 2000), lighting e = (5 x 6999 + 8 x 3686 + 3 x 2000) >> 4 = 4405 and
  // 4405 x 20000 >> 15 = 2688. The output keeps B's alpha.
  struct Case {
    bool override_colour;
    int r, g, b;
  } cases[] = {{false, 11272, 11272, 11272}, {true, 6999 + 2688, 3686 + 2688, 2000 + 2688}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Neon(), 40, 40);
    fill15(h.input(0), 1000, 1000, 1000, 0);
    fill15(h.input(1), 20000, 20000, 20000, 20000);
    h.set_number("Radius", 0);
    h.set_number("Environment", 0);
    h.set_number("Illumination", 1);
    h.set_bool("Override", c.override_colour);
    ASSERT_EQ(h.render(), 1);
    EXPECT_EQ(out15(h, 20, 20, 0), c.r) << c.override_colour;
    EXPECT_EQ(out15(h, 20, 20, 1), c.g) << c.override_colour;
    EXPECT_EQ(out15(h, 20, 20, 2), c.b) << c.override_colour;
    EXPECT_EQ(out15(h, 20, 20, 3), 20000) << c.override_colour;
  }
}

}  // namespace
