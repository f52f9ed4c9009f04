// Watery: the flat Crisp layer over the input, perspective fades, glints on
// hand-made layers and the refraction of an undisturbed surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "simulation_frames.h"
#include "sky/Watery/Watery.h"

const PluginDescriptor& zephrons_descriptor_Watery();

namespace {

int in15(EffectHarness& h, int x, int y, int c) { return h.input(0).px(x, y)[c] >> 1; }

// Crisp, one layer, no swirl: every pixel gets its own packet back.
void flat_crisp(EffectHarness& h) {
  h.set_number("SwirlMag", 0);
  h.set_number("Layers", 1);
}

TEST(WateryCrisp, FlatLayerAddsAFifthOfTheColourOnce) {
  // Colour component c (15-bit: trunc(v x 32767.5)) times 0.2 x
  // Intensity / 100 in single precision, truncated, added to the input:
  // white at 100 adds trunc(32767 x 0.2) = 6553; (0.5, 1, 0) at 50 adds
  // trunc(16383 x 0.1) = 1638 and trunc(32767 x 0.1) = 3276.
  struct Case {
    double intensity, r, g, b;
    int add[3];
  } cases[] = {{100, 1, 1, 1, {6553, 6553, 6553}}, {50, 0.5, 1, 0, {1638, 3276, 0}}, {0, 1, 1, 1, {0, 0, 0}}};
  for (const auto& c : cases) {
    EffectHarness h(zephrons_descriptor_Watery(), 24, 18);
    fill_noise(h.input(0), 21);
    flat_crisp(h);
    h.set_number("Intensity", c.intensity);
    h.set_colour("Colour", c.r, c.g, c.b, 1);
    ASSERT_EQ(h.render(0), 1);
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 24; ++x) {
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(out15(h, x, y, ch), std::min(in15(h, x, y, ch) + c.add[ch], 32767))
              << c.intensity << " at (" << x << ", " << y << ") channel " << ch;
        ASSERT_EQ(h.output().px(x, y)[3], h.input(0).px(x, y)[3]);
      }
  }
}

TEST(WateryPerspective, EqualFadesGiveTheInput) {
  for (const char* style : {"Crisp", "Graphic"}) {
    EffectHarness h(zephrons_descriptor_Watery(), 20, 16);
    fill_noise(h.input(0), 8);
    h.set_option("Style: %s", std::string(style) == "Crisp" ? 0 : 1);
    h.set_bool("Perspective", true);
    h.set_number("Fade End", 40);
    h.set_number("Fade Start", 40);
    ASSERT_EQ(h.render(1), 1);
    EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << style;
  }
}

TEST(WateryPerspective, CornersThatFormNoQuadrilateralDrawTheLayerFlatWithOneWarning) {
  // Corners as (bottom left, top left, top right, bottom right). Without a
  // map the layer is drawn as with "Perspective" off: w = 1 and, with the
  // default fades on a 24-wide frame (30 x 0.2 and 30 x 0.8), the fade is
  // 6 + (1 - 6) / 18, clamped to 1. So the Crisp picture, swirl and all,
  // equals the one without perspective, and with "SwirlMag" 0 it is the
  // even 0.2 x colour: 1000 + trunc(32767 x 0.2) = 7553 everywhere.
  struct Case {
    const char* what;
    float corners[4][2];
    bool flat;
  } cases[] = {
      {"all four equal", {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, true},
      {"three in a line", {{0, 0}, {0, 1}, {1, 1}, {0.5f, 0.5f}}, true},
      {"two equal", {{0, 0}, {0, 1}, {1, 1}, {0, 0}}, true},
      {"all on one line", {{0, 0}, {0.25f, 0.25f}, {1, 1}, {0.75f, 0.75f}}, true},
      {"a trapezoid", {{0.2f, 0}, {0, 1}, {1, 1}, {0.8f, 0}}, false},
  };
  const char* names[4][2] = {{"Bottom Left_X", "Bottom Left_Y"},
                             {"Top Left_X", "Top Left_Y"},
                             {"Top Right_X", "Top Right_Y"},
                             {"Bottom Right_X", "Bottom Right_Y"}};
  auto render = [&](const Case* c, bool swirl, std::vector<std::string>* warnings) {
    EffectHarness h(zephrons_descriptor_Watery(), 24, 18);
    h.input(0).fill(host16(1000), host16(1000), host16(1000), host16(32767));
    if (!swirl) flat_crisp(h);
    if (c) {
      h.set_bool("Perspective", true);
      for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 2; ++i) h.set_number(names[k][i], c->corners[k][i]);
    }
    WarningLog log;
    EXPECT_EQ(h.render(2), 1);
    if (warnings) *warnings = log.lines;
    return std::vector<unsigned short>(h.output().img->data, h.output().img->data + 24 * 18 * 4);
  };
  const std::vector<unsigned short> plain = render(nullptr, true, nullptr);
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    const std::vector<unsigned short> swirled = render(&c, true, &warnings);
    if (!c.flat) {
      EXPECT_TRUE(warnings.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << c.what;
    EXPECT_NE(warnings[0].find("give no map"), std::string::npos) << c.what << ": " << warnings[0];
    EXPECT_EQ(swirled, plain) << c.what;
    const std::vector<unsigned short> even = render(&c, false, nullptr);
    for (size_t i = 0; i < even.size(); i += 4)
      ASSERT_EQ(even[i + 1] >> 1, 7553) << c.what << " at pixel " << i / 4;
  }
}

TEST(WateryGraphic, SeedFillsTheGradientsAfterOneDiscardedDraw) {
  // Graphic, one layer, both frequencies 100 (f = 1 / 1.930782^0 = 1, so one
  // octave of frequency 1), frame 0 (no shifts), width 480 (scale 1.5),
  // Definition 100, Drop Off 1, Intensity 100, white. Pixel (1, 1) reads the
  // noise at (1.5, 1.5, 0): the mean of the four lattice dot products of
  // plane z = 0. Seed 200: the generator restarts from 200, one draw is
  // thrown away, then (u, v) per gradient; the corners (1,1), (2,1), (1,2),
  // (2,2) hash to gradients 164, 73, 80 and 212,
  //   (-0.62777, -0.29321, 0.72106), (0.65616, -0.44696, 0.60802),
  //   (0.40790, -0.53391, 0.74065), (-0.34181, 0.93977, -0.00276),
  // whose products with the offsets (+-0.5, +-0.5, 0) are -0.46049,
  // -0.55156, 0.47090 and -0.29898: n = -0.21003, 1 - |n| = 0.78997, and
  // the layer is trunc(32767 x 0.78997) = 25884 over a black input. (Filling
  // without the discarded draw gives n = 0.32298 and 22184.)
  EffectHarness h(zephrons_descriptor_Watery(), 480, 3);
  h.input(0).fill(0, 0, 0, host16(32767));
  h.set_option("Style: %s", 1);
  h.set_number("Layers", 1);
  h.set_number("Frequency 1", 100);
  h.set_number("Frequency 2", 100);
  h.set_number("Definition", 100);
  h.set_number("Drop Off", 1);
  ASSERT_EQ(h.render(0), 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out15(h, 1, 1, c), 25884) << c;
}

TEST(WateryGlints, OnePeakGivesOneGlintOfNinePairs) {
  // One pixel of luminance 3000 on black: level trunc(3000 / 30) = 100, so
  // the bands are 100, 70 and 40 and the black pixels (0) are no source.
  // Size 100 on a 200-wide layer: streaks of (1 + factor) x 20 pixels, the
  // first source turned by 7 degrees.
  EffectHarness h(zephrons_descriptor_Watery(), 8, 8);
  Watery* w = static_cast<Watery*>(h.node()->effect);
  h.set_number("Size", 100);
  RgbaImage layer(200, 200);
  layer.clear();
  layer.at(100, 100) = RgbaPixel{3000, 3000, 3000, 0};
  ASSERT_TRUE(w->glint_layer(&layer));
  EXPECT_EQ(w->glint_count, 1);
  auto lit_near = [&](double angle, double d) {
    const int x = (int)std::lround(100 + d * std::cos(angle)), y = (int)std::lround(100 + d * std::sin(angle));
    int most = 0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) most = std::max(most, (int)layer.at(x + i, y + j).g);
    return most;
  };
  std::vector<double> directions;
  for (int k = 0; k < 9; ++k)
    for (int arm = 0; arm < 2; ++arm) directions.push_back(7 * 0.017453292 + w->angle_table[k].angle + arm * 3.1415926);
  for (double a : directions) EXPECT_GT(lit_near(a, 10), 0) << a;
  // The middle of the widest gap between the 18 streaks stays dark.
  double best = 0, best_gap = 0;
  for (double a = 0; a < 6.2832; a += 0.002) {
    double gap = 10;
    for (double d : directions) gap = std::min(gap, std::fabs(std::remainder(a - d, 6.283185307)));
    if (gap > best_gap) best_gap = gap, best = a;
  }
  ASSERT_GT(best_gap, 0.17);
  const int x = (int)std::lround(100 + 18 * std::cos(best)), y = (int)std::lround(100 + 18 * std::sin(best));
  EXPECT_EQ(layer.at(x, y).g, 0);
}

TEST(WateryGlints, ABlackLayerCountsEveryPixelAndDrawsNothing) {
  // Level 0: every pixel is a source, each of no colour.
  EffectHarness h(zephrons_descriptor_Watery(), 8, 8);
  Watery* w = static_cast<Watery*>(h.node()->effect);
  h.set_number("Size", 100);
  RgbaImage layer(64, 48);
  layer.clear();
  ASSERT_TRUE(w->glint_layer(&layer));
  EXPECT_EQ(w->glint_count, 64 * 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(layer.at(x, y).r | layer.at(x, y).g | layer.at(x, y).b, 0);
}

TEST(WateryRefraction, AnUndisturbedSurfaceShowsTheBoxBehindEachPixel) {
  // Intensity 0: a flat layer, normal (0, 0, 1), every pixel sampling the
  // box (x - 1, y - 1)..(x, y) of input A, clamped to the frame. On a ramp
  // 100 x + 1000 y + 600 that is the mean of columns x - 1, x and rows
  // max(y - 1, 0), y; the first and last columns repeat their neighbours
  // and the top row the one below.
  const int W = 20, H = 12;
  EffectHarness h(zephrons_descriptor_Watery(), W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      unsigned short* p = h.input(0).px(x, y);
      p[0] = p[1] = p[2] = host16(100 * x + 1000 * y + 600);
      p[3] = host16(32767);
    }
  h.set_number("Intensity", 0);
  h.set_bool("Distort", true);
  h.set_number("Distortion", 1.5);
  ASSERT_EQ(h.render(0), 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int sx = std::min(std::max(x, 1), W - 2), sy = std::min(y, H - 2);
      const int want = 100 * sx - 50 + 500 * (std::max(sy - 1, 0) + sy) + 600;
      EXPECT_NEAR(out15(h, x, y, 1), want, 2) << x << " " << y;
    }
}

TEST(WateryRender, SameFrameOnOneAndFifteenThreads) {
  auto render = [](int threads) {
    ThreadsGuard g(threads);
    EffectHarness h(zephrons_descriptor_Watery(), 90, 60);
    fill_noise(h.input(0), 6);
    h.set_option("Graphic Ligh: %s", 1);
    h.set_bool("Glints", true);
    h.set_bool("Atmospherics", true);
    EXPECT_EQ(h.render(3), 1);
    return std::vector<unsigned short>(h.output().img->data, h.output().img->data + 90 * 60 * 4);
  };
  EXPECT_EQ(render(1), render(15));
}

TEST(WateryPanel, GlintsNeedGraphicOrSoften) {
  EffectHarness h(zephrons_descriptor_Watery(), 8, 8);
  Watery* w = static_cast<Watery*>(h.node()->effect);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(w->glints.disabled);
  EXPECT_TRUE(w->glint_size.disabled);
  h.set_bool("Soften", true);
  EXPECT_FALSE(w->glints.disabled);
  EXPECT_TRUE(w->glint_size.disabled);
  h.set_bool("Glints", true);
  EXPECT_FALSE(w->glint_size.disabled);
  h.set_option("Crisp Light : %s", 2);  // Fine&Distort
  EXPECT_FALSE(w->glints.value);
  EXPECT_DOUBLE_EQ(w->swirl.value, 6.19);
  EXPECT_DOUBLE_EQ(w->soften_amount.value, 6);
}

}  // namespace
