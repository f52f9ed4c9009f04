// Texture: colour keys from the digit sequence, the key spline, the
// contrast curve, flat frames worked out by hand, and the composites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "sky/Texture/Texture.h"

const PluginDescriptor& zephrons_descriptor_Texture();

namespace {

TEST(TextureKeys, DigitsPickTheColours) {
  unsigned short colours[7][3];
  for (int i = 0; i < 7; ++i) {
    colours[i][0] = (unsigned short)(1000 * (i + 1));
    colours[i][1] = colours[i][2] = 0;
  }
  struct Case {
    const char* seq;
    std::vector<int> colour;  // 1-based colour of each key
  } cases[] = {
      {"0a8 9-1x2", {1, 7, 7, 1, 2}},  // '0' is Colour 1, '8' and '9' Colour 7; others skipped
      {"3311133224434", {3, 3, 1, 1, 1, 3, 3, 2, 2, 4, 4, 3, 4}},
      {"1 2 3", {1, 2, 3, 4, 5, 6, 7}},  // three digits or fewer: the seven in order
      {"", {1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    TextureKeys k;
    ASSERT_TRUE(build_colour_keys(&k, c.seq, colours));
    ASSERT_EQ(k.n, (int)c.colour.size()) << c.seq;
    for (int i = 0; i < k.n; ++i) EXPECT_EQ(k.key[0][i], 1000 * c.colour[i] / 32767.0f) << c.seq << " key " << i;
    // Luminance (5 R) >> 4 of the reddest key: 5 x 7000 >> 4 = 2187.
    EXPECT_FLOAT_EQ(k.max[3], (float)((5 * 1000 * *std::max_element(c.colour.begin(), c.colour.end())) >> 4) / 32767);
    k.release_keys();
  }
}

TEST(TextureKeys, SplineRunsFromTheSecondKeyToTheLastButOne) {
  const float p[6] = {0.3f, 0.1f, 0.9f, 0.2f, 0.6f, 0.4f};
  EXPECT_FLOAT_EQ(key_spline_value(0, 6, p), 0.1f);
  EXPECT_FLOAT_EQ(key_spline_value(-3, 6, p), 0.1f);
  EXPECT_NEAR(key_spline_value(1, 6, p), 0.6f, 1e-4);
  // Knot 1 of 3 at u = 1/3: the third key.
  EXPECT_NEAR(key_spline_value(1.0f / 3, 6, p), 0.9f, 1e-6);
  // Midway between keys 1 and 2: (-P0 + 9 P1 + 9 P2 - P3) / 16 = 0.4625.
  EXPECT_NEAR(key_spline_value(1.0f / 6, 6, p), (-0.3f + 0.9f + 8.1f - 0.2f) / 16, 1e-6);
  EXPECT_EQ(key_spline_value(0.5f, 3, p), 0);
}

TEST(TextureProfile, GainCurveExponentsAndQuarterValues) {
  // e = ln(1 - g) / ln 0.5 with g = 0.48 p + 0.5, held to 0.02..0.98; at
  // x = 0.25 the curve is (0.5)^e / 2 = (1 - g) / 2.
  struct Case {
    float profile, exponent, quarter;
  } cases[] = {{0, 1, 0.25f}, {0.5f, 1.943f, 0.13f}, {1, 5.644f, 0.01f}, {-1, 0.0291f, 0.49f}, {7, 5.644f, 0.01f}};
  for (const auto& c : cases) {
    EXPECT_NEAR(profile_exponent(c.profile), c.exponent, 5e-4) << c.profile;
    TextureKeys k;
    ASSERT_TRUE(build_profile_curve(&k, c.profile));
    EXPECT_NEAR(k.curve[4096], c.quarter, 2e-4) << c.profile;  // x = 4096 / 16383
    EXPECT_NEAR(k.curve[16383 - 4096], 1 - c.quarter, 2e-4) << c.profile;
    EXPECT_EQ(k.curve[0], 0);
    k.release_curve();
  }
}

// Seq "1234" with red keys 0, 0, 1, 1, green keys all full and blue all 0,
// Profile 0 (a straight curve).
void four_keys(EffectHarness& h) {
  h.set_number("Profile", 0);
  static_cast<CText*>(h.control("Seq"))->set_text("1234", 4);
  h.node()->notify_control_changed(h.control("Seq"), 2, 0);
  h.set_colour("Colour 1", 0, 1, 0, 1);
  h.set_colour("Colour 2", 0, 1, 0, 1);
  h.set_colour("Colour 3", 1, 1, 0, 1);
  h.set_colour("Colour 4", 1, 1, 0, 1);
}

TEST(TextureFrame, NoNoiseGivesOneExactColour) {
  // v = Shift. Red: at 0.5 the spline is (9 x 0 + 9 x 1 - 1) / 16 = 0.5,
  // the curve index 0.5 x 16384 = 8192, whose entry is 8192 / 16383, so
  // trunc((0.5 + 0.0000305) x 32767) = 16384; at 0 it is key 2 (0); at 1
  // nearly key 3 (32767). Green's keys are equal: the key itself. Gain 0
  // or a detail limit at or below the start frequency leave no noise.
  struct Case {
    double gain, max_detail, shift;
    int red;
  } cases[] = {{0, 100, 0.5, 16384}, {3, 0, 0.5, 16384}, {0, 100, 0, 0}, {0, 100, 1, 32767}, {0, 100, -0.4, 0}};
  for (const auto& c : cases) {
    EffectHarness h(zephrons_descriptor_Texture(), 33, 17);
    fill_noise(h.input(0), 3);
    four_keys(h);
    h.set_number("Gain", c.gain);
    h.set_number("Max Detail", c.max_detail);
    h.set_number("Shift", c.shift);
    ASSERT_EQ(h.render(), 1);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 33; ++x) {
        ASSERT_EQ(out15(h, x, y, 0), c.red) << c.gain << " " << c.max_detail << " " << c.shift;
        ASSERT_EQ(out15(h, x, y, 1), 32767);
        ASSERT_EQ(out15(h, x, y, 2), 0);
        ASSERT_EQ(h.output().px(x, y)[3], h.input(0).px(x, y)[3]);
      }
  }
}

TEST(TextureFrame, MatteMixWeighsByInputBLuminance) {
  // Texture (16384, 32767, 0) over A = (1000, 2000, 3000); matte grey
  // 8192 has luminance 8192. (8192 T + 24576 A) >> 15: R 4846, G 9691,
  // B 2250; inverted (24576 T + 8192 A) >> 15: R 12538, G 25075, B 750.
  // With "Use Texture " on as well only the matte mix runs.
  struct Case {
    bool invert;
    int r, g, b;
  } cases[] = {{false, 4846, 9691, 2250}, {true, 12538, 25075, 750}};
  for (const auto& c : cases) {
    EffectHarness h(zephrons_descriptor_Texture(), 8, 8);
    h.input(0).fill(host16(1000), host16(2000), host16(3000), host16(500));
    h.input(1).fill(host16(8192), host16(8192), host16(8192));
    four_keys(h);
    h.set_number("Gain", 0);
    h.set_bool("Use Texture ", true);
    h.set_bool("Use Matte", true);
    h.set_bool("Invert Matte", c.invert);
    ASSERT_EQ(h.render(), 1);
    EXPECT_EQ(out15(h, 3, 4, 0), c.r) << c.invert;
    EXPECT_EQ(out15(h, 3, 4, 1), c.g) << c.invert;
    EXPECT_EQ(out15(h, 3, 4, 2), c.b) << c.invert;
    EXPECT_EQ(out15(h, 3, 4, 3), 500);
  }
}

TEST(TextureFrame, SameFrameOnOneAndFifteenThreads) {
  auto render = [](int threads) {
    ThreadsGuard g(threads);
    EffectHarness h(zephrons_descriptor_Texture(), 121, 67);
    h.set_option("Demos2: %s", 3);
    EXPECT_EQ(h.render(), 1);
    return std::vector<unsigned short>(h.output().img->data, h.output().img->data + 121 * 67 * 4);
  };
  EXPECT_EQ(render(1), render(15));
}

TEST(TexturePanel, PresetsWriteTheirValuesAndFreeYScale) {
  EffectHarness h(zephrons_descriptor_Texture(), 16, 16);
  ASSERT_EQ(h.render(), 1);
  Texture* e = static_cast<Texture*>(h.node()->effect);
  EXPECT_TRUE(e->y_scale.disabled);
  h.set_option("Demos1: %s", 4);  // Brushed Steel
  EXPECT_EQ(e->x_scale.value, 20);
  EXPECT_EQ(std::string(e->seq.text), "1234567654321");
  EXPECT_EQ(e->colour(0)->b, 32640);
  EXPECT_FALSE(e->match_scales.value);
  ASSERT_EQ(h.render(), 1);
  EXPECT_FALSE(e->y_scale.disabled);
  h.set_option("Demos2: %s", 10);  // Ripples
  EXPECT_NEAR(e->y_scale.value, 0.6060606060606061, 1e-12);
  EXPECT_EQ(e->colour(6)->r, 32512);
}

}  // namespace
