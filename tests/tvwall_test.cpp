// TVWall: the background, the patterns, screens running frames apart,
// clips not yet started, the split picture, the shrink's sums and the
// highlight of screens too small for one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "generated_clip.h"
#include "host_pixels.h"
#include "tv/TVWall/TVWall.h"

const PluginDescriptor& zephrons_descriptor_TVWall();

namespace {

constexpr int kRed = 30000, kBlue = 20000;

// Three inputs: clip 1 red, clip 2 blue, a green background.
void three_flat_inputs(EffectHarness& h) {
  fill15(h.input(0), kRed, 0, 0, 32767);
  fill15(h.input(1), 0, 0, kBlue, 32767);
  fill15(h.input(2), 0, 12000, 0, 32767);
}

// The output pixel nearest screen (i, j)'s centre.
int centre_sample(EffectHarness& h, const TvWallLayout& wall, int i, int j, int c) {
  return v15(h.output(), (int)wall.centre_x(j), (int)wall.centre_y(i), c);
}

TEST(TvWall, AtAHundredPercentOfGapsOnlyTheBackgroundShows) {
  for (bool flat : {false, true}) {
    EffectHarness h(zephrons_descriptor_TVWall(), 48, 36);
    three_flat_inputs(h);
    h.set_number("Percentage G", 100);
    h.set_bool("Flat Colour ", flat);
    h.set_colour("Back Colour", 0.25, 0.5, 0.75, 1);
    ASSERT_EQ(h.render(0), 1);
    const int r = flat ? colour_to_15(0.25) : 0, g = flat ? colour_to_15(0.5) : 12000, b = flat ? colour_to_15(0.75) : 0;
    EXPECT_TRUE(region_is(h.output(), 0, 0, 47, 35, [&](int, int, int c) { return c == 0 ? r : c == 1 ? g : b; }))
        << (flat ? "flat colour" : "input C");
  }
}

TEST(TvWall, SquaresGiveRingsOfClipOneTwoOneAndAClipTwoCentre) {
  EffectHarness h(zephrons_descriptor_TVWall(), 140, 140);
  three_flat_inputs(h);
  h.set_option("Pattern: %s", 5);
  ASSERT_EQ(h.render(0), 1);
  const TvWallLayout wall = tv_wall_layout(7, 7, 140, 140, 1, 5, false);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) {
      const int ring = std::min({i, j, 6 - i, 6 - j});
      const bool two = ring == 1 || ring == 3;
      EXPECT_NEAR(centre_sample(h, wall, i, j, 0), two ? 0 : kRed, 1) << i << ", " << j;
      EXPECT_NEAR(centre_sample(h, wall, i, j, 2), two ? kBlue : 0, 1) << i << ", " << j;
    }
}

TEST(TvWall, ScreensOfAClipRunItsOffsetApartInTheirOrder) {
  // Clip 2's frame k is a flat grey of 500 + 1000 k; at time 2 with an
  // offset of 3 the nine screens show frames 2, 5, ..., 26.
  GeneratedClip clip1(40, [](int, _image_str* img) { fill15(img, 0, 0, 0); });
  GeneratedClip clip2(40, [](int k, _image_str* img) { fill15(img, 500 + 1000 * k, 500 + 1000 * k, 500 + 1000 * k); });
  EffectHarness h(zephrons_descriptor_TVWall(), 90, 90);
  h.set_number("Screens in X", 3);
  h.set_number("Clip 2 Offse", 3);
  h.set_option("Pattern: %s", 1);
  h.set_bool("Flat Colour ", true);
  ASSERT_EQ(render_clips(h, {&clip1, &clip2}, 2), 1);
  const TvWallLayout wall = tv_wall_layout(3, 3, 90, 90, 1, 5, false);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int k = 2 + 3 * (3 * i + j);
      EXPECT_NEAR(centre_sample(h, wall, i, j, 1), 500 + 1000 * k, 1) << i << ", " << j;
    }
}

TEST(TvWall, AClipNotYetStartedDrawsBlackScreens) {
  // "Clip 1 Slip" -10 on frame 5: clip 1's screens of the chessboard are
  // black faces over the white background; clip 2's show it. Gaps of 30 %:
  // margins of 140 x 0.3 / 8 = 5.25 pixels.
  EffectHarness h(zephrons_descriptor_TVWall(), 140, 140);
  three_flat_inputs(h);
  h.set_number("Clip 1 Slip", -10);
  h.set_number("Percentage G", 30);
  h.set_bool("Flat Colour ", true);
  ASSERT_EQ(h.render(5), 1);
  const TvWallLayout wall = tv_wall_layout(7, 7, 140, 140, 1, 30, false);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) {
      const bool two = (i + j) % 2 == 0;
      EXPECT_NEAR(centre_sample(h, wall, i, j, 2), two ? kBlue : 0, 1) << i << ", " << j;
      EXPECT_EQ(centre_sample(h, wall, i, j, 1), 0) << i << ", " << j;
    }
  EXPECT_TRUE(region_is(h.output(), 0, 0, 3, 139, [](int, int, int) { return 32767; }));
}

TEST(TvWall, ASplitClipWithoutGapsIsTheWholePicture) {
  EffectHarness h(zephrons_descriptor_TVWall(), 64, 48);
  fill_noise(h.input(0), 71);
  fill_noise(h.input(1), 72);
  h.drop_input(2);
  h.set_bool("Split Clip", true);
  h.set_number("Percentage G", 0);
  h.set_option("Pattern: %s", 0);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(region_is(h.output(), 0, 0, 63, 47, [&](int x, int y, int c) { return v15(h.input(0), x, y, c); }, 1));
}

TEST(TvWall, TheShrinkAveragesAWholeFrameIntoOnePixel) {
  // Shrunk by 0.001 every pixel of a 300 x 300 frame lands on (150, 150):
  // 90000 samples of 32767 sum past the int range.
  RgbaImage source(300, 300), target(300, 300);
  source.fill(32767, 32767, 32767, 32767);
  std::vector<uint16_t> coverage;
  TVWall::shrink_clip(&source, &target, 0.001, 0.001, &coverage);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) {
      const bool centre = x == 150 && y == 150;
      const RgbaPixel& p = target.at(x, y);
      ASSERT_EQ(p.r, centre ? 32767 : 0) << x << ", " << y;
      ASSERT_EQ(p.b, centre ? 32767 : 0) << x << ", " << y;
      ASSERT_EQ(coverage[(size_t)y * 300 + x], centre ? 32767 : 0) << x << ", " << y;
    }
}

TEST(TvWall, ScreensUnderAPixelAcrossGetNoHighlight) {
  // 8 screens of 0.5 pixel on an 8-pixel frame (W L - 0.5 = 0), and 10 by
  // 10 screens at 99.9 % of gaps (below 0): the light changes nothing.
  struct Case {
    int width, height, screens;
    double gaps;
  } cases[] = {{8, 8, 8, 50}, {200, 150, 10, 99.9}};
  for (const Case& c : cases) {
    std::vector<unsigned short> frames[2];
    for (int light = 0; light < 2; ++light) {
      EffectHarness h(zephrons_descriptor_TVWall(), c.width, c.height);
      fill_noise(h.input(0), 81);
      fill_noise(h.input(1), 82);
      h.drop_input(2);
      h.set_number("Screens in X", c.screens);
      h.set_number("Percentage G", c.gaps);
      h.set_bool("Use Light", light == 1);
      ASSERT_EQ(h.render(0), 1);
      frames[light].assign(h.output().img->data,
                           h.output().img->data + (size_t)c.width * c.height * 4);
    }
    EXPECT_TRUE(frames[0] == frames[1]) << c.width << " wide, " << c.screens << " screens";
  }
}

TEST(TvWall, LoadedValuesBeyondTheirRangesRender) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, double>> numbers;
    std::vector<std::pair<std::string, double>> same_as;  // the in-range settings it must equal
  } cases[] = {
      {"a thousand screens", {{"Screens in X", 1000}}, {{"Screens in X", 10}}},
      {"no screens", {{"Match Scales", 0}, {"Screens in X", -4}, {"Screens in Y", 0}}, {{"Screens in X", 1}, {"Screens in Y", 1}, {"Match Scales", 0}}},
      {"negative gaps", {{"Percentage G", -300}}, {}},
      {"balanced gaps past the picture", {{"Balance Gaps", 1}, {"Percentage G", 99}}, {}},
      {"light far away", {{"Use Light", 1}, {"Light Positi_X", 1e30}, {"Gloss", 1e9}, {"Brightness", 1e6}}, {}},
      {"slips and offsets", {{"Clip 1 Slip", -2e9}, {"Clip 1 Offse", 2e9}, {"Clip 2 Offse", 1e4}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned short> frames[2];
    for (int k = 0; k < 2; ++k) {
      if (k == 1 && c.same_as.empty()) break;
      EffectHarness h(zephrons_descriptor_TVWall(), 40, 30);
      fill_noise(h.input(0), 91);
      fill_noise(h.input(1), 92);
      for (const auto& kv : k == 0 ? c.numbers : c.same_as) h.set_number(kv.first, kv.second, false);
      ASSERT_EQ(h.render(3), 1) << c.what;
      frames[k].assign(h.output().img->data, h.output().img->data + 40 * 30 * 4);
    }
    if (!c.same_as.empty()) {
      EXPECT_TRUE(frames[0] == frames[1]) << c.what;
    }
  }
}

}  // namespace
