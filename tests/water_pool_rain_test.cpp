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
#include "water/Plip/Plip.h"
#include "water/Puddle/Puddle.h"
#include "water/common/pool_waves.h"
#include "water/common/rain_ripples.h"
#include "water/common/sine_table_1024.h"

const PluginDescriptor& zephrons_descriptor_Pool();
const PluginDescriptor& zephrons_descriptor_Pool3D();
const PluginDescriptor& zephrons_descriptor_Ripple();
const PluginDescriptor& zephrons_descriptor_Puddle();
const PluginDescriptor& zephrons_descriptor_Plip();
const PluginDescriptor& zephrons_descriptor_Puddle3D();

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
      {"PlipDefaults", zephrons_descriptor_Plip, {}, {"FillMode: %s"}, 0},
      // Cyan pool on over the white one, colours split, a matte.
      {"PlipTwoPoolsChromaticMatte",
       zephrons_descriptor_Plip,
       {{7, 1}, {8, 0.45}, {9, 0.5}, {12, 40}, {13, 3}, {45, 60}, {35, 1}},
       {"FillMode: %s"},
       0},
      {"PlipWildValues",
       zephrons_descriptor_Plip,
       {{3, 1e6}, {4, -30}, {5, 1e7}, {6, 0}, {46, -3}, {37, 1}, {42, -7}, {48, 12}},
       {"FillMode: %s"},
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

// The rain effects carry state from frame to frame, so their repeatability
// is a fixed frame sequence on fresh nodes (below), and a demo's change is
// not forwarded itself but each control it writes reports to the host.
std::vector<FamilyRow> rain_rows() {
  const std::vector<std::string> quiet = {"Demos: %s", "FillMode: %s", "Restart Rain"};
  std::vector<std::string> quiet3d = quiet;
  quiet3d.push_back("Fade Dir: %s");
  return {
      {"Puddle", zephrons_descriptor_Puddle, {}, quiet, 0, false},
      {"PuddleDry", zephrons_descriptor_Puddle, {{1, 0}}, quiet, 0},
      {"PuddleMapLit", zephrons_descriptor_Puddle, {{8, 1}, {12, 1}}, quiet, 0, false},
      {"Puddle3D", zephrons_descriptor_Puddle3D, {{20, 40}}, quiet3d, 0, false},
      {"Puddle3DDryFlat", zephrons_descriptor_Puddle3D, {{1, 0}, {24, 0}}, quiet3d, 0},
      {"Puddle3DWildValues",
       zephrons_descriptor_Puddle3D,
       {{1, 1e6}, {4, 0}, {3, -5}, {25, 9}, {26, -100}, {37, 0}, {21, 0}, {9, -1e9}},
       quiet3d,
       0,
       false},
  };
}

class RainFamilyTest : public ::testing::TestWithParam<FamilyRow> {};

TEST_P(RainFamilyTest, OutputAlphaIsInputA) { EXPECT_TRUE(family_checks::alpha_is_input_a(GetParam())); }
TEST_P(RainFamilyTest, FlatInputStaysFlat) { EXPECT_TRUE(family_checks::flat_stays_flat(GetParam())); }
TEST_P(RainFamilyTest, ForwardsAllButTheNamedControls) {
  FamilyRow row = GetParam();
  EffectHarness h(row.descriptor(), 16, 12);
  NodeQ7* node = h.node();
  for (int i = 0; i < node->num_controls(); ++i) {
    CWidget* w = node->control(i);
    const std::string name = w->name();
    const bool quiet = std::find(row.unforwarded.begin(), row.unforwarded.end(), name) != row.unforwarded.end();
    const int before = node->forwarded_changes;
    node->notify_control_changed(w, 2, 0);
    // A demo writes its eleven controls, each reported by the host.
    const int want = name == "Demos: %s" ? 11 : quiet ? 0 : 1;
    EXPECT_EQ(node->forwarded_changes - before, want) << name;
  }
}
INSTANTIATE_TEST_SUITE_P(Rows, RainFamilyTest, ::testing::ValuesIn(rain_rows()),
                         [](const ::testing::TestParamInfo<FamilyRow>& i) { return std::string(i.param.label); });

using Warnings = family_checks::WarningCatcher;

int in15(EffectHarness& h, int x, int y, int c) { return h.input(0).px(x, y)[c] >> 1; }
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

// ---------------------------------------------------------------- Plip

TEST(Plip, ProfileRisesAcrossTheZone) {
  struct Case {
    float ripples;
    int entry;
    double want, tolerance;
  } cases[] = {
      {1, 0, 0, 0},          // the inner edge itself is left out
      {1, 511, 1, 1e-4},     // mid-zone: both factors 1
      {2, 511, 0.5, 3e-3},   // two half-waves: 0.5 at mid-zone
      {2, 767, 0, 1e-4},     // and 0 at three quarters
      {1, 256, 0.5 * (0.5 + 0.5 * std::sin(0.25 * 3.141592653589793)), 2e-3},  // f = 1/4: window 1/2
  };
  for (const Case& c : cases) {
    RipplePool p;
    p.radius = 0.2f;
    p.zone = 0.5f;
    p.ripples = c.ripples;
    make_plip_profile(p);
    EXPECT_FLOAT_EQ(p.inner, 0.15f);
    EXPECT_FLOAT_EQ(p.outer, 0.25f);
    EXPECT_NEAR(p.profile[c.entry], c.want, c.tolerance) << c.ripples << " " << c.entry;
  }
}

TEST(Plip, PoolsAddTheirRingHeights) {
  // W 21, H 11: row 5 is v = 0.5. Zone 0.2 .. 0.3 around (0.5, 0.5):
  // x = 15 lies at d = 0.25, mid-zone (profile 1); x = 17 at 0.35, outside.
  WaterSurface s;
  s.width = 21;
  s.height = 11;
  PlipHeights h;
  for (int k : {0, 3}) {
    RipplePool& p = h.pools[k];
    p.cx = p.cy = 0.5f;
    p.radius = 0.25f;
    p.zone = 0.4f;
    p.ripples = 1;
    p.height = k == 0 ? 0.05f : 0.02f;
    p.active = 1;
    make_plip_profile(p);
  }
  float row[21];
  h.height_row(5, row, s);
  EXPECT_NEAR(row[15], 0.07, 1e-4);
  EXPECT_NEAR(row[5], 0.07, 1e-4);
  EXPECT_EQ(row[17], 0.0f);
  EXPECT_EQ(row[10], 0.0f);  // the centre: inside the inner radius
  h.pools[3].active = 0;
  h.height_row(5, row, s);
  EXPECT_NEAR(row[15], 0.05, 1e-4);
}

TEST(Plip, AllPoolsOffIsTheWaterAtRest) {
  EffectHarness plip(zephrons_descriptor_Plip(), 31, 23), ripple(zephrons_descriptor_Ripple(), 31, 23);
  fill_noise(plip.input(0), 42);
  fill_noise(ripple.input(0), 42);
  plip.set_bool("White Pool", false);
  ripple.set_number("X Amp", 0);
  ASSERT_EQ(plip.render(), 1);
  ASSERT_EQ(ripple.render(), 1);
  EXPECT_TRUE(same_output(plip, ripple));
  // A pool of no diameter adds nothing either.
  EffectHarness none(zephrons_descriptor_Plip(), 31, 23);
  fill_noise(none.input(0), 42);
  none.set_number("Ripple Diame", 0);
  ASSERT_EQ(none.render(), 1);
  EXPECT_TRUE(same_output(none, ripple));
}

TEST(Plip, BlendHundredCopiesTheSource) {
  EffectHarness h(zephrons_descriptor_Plip(), 20, 14);
  fill_noise(h.input(0), 8);
  h.set_number("Blend", 100);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(same_pixels(h.input(0), h.output()));
}

using family_checks::HandleDrag;

HANDLE_DRAGS(PoolRain,
             // The white pool's zone square at the outer ring's left end:
             // (200 - 1.15 x 400 x 0.3 / 2, 150) = (131, 150). Dragged to
             // x = 101: (200 - 101 - 60) x 4 / 120 = 1.3.
             HandleDrag{"PlipZone",
                        "Zephrons.Plip",
                        400,
                        300,
                        {},
                        "press 130.5 149.5; drag 100.5 149.5; release 100.5 149.5",
                        {{4, 1.3}, {3, 0.3}}},
             // The same square dragged onto the pool centre's pixel, x =
             // 200.5: (200 - 200.5 - 60) x 4 / 120 = -2.0166667, kept below
             // the control's range as the handle gives it.
             HandleDrag{"PlipZoneToCentre",
                        "Zephrons.Plip",
                        400,
                        300,
                        {},
                        "press 130.5 149.5; drag 200 149.5; release 200 149.5",
                        {{4, -2.0166667}}},
             // The radius circle is drawn at the radius: with "Radius" 0.25
             // its grip sits at (200 + 0.25 x 400, 150) = (300, 150), and
             // dragged to x = 340 it leaves (340 - 200) / 400 = 0.35. Pool3D
             // draws it at the same frame position.
             HandleDrag{"PoolRadius",
                        "Zephrons.Pool",
                        400,
                        300,
                        {"--set", "Radius=0.25"},
                        "press 299.5 149.5; drag 339.5 149.5; release 339.5 149.5",
                        {{2, 0.35}}},
             HandleDrag{"Pool3DRadius",
                        "Zephrons.Pool3D",
                        400,
                        300,
                        {"--set", "Radius=0.25"},
                        "press 299.5 149.5; drag 339.5 149.5; release 339.5 149.5",
                        {{2, 0.35}}});

// ---------------------------------------------------------------- rain

RainState rain_state(float rate) {
  RainState s;
  s.width = 40;
  s.height = 30;
  s.rate = rate;
  return s;
}

TEST(RainRipples, FreqFiveSpawnsThreeToSixLiveAndUpToFourteenPreRolled) {
  int live_low = 99, live_high = -1, pre_low = 99, pre_high = -1;
  for (int frame = 0; frame < 300; ++frame) {
    RainState s = rain_state(0.5f);
    s.random_state = rain_random_state(567, frame);
    spawn_rain_ripples(s, frame);
    live_low = std::min(live_low, (int)s.ripples.size());
    live_high = std::max(live_high, (int)s.ripples.size());
    RainState p = rain_state(0.5f);
    p.random_state = rain_random_state(567, frame);
    preroll_rain_ripples(p, frame, frame + 1);
    pre_low = std::min(pre_low, (int)p.ripples.size());
    pre_high = std::max(pre_high, (int)p.ripples.size());
  }
  EXPECT_EQ(live_low, 3);
  EXPECT_EQ(live_high, 6);
  EXPECT_GE(pre_low, 0);
  EXPECT_LE(pre_low, 1);
  EXPECT_GE(pre_high, 13);
  EXPECT_LE(pre_high, 14);
  // No rain: nothing spawned and nothing drawn.
  RainState dry = rain_state(0);
  dry.random_state = -5;
  spawn_rain_ripples(dry, 3);
  EXPECT_TRUE(dry.ripples.empty());
  EXPECT_EQ(dry.random_state, -5);
}

TEST(RainRipples, RingIsAmplitudeTimesSineBehindTheFront) {
  // 11 x 11, so both plane steps are 0.1. Centre (0.5, 0.5), R = 0.3 x 1,
  // amplitude 0.5, k = 10. The box starts at 5.5 - 3.3 = 2.2 pixels on both
  // axes: pixel (c, r) sits at ((c + 0.2) 0.1, (r + 0.2) 0.1).
  float* table = make_sine_table_1024();
  ASSERT_NE(table, nullptr);
  RainState s;
  s.width = s.height = 11;
  s.sine_table = table;
  s.impact = 1;
  RainRipple r;
  r.x = r.y = 0.5f;
  r.age = 1;
  r.speed = 0.3f;
  r.amplitude = 0.5f;
  r.decay = 0.6931f;
  s.ripples.push_back(r);
  std::vector<float> plane(121, 7.0f);
  add_ripple_heights(s, plane.data(), 1);
  const double pi = 3.14159265358979;
  struct Px {
    int c, r;
  } pixels[] = {{7, 5}, {5, 4}, {6, 6}, {3, 3}, {8, 5}, {0, 0}};
  for (const Px& p : pixels) {
    const double dx = (p.c + 0.2) * 0.1 - 0.5, dy = (p.r + 0.2) * 0.1 - 0.5;
    const double d = std::sqrt(dx * dx + dy * dy);
    const double want = d <= 0.3 ? 0.5 * std::sin(2 * pi * 10 * (0.3 - d)) : 0;
    // One table step of 2 pi / 1024.
    EXPECT_NEAR(plane[p.r * 11 + p.c], want, 0.5 * 2 * pi / 1024 + 1e-5) << p.c << ", " << p.r;
  }
  EXPECT_EQ(plane[5 * 11 + 8], 0.0f);  // d = 0.3206 > R
  EXPECT_EQ(plane[0], 0.0f);           // outside the box: cleared
  EXPECT_EQ(s.ripples[0].finished, 0);
  std::free(table);
}

TEST(RainRipples, ListIsCappedDroppingTheOldestWithOneWarning) {
  Warnings warn;
  RainState s = rain_state(6000);  // 60000 a frame, give or take two
  for (int frame = 0; frame < 3; ++frame) {
    s.random_state = rain_random_state(1, frame);
    spawn_rain_ripples(s, frame);
  }
  ASSERT_EQ(s.ripples.size(), kMaxRainRipples);
  int newest = 0;
  for (const RainRipple& r : s.ripples) newest += r.birth_frame == 2;
  EXPECT_GE(newest, 59998);
  EXPECT_EQ(s.ripples.back().birth_frame, 2);
  EXPECT_EQ(s.ripples.front().birth_frame, 1);
  size_t first = warn.text.find("Rain:");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(warn.text.find("Rain:", first + 1), std::string::npos) << warn.text;
}

TEST(RainRipples, FadeFactors) {
  struct Case {
    int direction;
    float low, high, c, want;
  } cases[] = {
      {1, 0, 1, 0.3f, 0.7f},      // Up: 1 - y
      {3, 0, 1, 0.25f, 0.75f},    // Right: 1 - x
      {2, 1, 0, 0.3f, 0.3f},      // Down, mirrored bounds: y
      {4, 1, 0, 0.8f, 0.8f},      // Left: x
      {1, 0.2f, 0.6f, 0.7f, 0},   // beyond the far bound
      {1, 0.2f, 0.6f, 0.1f, 1},   // before the near bound
      {1, 0.5f, 0.5f, 0.5f, 1},   // a step: 1 at the bound itself
      {1, 0.5f, 0.5f, 0.51f, 0},
      {0, 0.2f, 0.6f, 0.9f, 1},   // no fade
  };
  for (const Case& c : cases) {
    RainFade f;
    f.direction = c.direction;
    f.low = c.low;
    f.high = c.high;
    EXPECT_NEAR(rain_fade_factor(f, c.c), c.want, 1e-6) << c.direction << " " << c.c;
  }
}

// ---------------------------------------------------------------- Puddle

Puddle& puddle_of(EffectHarness& h) { return *static_cast<Puddle*>(h.node()->effect); }

int born_at(const Puddle& p, int frame) {
  int n = 0;
  for (const RainRipple& r : p.rain.ripples) n += r.birth_frame == frame;
  return n;
}

TEST(Puddle, RippleLivesTwentyTimesItsEndurance) {
  // Endurance 1: amplitude 0.004 at frame 20. Output Map skips the
  // retiring, so there the frame-0 drops stay.
  for (bool map : {false, true}) {
    EffectHarness h(zephrons_descriptor_Puddle(), 24, 18);
    fill_noise(h.input(0), 3);
    h.set_bool("Output Map", map);
    for (int f = 0; f <= 19; ++f) ASSERT_EQ(h.render(f), 1);
    const int first = born_at(puddle_of(h), 0);
    EXPECT_GE(first, 3);
    ASSERT_EQ(h.render(21), 1);
    EXPECT_EQ(born_at(puddle_of(h), 0), map ? first : 0) << "map " << map;
    EXPECT_GE(born_at(puddle_of(h), 2), 3);  // 19 frames old: alive
  }
}

TEST(Puddle, EarlierFrameKeepsOnlyRipplesBornByThen) {
  EffectHarness h(zephrons_descriptor_Puddle(), 24, 18);
  fill_noise(h.input(0), 3);
  for (int f = 0; f <= 10; ++f) ASSERT_EQ(h.render(f), 1);
  EXPECT_GT(born_at(puddle_of(h), 10), 0);
  ASSERT_EQ(h.render(5), 1);
  ASSERT_FALSE(puddle_of(h).rain.ripples.empty());
  for (const RainRipple& r : puddle_of(h).rain.ripples) EXPECT_LE(r.birth_frame, 5);
  // Frame 5 drawn again: its drops twice.
  const int twice = born_at(puddle_of(h), 5);
  EXPECT_EQ(twice % 2, 0);
  EXPECT_GE(twice, 6);
}

TEST(Puddle, OutputMapWithoutRipplesIsMidGrey) {
  EffectHarness h(zephrons_descriptor_Puddle(), 20, 12);
  fill_noise(h.input(0), 4);
  h.set_number("Rain Freq", 0);
  h.set_bool("Output Map", true);
  ASSERT_EQ(h.render(3), 1);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out15(h, x, y, c), 16383);
      ASSERT_EQ(out15(h, x, y, 3), in15(h, x, y, 3));
    }
}

TEST(Puddle, RestartAndDemosPreRollAtTheNextFrame) {
  EffectHarness h(zephrons_descriptor_Puddle(), 24, 18);
  fill_noise(h.input(0), 3);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_EQ(puddle_of(h).rain.ripples.size(), (size_t)born_at(puddle_of(h), 0));
  // Restart From -14: the frames -14 .. -1 pre-rolled, then frame 0 spawned.
  h.press("Restart Rain");
  EXPECT_TRUE(puddle_of(h).restart_pending.load());
  ASSERT_EQ(h.render(0), 1);
  EXPECT_FALSE(puddle_of(h).restart_pending.load());
  int early = 0;
  for (const RainRipple& r : puddle_of(h).rain.ripples) {
    EXPECT_GE(r.birth_frame, -14);
    early += r.birth_frame < 0;
  }
  EXPECT_GT(early, 0);
  // "Flood Alert" sets its controls and restarts.
  h.set_option("Demos: %s", 3);
  const Puddle& p = puddle_of(h);
  EXPECT_DOUBLE_EQ(p.rain_freq.value, 20);
  EXPECT_DOUBLE_EQ(p.rain_wave_height.value, 10);
  EXPECT_DOUBLE_EQ(p.index.value, 1.4);
  EXPECT_EQ(p.seed.value, 557);
  EXPECT_TRUE(puddle_of(h).restart_pending.load());
}

TEST(Puddle, FreshNodesRenderASequenceTheSame) {
  for (auto d : {zephrons_descriptor_Puddle, zephrons_descriptor_Puddle3D}) {
    EffectHarness a(d(), 40, 28), b(d(), 40, 28);
    for (EffectHarness* h : {&a, &b}) {
      fill_noise(h->input(0), 12);
      h->set_number("Rain Freq", 30);
      h->set_bool("Lighting", true);
      h->press("Restart Rain");
    }
    for (int f : {0, 1, 2, 3, 7, 8}) {
      ASSERT_EQ(a.render(f), 1);
      ASSERT_EQ(b.render(f), 1);
      EXPECT_TRUE(same_output(a, b)) << d().type_name << " frame " << f;
    }
    // The rain did show.
    EffectHarness dry(d(), 40, 28);
    fill_noise(dry.input(0), 12);
    dry.set_number("Rain Freq", 0);
    dry.set_bool("Lighting", true);
    ASSERT_EQ(dry.render(8), 1);
    EXPECT_GT(largest_difference(a, dry), 500) << d().type_name;
  }
}

TEST(Puddle3D, PlaneThatCannotBeFittedPassesTheSourceThrough) {
  Warnings warn;
  EffectHarness h(zephrons_descriptor_Puddle3D(), 20, 16);
  fill_noise(h.input(0), 15);
  h.set_number("Top Left_Y", 0);
  h.set_number("Top Left_X", 0.5);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(same_pixels(h.input(0), h.output()));
  EXPECT_NE(warn.text.find("Water:"), std::string::npos) << warn.text;
}

TEST(RainEffects, FramesUnderThreePixelsPassTheSourceThrough) {
  // Each with the one line of a refused frame.
  auto line = [](int w, int h) {
    return "Water: the " + std::to_string(w) + "x" + std::to_string(h) +
           " frame is too small for the water, which needs 3 pixels each way; the source is passed through.";
  };
  for (auto d : {zephrons_descriptor_Puddle, zephrons_descriptor_Puddle3D})
    for (bool map : {false, true}) {
      EffectHarness h(d(), 2, 9);
      fill_noise(h.input(0), 14);
      h.set_bool("Output Map", map);
      Warnings warn;
      ASSERT_EQ(h.render(0), 1);
      EXPECT_TRUE(same_pixels(h.input(0), h.output())) << d().type_name;
      EXPECT_EQ(warn.text, line(2, 9)) << d().type_name;
      EXPECT_EQ(h.node()->refused_frames, 1) << d().type_name;
    }
  for (auto d : {zephrons_descriptor_Pool, zephrons_descriptor_Pool3D, zephrons_descriptor_Plip})
    for (int w : {1, 2, 9}) {
      EffectHarness h(d(), w, w == 9 ? 2 : 5);
      fill_noise(h.input(0), 14);
      h.set_bool("Lighting", true);
      Warnings warn;
      ASSERT_EQ(h.render(0), 1);
      EXPECT_TRUE(same_pixels(h.input(0), h.output())) << d().type_name << " " << w;
      EXPECT_EQ(warn.text, line(w, w == 9 ? 2 : 5)) << d().type_name;
      EXPECT_EQ(h.node()->refused_frames, 1) << d().type_name << " " << w;
    }
}

}  // namespace
