// Pool, Pool3D, Plip, Puddle, Puddle3D and the rain ripple simulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "family_checks.h"
#include "host_pixels.h"
#include "water/common/pool_waves.h"
#include "water/common/sine_table_1024.h"

const PluginDescriptor& zephrons_descriptor_Pool();
const PluginDescriptor& zephrons_descriptor_Pool3D();
const PluginDescriptor& zephrons_descriptor_Ripple();

namespace {

// Host control indices.
enum { kPoolHeight = 5, kPoolStyle = 7, kPoolTight = 8, kPoolLighting = 9, kPoolChromatic = 10, kPoolBlend = 18 };
enum { kP3Chromatic = 9, kP3Lighting = 10, kP3UsePerspect = 21, kP3TLx = 22, kP3TLy = 23 };

std::vector<FamilyRow> rows() {
  return {
      {"PoolDefaults", zephrons_descriptor_Pool, {}, {"FillMode: %s", "Style: %s"}, 0},
      {"PoolTwirlChromatic",
       zephrons_descriptor_Pool,
       {{kPoolStyle, 3}, {kPoolTight, -12}, {kPoolChromatic, 50}, {kPoolHeight, 5}},
       {"FillMode: %s", "Style: %s"},
       0},
      {"Pool3DDefaults", zephrons_descriptor_Pool3D, {}, {"FillMode: %s", "PoolMode: %s"}, 0},
      {"Pool3DFlatLit",
       zephrons_descriptor_Pool3D,
       {{kP3UsePerspect, 0}, {kP3Lighting, 1}, {kPoolStyle, 1}},
       {"FillMode: %s", "PoolMode: %s"},
       0,
       false},
      {"PoolWildValues",
       zephrons_descriptor_Pool,
       {{kPoolHeight, 1e6}, {2, -4}, {3, 1e9}, {kPoolStyle, 7}, {kPoolBlend, -50}, {kPoolLighting, 1}},
       {"FillMode: %s", "Style: %s"},
       0,
       false},
  };
}

FAMILY_CHECKS(PoolRain, rows());

using Warnings = family_checks::WarningCatcher;

int in15(EffectHarness& h, int x, int y, int c) { return h.input(0).px(x, y)[c] >> 1; }
int out15(EffectHarness& h, int x, int y, int c) { return h.output().px(x, y)[c] >> 1; }

bool same_output(EffectHarness& a, EffectHarness& b) { return same_pixels(a.output(), b.output()); }

// The largest difference of a sample between the two outputs (15-bit).
int largest_difference(EffectHarness& a, EffectHarness& b) {
  const int W = a.output().img->width, H = a.output().img->height;
  int most = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) most = std::max(most, std::abs(out15(a, x, y, c) - out15(b, x, y, c)));
  return most;
}

// ---------------------------------------------------------------- pool waves

TEST(PoolWaves, HeightIsTheFadedTableLookup) {
  float* t = make_sine_table_1024();
  ASSERT_NE(t, nullptr);
  PoolWave w;
  w.radius = 0.2f;
  w.height = 0.1f;
  const double pi = 3.14159265358979;
  auto table = [&](int i) { return 0.5 * std::sin(2 * pi * i / 1024); };
  struct Case {
    float p, d;
    double want;
  } cases[] = {
      // A quarter cycle inside the radius: the crest, 0.5 + 0.5 x 0.1.
      {0.25f, 0.1f, 0.55},
      // Whole cycles are the same.
      {3.25f, 0.1f, 0.55},
      // Halfway between entries 128 and 129.
      {128.5f / 1024, 0.0f, 0.5 + 0.1 * (table(128) + table(129)) / 2},
      // Halfway through the fade (d = R + 0.55 R): smoothstep 0.5.
      {0.25f, 0.31f, 0.5 + 0.5 * 0.5 * 0.1},
      // 2.1 R and beyond: flat.
      {0.25f, 0.42f, 0.5},
      {0.25f, 3.0f, 0.5},
      // Negative p: q = -0.3 x 1024 = -307.2, i = -307 + 1024 = 717, w = -0.2:
      // extrapolated, t[718] (-0.2) + t[717] 1.2.
      {-0.3f, 0.0f, 0.5 + 0.1 * (table(718) * -0.2 + table(717) * 1.2)},
  };
  for (const Case& c : cases) EXPECT_NEAR(pool_wave_height(w, t, c.p, c.d), c.want, 2e-6) << c.p << " " << c.d;
  std::free(t);
}

TEST(PoolWaves, StylePositions) {
  PoolWave w;
  w.frequency = 3.7f;  // three arms
  w.phase = 0.25f;
  w.tightness = -2;
  const float d = 0.5f, turn = 0.125f;
  EXPECT_FLOAT_EQ(pool_wave_position(w, kPoolPond, d, turn), 3.7f * 0.5f + 0.25f);
  EXPECT_FLOAT_EQ(pool_wave_position(w, kPoolSwirl, d, turn), 0.125f * 3 + 0.25f);
  EXPECT_FLOAT_EQ(pool_wave_position(w, kPoolCentral, d, turn), 0.25f + 3.7f * 0.5f / 2 + 0.125f);
  EXPECT_FLOAT_EQ(pool_wave_position(w, kPoolTwirl, d, turn), 0.125f * 3 - 2 * 0.5f + 0.25f);
  w.frequency = 0.3f;  // below 1 still one arm
  EXPECT_FLOAT_EQ(pool_wave_position(w, kPoolSwirl, d, turn), 0.125f + 0.25f);
}

// ---------------------------------------------------------------- Pool

TEST(Pool, HeightZeroSamplesTheSourceAtRest) {
  // A flat surface: the same picture as a flat ripple, and inside the
  // pyramid's clamp margin each pixel is the source pixel itself.
  EffectHarness pool(zephrons_descriptor_Pool(), 31, 23), ripple(zephrons_descriptor_Ripple(), 31, 23);
  fill_noise(pool.input(0), 41);
  fill_noise(ripple.input(0), 41);
  pool.set_number("Height", 0);
  ripple.set_number("X Amp", 0);
  ASSERT_EQ(pool.render(), 1);
  ASSERT_EQ(ripple.render(), 1);
  EXPECT_TRUE(same_output(pool, ripple));
  for (int y = 1; y <= 20; ++y)
    for (int x = 1; x <= 28; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(out15(pool, x, y, c), in15(pool, x, y, c)) << x << ", " << y;
}

TEST(Pool, WholePhasesAndZeroTightness) {
  struct Case {
    int style_a;
    std::vector<std::pair<const char*, double>> a;
    int style_b;
    std::vector<std::pair<const char*, double>> b;
    int most;  // the largest difference allowed, or -1: must differ widely
  } cases[] = {
      // Adding whole cycles rounds p in single precision: the picture is
      // the same to within a few levels.
      {0, {{"Phase", 0}}, 0, {{"Phase", 1}}, 4},
      {1, {{"Phase", 0}}, 1, {{"Phase", 2}}, 4},
      {2, {{"Phase", 0}}, 2, {{"Phase", 1}}, 4},
      {3, {{"Phase", 0}}, 3, {{"Phase", 1}}, 4},
      {0, {{"Phase", 0}}, 0, {{"Phase", 0.5}}, -1},
      // Twirl with no tightness is Swirl, bit for bit.
      {3, {{"Tightness", 0}}, 1, {}, 0},
      {3, {{"Tightness", 1}}, 1, {}, -1},
  };
  for (const Case& c : cases) {
    EffectHarness a(zephrons_descriptor_Pool(), 40, 30), b(zephrons_descriptor_Pool(), 40, 30);
    for (EffectHarness* h : {&a, &b}) {
      fill_noise(h->input(0), 7);
      h->set_number("Height", 6);
    }
    a.set_option("Style: %s", c.style_a);
    b.set_option("Style: %s", c.style_b);
    for (auto& s : c.a) a.set_number(s.first, s.second);
    for (auto& s : c.b) b.set_number(s.first, s.second);
    ASSERT_EQ(a.render(), 1);
    ASSERT_EQ(b.render(), 1);
    const int most = largest_difference(a, b);
    if (c.most >= 0) EXPECT_LE(most, c.most) << c.style_a << " vs " << c.style_b;
    else EXPECT_GT(most, 1000) << c.style_a << " vs " << c.style_b;
  }
}

TEST(Pool, BlendHundredCopiesTheSource) {
  EffectHarness h(zephrons_descriptor_Pool(), 20, 14);
  fill_noise(h.input(0), 8);
  h.set_number("Blend", 100);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(same_pixels(h.input(0), h.output()));
}

TEST(Pool3D, PerspectiveOffIsPoolWithSwirlAndCentralSwapped) {
  const int pool_style_for[4] = {0, 2, 1, 3};
  for (int option = 0; option < 4; ++option) {
    EffectHarness p3(zephrons_descriptor_Pool3D(), 37, 26), p(zephrons_descriptor_Pool(), 37, 26);
    for (EffectHarness* h : {&p3, &p}) {
      fill_noise(h->input(0), 9);
      fill_noise(h->input(1), 10);
      h->set_number("Height", 5);
      h->set_number("Frequency", 3.5);
      h->set_number("Center_X", 0.4);
      h->set_bool("Lighting", true);
      h->set_bool("Use Matte", true);
      h->set_number("ChromaticAb", 30);
    }
    p3.set_bool("Use Perspect", false);
    p3.set_option("PoolMode: %s", option);
    p.set_option("Style: %s", pool_style_for[option]);
    ASSERT_EQ(p3.render(), 1);
    ASSERT_EQ(p.render(), 1);
    EXPECT_TRUE(same_output(p3, p)) << "option " << option;
  }
}

TEST(Pool3D, PlaneThatCannotBeFittedPassesTheSourceThrough) {
  Warnings warn;
  EffectHarness h(zephrons_descriptor_Pool3D(), 20, 16);
  fill_noise(h.input(0), 15);
  // Top left onto the bottom edge: three corners on the line y = 0.
  h.set_number("Top Left_Y", 0);
  h.set_number("Top Left_X", 0.5);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(same_pixels(h.input(0), h.output()));
  EXPECT_NE(warn.text.find("Water:"), std::string::npos) << warn.text;
}

}  // namespace
