// Stars' glint grid (placement, the quarter turn's shift, twinkle from
// frame to frame and far into a sequence) and Rainbow's bow edges, drop-off
// and hard arc ends.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_Stars();
const PluginDescriptor& zephrons_descriptor_Rainbow();

namespace {

// 64 x 48, white A (alpha 20000) over black B; the default region runs
// from trunc(32 - 16) = 16 to trunc(16 + 32) = 48 across and from 12 to 36
// up, the grid every fourth pixel from 0.
constexpr int kW = 64, kH = 48;

void white_over_black(EffectHarness& h) {
  fill15(h.input(0), 32767, 32767, 32767, 20000);
  fill15(h.input(1), 0, 0, 0, 0);
  h.set_number("Size", 0);
}

std::set<std::pair<int, int>> grid_points() {
  std::set<std::pair<int, int>> points;
  for (int y = 12; y <= 36; y += 4)
    for (int x = 16; x <= 48; x += 4) points.insert({x, y});
  return points;
}

// The lit pixels; every pixel must be full white or black, alpha 20000.
::testing::AssertionResult lit_pixels(EffectHarness& h, std::set<std::pair<int, int>>* lit) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int r = out15(h, x, y, 0);
      if (r != 0 && r != 32767) return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << r;
      for (int c = 1; c < 3; ++c)
        if (out15(h, x, y, c) != r) return ::testing::AssertionFailure() << "(" << x << ", " << y << ") not grey";
      if (out15(h, x, y, 3) != 20000) return ::testing::AssertionFailure() << "alpha at (" << x << ", " << y << ")";
      if (r) lit->insert({x, y});
    }
  return ::testing::AssertionSuccess();
}

TEST(StarsGrid, PointGlintsLightEveryFourthPixelOfTheRegion) {
  // Size 0: s = 0.01, a 3 x 3 kernel whose only sample is the centre,
  // 32767; (32767 x 32767) >> 15 = 32766, times the gain 2, held to 32767;
  // over black T = 1 keeps nothing of it.
  for (double angle : {0.0, 90.0}) {
    EffectHarness h(zephrons_descriptor_Stars(), kW, kH);
    white_over_black(h);
    h.set_number("Angle", angle);
    ASSERT_EQ(h.render(0), 1);
    std::set<std::pair<int, int>> lit, want;
    ASSERT_TRUE(lit_pixels(h, &lit)) << angle;
    // At 90 degrees the turned kernel gains a zero row and column at its far
    // ends: its half sizes grow to 2 and the centre lands one pixel toward
    // column 0 and row 0.
    const int shift = angle == 0 ? 0 : 1;
    for (const auto& p : grid_points()) want.insert({p.first - shift, p.second - shift});
    EXPECT_EQ(lit, want) << angle;
  }
}

TEST(StarsTwinkle, AFrameRenderedAgainTwinklesAnewAndFarFramesReadTheirTable) {
  // About half the 63 grid points pass the twinkle test each time. The
  // second pair starts near 2^31 and wraps past 2^32 on its second render.
  for (double time : {5.0, 2147483000.0}) {
    EffectHarness h(zephrons_descriptor_Stars(), kW, kH);
    white_over_black(h);
    h.set_bool("Twinkle", true);
    h.set_number("Angle", 0);
    if (time > 5) {  // more table reads: random colours and sizes
      h.set_option("Colour: %s", 2);
      h.set_bool("Randomise", true);
    }
    std::vector<std::set<std::pair<int, int>>> frames;
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(h.render(time), 1);
      std::set<std::pair<int, int>> lit;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          if (out15(h, x, y, 0) || out15(h, x, y, 1) || out15(h, x, y, 2)) lit.insert({x, y});
      EXPECT_GT(lit.size(), 63u / 5) << time;
      EXPECT_LT(lit.size(), 63u * 4 / 5) << time;
      for (const auto& p : lit) EXPECT_TRUE(grid_points().count(p)) << p.first << ", " << p.second;
      frames.push_back(lit);
    }
    EXPECT_NE(frames[0], frames[1]) << time;
  }
}

// ---------------------------------------------------------------- Rainbow

// 720 x 576 at the defaults: R = 108, pw = 72; bow 0 spans 36..180 and bow
// 1 198..306 about the centre (360, 288).
struct RainbowFrame {
  EffectHarness h{zephrons_descriptor_Rainbow(), 720, 576};
  RainbowFrame() { fill_noise(h.input(0), 31); }
  bool is_a(int x, int y) {
    for (int c = 0; c < 4; ++c)
      if (h.output().px(x, y)[c] != h.input(0).px(x, y)[c]) return false;
    return true;
  }
};

TEST(RainbowBows, EdgesAreThePictureAndDropOffDimsTheSecondBow) {
  for (double drop : {30.0, 0.0}) {
    RainbowFrame f;
    f.h.set_number("Drop Off", drop);
    ASSERT_EQ(f.h.render(0), 1);
    EXPECT_TRUE(f.is_a(360, 288 + 36)) << "bow 0's inner edge";
    EXPECT_TRUE(f.is_a(360, 288 + 180)) << "bow 0's outer edge";
    EXPECT_FALSE(f.is_a(360, 288 + 108)) << "bow 0's middle";
    EXPECT_EQ(f.is_a(360, 288 + 252), drop == 0) << "bow 1's middle at drop-off " << drop;
    EXPECT_TRUE(f.is_a(360, 288 - 108)) << "below the arc";
  }
}

TEST(RainbowBows, NoFadeWidthGivesHardEndsEvenOnTheEndAngles) {
  // With "DelAng" 0 the pixels at 0 and 180 degrees, where the arc's fade
  // is 0 / 0, get the colour of the arc's middle at the same radius.
  RainbowFrame f;
  fill15(f.h.input(0), 8000, 8000, 8000, 32767);
  f.h.set_number("DelAng", 0);
  ASSERT_EQ(f.h.render(0), 1);
  for (int c = 0; c < 3; ++c) {
    const int middle = out15(f.h, 360, 288 + 108, c);
    EXPECT_NE(middle, 8000) << c;
    EXPECT_EQ(out15(f.h, 360 + 108, 288, c), middle) << "0 degrees, channel " << c;
    EXPECT_EQ(out15(f.h, 360 - 108, 288, c), middle) << "180 degrees, channel " << c;
  }
}

}  // namespace
