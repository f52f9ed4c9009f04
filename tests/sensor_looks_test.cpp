// The camera and sensor looks: the six-point curve, InfraRed, Thermo and
// NightVision through their nodes, their handles through fxhost.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "effects/tv/InfraRed/InfraRed.h"
#include "effects/tv/NightVision/NightVision.h"
#include "effects/tv/Thermo/Thermo.h"
#include "effects/tv/six_point_curve.h"
#include "family_checks.h"
#include "film_frames.h"
#include "fxhost_run.h"
#include "host/image_io.h"
#include "host_pixels.h"
#include "imagelib/recursive_gaussian.h"

const PluginDescriptor& zephrons_descriptor_InfraRed();
const PluginDescriptor& zephrons_descriptor_Thermo();
const PluginDescriptor& zephrons_descriptor_NightVision();

namespace {

using namespace film_frames;

InfraRed* infrared(EffectHarness& h) { return static_cast<InfraRed*>(h.node()->effect); }
Thermo* thermo(EffectHarness& h) { return static_cast<Thermo*>(h.node()->effect); }
NightVision* night(EffectHarness& h) { return static_cast<NightVision*>(h.node()->effect); }

// ---------------------------------------------------------------- six-point curve

TEST(SixPointCurve, SelectionSortOrder) {
  // The y values name the points. Equal x: each pass swaps the first of the
  // greatest to the end, so the first point ends last.
  struct Case {
    float x[6];
    float order[6];  // the y values after the sort
  } cases[] = {
      {{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {1, 2, 3, 4, 5, 0}},
      // 0.9 goes last; then point 0 swaps with point 5, then point 5 (now
      // first) with point 3 (0.1).
      {{0.5f, 0.2f, 0.5f, 0.1f, 0.9f, 0.5f}, {3, 1, 2, 5, 0, 4}},
      // MoonLight's green: Green4 (0.946) lies right of Green5 (0.694).
      {{0, 0.155f, 0.425f, 0.946f, 0.694f, 0.998f}, {0, 1, 2, 4, 3, 5}},
  };
  for (const Case& c : cases) {
    float xs[6], ys[6];
    for (int k = 0; k < 6; ++k) xs[k] = c.x[k], ys[k] = (float)k;
    sort_six_points(xs, ys);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(ys[k], c.order[k]) << k;
    for (int k = 1; k < 6; ++k) EXPECT_LE(xs[k - 1], xs[k]);
  }
}

TEST(SixPointCurve, MoonLightSortsGreen4AfterGreen5) {
  EffectHarness h(zephrons_descriptor_InfraRed(), 8, 4);
  h.set_option("Demos: %s", 3);
  InfraRed* e = infrared(h);
  EXPECT_DOUBLE_EQ(e->points[9].x, 0.946);
  EXPECT_DOUBLE_EQ(e->points[10].x, 0.694);
  // The curve near its fifth point (index 4 of 7 along the points, just
  // past the spline's sample 4 x 4095 / 7) has Green5's y, 0.964, and its
  // sixth (sample 5 x 4095 / 7) Green4's, 0.97.
  float xs[4096], ys[4096];
  e->curve(1).sample(4096, xs, ys);
  EXPECT_NEAR(xs[2340], 0.694, 1e-3);
  EXPECT_NEAR(ys[2340], 0.964, 1e-3);
  EXPECT_NEAR(xs[2925], 0.946, 1e-3);
  EXPECT_NEAR(ys[2925], 0.97, 1e-3);
}

TEST(SixPointCurve, TableHoldsValuesOutsideZeroToOne) {
  // 1.25 -> 0.99999 x 4096 = 4095.96 -> 4095; -0.5 -> 0; 0.5001 -> 2048.4.
  struct Case {
    double y;
    int entry;
  } cases[] = {{1.25, 4095}, {1, 4095}, {-0.5, 0}, {0.5001, 2048}};
  for (const Case& c : cases) {
    PositionControlQ7 p[6];
    SixPointCurve k;
    for (int i = 0; i < 6; ++i) {
      p[i].x = i / 5.0;
      p[i].y = c.y;
      k.points[i] = &p[i];
    }
    uint16_t table[4096];
    six_point_table(k, 4096, 4096, table);
    for (int i = 0; i < 4096; i += 455) EXPECT_EQ(table[i], c.entry) << c.y << " at " << i;
  }
}

// ---------------------------------------------------------------- InfraRed

// Every point of channel c's curve at height y (x spread evenly).
void flat_curve(InfraRed* e, int c, double y) {
  for (int k = 0; k < 6; ++k) e->points[6 * c + k].set(0, k / 5.0, y);
}

TEST(InfraRed, PointAboveOneMapsTo32760) {
  EffectHarness h(zephrons_descriptor_InfraRed(), 16, 8);
  fill_noise(h.input(0), 3);
  for (int c = 0; c < 3; ++c) flat_curve(infrared(h), c, 1.25);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(output_is(h, [](const int*, int) { return 32760; }, 3));
}

TEST(InfraRed, ChannelChosenByTheStrongestAndTiesReadRed) {
  // Soften off: the picture itself chooses. Each pixel's output is the
  // tables at the chosen channel's value >> 3.
  struct Case {
    int r, g, b;
    int chosen;
  } cases[] = {{16000, 16000, 16000, 0}, {20000, 20000, 8000, 0}, {8000, 20000, 20000, 0}, {20000, 8000, 20000, 0},
               {9000, 20000, 3000, 1},   {9000, 3000, 20000, 2},   {30000, 100, 100, 0}};
  const int n = (int)(sizeof cases / sizeof cases[0]);
  EffectHarness h(zephrons_descriptor_InfraRed(), n, 1);
  for (int i = 0; i < n; ++i) set15(h.input(0), i, 0, cases[i].r, cases[i].g, cases[i].b, 32767);
  h.set_bool("Soften", false);
  ASSERT_EQ(h.render(), 1);
  InfraRed* e = infrared(h);
  for (int i = 0; i < n; ++i) {
    const int v[3] = {cases[i].r, cases[i].g, cases[i].b};
    const int index = v[cases[i].chosen] >> 3;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(v15(h.output(), i, 0, c), e->tables[c][index] * 8) << i << " " << c;
  }
}

TEST(InfraRed, BwTakesRedAndGreenOnly) {
  // Flat curves at 0, 0.2501 and 0.5001 give 0, 1024 x 8 and 2048 x 8.
  struct Case {
    double r, g, b;
    int grey;  // (6 R + 10 G) >> 4
  } cases[] = {{0, 0, 1, 0}, {0.5001, 0, 1, 6 * 16384 >> 4}, {0, 0.2501, 0, 10 * 8192 >> 4},
               {0.5001, 0.2501, 0.5001, (6 * 16384 + 10 * 8192) >> 4}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_InfraRed(), 6, 3);
    fill_noise(h.input(0), 9);
    flat_curve(infrared(h), 0, c.r);
    flat_curve(infrared(h), 1, c.g);
    flat_curve(infrared(h), 2, c.b);
    h.set_bool("BW", true);
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(output_is(h, [&](const int*, int) { return c.grey; }, 3)) << c.r << " " << c.g << " " << c.b;
  }
}

TEST(InfraRed, WithoutSofteningThePictureChooses) {
  // Columns of pure red and pure green: each reads full scale in its own
  // channel, so unsoftened every pixel maps alike; softened, the blurred
  // neighbours change the choice and a pixel reads a 0.
  struct Case {
    bool soften;
    double softening;
    bool uniform;
  } cases[] = {{false, 8, true}, {true, 0, true}, {true, 8, false}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_InfraRed(), 12, 6);
    fill_with(h.input(0), [](int x, int, int ch) { return ch == 3 ? 32767 : ch == x % 2 ? 32767 : 0; });
    h.set_bool("Soften", c.soften);
    h.set_number("Softening", c.softening);
    ASSERT_EQ(h.render(), 1);
    const int first = v15(h.output(), 0, 0, 0);
    bool uniform = true;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 12; ++x) uniform = uniform && v15(h.output(), x, y, 0) == first;
    EXPECT_EQ(uniform, c.uniform) << c.soften << " " << c.softening;
  }
}

TEST(InfraRed, MovingAPointWithinItsPlaceKeepsThePicture) {
  auto render = [](double red3_x) {
    EffectHarness h(zephrons_descriptor_InfraRed(), 24, 8);
    fill_noise(h.input(0), 5);
    h.set_number("Red3_X", red3_x);
    EXPECT_EQ(h.render(), 1);
    return colours_of(h.output());
  };
  const std::vector<unsigned short> base = render(0.43);
  EXPECT_EQ(render(0.3), base);   // still between Red2 (0.26) and Red4 (0.77)
  EXPECT_EQ(render(0.7), base);
  EXPECT_NE(render(0.9), base);   // past Red4: the order changes
}

TEST(InfraRed, EveryDemoTurnsSoftenOff) {
  for (int demo = 0; demo < 4; ++demo) {
    EffectHarness h(zephrons_descriptor_InfraRed(), 8, 4);
    fill_noise(h.input(0), 1);
    h.set_bool("Soften", true);
    h.set_option("Demos: %s", demo);
    EXPECT_FALSE(infrared(h)->soften.value) << demo;
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(infrared(h)->softening.disabled) << demo;
    EXPECT_TRUE(infrared(h)->blend.disabled);
  }
}

TEST(InfraRed, Landscape3SurvivesSaveAndLoad) {
  fxhost_run::Scratch dir;
  const std::string in = std::string(ZEPHRONS_SOURCE_DIR) + "/tests/data/chelsea.png";
  fxhost_run::Result r = fxhost_run::run(dir, {"render", "Zephrons.InfraRed", "-i", in, "--set",
                                               "Demos: %s=Landscape3", "-o", dir / "a.png", "--save", dir / "n.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string saved = fxhost_run::read_all(dir / "n.txt");
  EXPECT_NE(saved.find("Red5_Y 1.25"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Green5_Y 1.05"), std::string::npos);
  r = fxhost_run::run(dir, {"render", "Zephrons.InfraRed", "-i", in, "--load", dir / "n.txt", "-o", dir / "b.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fxhost_run::read_all(dir / "a.png"), fxhost_run::read_all(dir / "b.png"));
  // The panel refuses the same value.
  r = fxhost_run::run(dir, {"render", "Zephrons.InfraRed", "--size", "8x8", "--set", "Red5_Y=1.25", "-o",
                            dir / "c.png"});
  EXPECT_NE(r.status, 0);
}

TEST(InfraRed, CurveButtons) {
  EffectHarness h(zephrons_descriptor_InfraRed(), 8, 4);
  InfraRed* e = infrared(h);
  h.press("Inv Green");
  EXPECT_NEAR(e->points[6].y, 1 - 0.18, 1e-12);
  EXPECT_NEAR(e->points[11].y, 1 - 0.05, 1e-12);
  EXPECT_DOUBLE_EQ(e->points[0].y, 0.28);
  h.press("Flip Blue");
  EXPECT_NEAR(e->points[12].x, 1 - 0.001, 1e-12);
  EXPECT_NEAR(e->points[17].x, 1 - 0.998, 1e-12);
}

// ---------------------------------------------------------------- Thermo

// Renders a grey picture of one value per pixel, soften off.
std::vector<std::vector<int>> thermo_greys(const std::vector<int>& greys, double gamma, double boost = 100) {
  EffectHarness h(zephrons_descriptor_Thermo(), (int)greys.size(), 1);
  for (size_t i = 0; i < greys.size(); ++i) set15(h.input(0), (int)i, 0, greys[i], greys[i], greys[i], 32767);
  h.set_bool("Soften", false);
  h.set_number("Gamma", gamma);
  h.set_number("Luminance Bo", boost);
  EXPECT_EQ(h.render(), 1);
  std::vector<std::vector<int>> out;
  for (size_t i = 0; i < greys.size(); ++i)
    out.push_back({v15(h.output(), (int)i, 0, 0), v15(h.output(), (int)i, 0, 1), v15(h.output(), (int)i, 0, 2)});
  return out;
}

TEST(Thermo, LiftFollowsGammaUpTo16383) {
  // Gamma 1: lift[k] = trunc(k / 16383 x 32767 + 0.5): lift[1000] = 2000,
  // lift[2047] = 4094 (4094.1 + 0.5). Brightness 8000 reads lift[1000] and
  // becomes 10000; 20000 and 30000 both read lift[2047]: 24094 and 32767
  // (34094 held). Gamma 0 lifts nothing, so those brightnesses themselves
  // give the same colours.
  const std::vector<std::vector<int>> lifted = thermo_greys({8000, 20000, 30000}, 1);
  const std::vector<std::vector<int>> plain = thermo_greys({10000, 24094, 32767}, 0);
  EXPECT_EQ(lifted, plain);
  EXPECT_NE(thermo_greys({8000}, 0)[0], lifted[0]);
}

TEST(Thermo, ZeroBoostGivesOneColour) {
  EffectHarness h(zephrons_descriptor_Thermo(), 20, 10);
  fill_noise(h.input(0), 8);
  h.set_number("Luminance Bo", 0);
  ASSERT_EQ(h.render(), 1);
  const int r = v15(h.output(), 0, 0, 0), g = v15(h.output(), 0, 0, 1), b = v15(h.output(), 0, 0, 2);
  EXPECT_TRUE(output_is(h, [&](const int*, int c) { return c == 0 ? r : c == 1 ? g : b; }, 3));
}

// The hue in degrees of a 15-bit colour.
double hue_of(const std::vector<int>& c) {
  const double r = c[0], g = c[1], b = c[2];
  const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  if (mx == mn) return 0;
  double h = mx == r ? (g - b) / (mx - mn) : mx == g ? 2 + (b - r) / (mx - mn) : 4 + (r - g) / (mx - mn);
  h *= 60;
  return h < 0 ? h + 360 : h;
}

TEST(Thermo, DefaultCurvesBlueInTheDarkRedInTheLight) {
  // Dark: the temperature curve at its start, 0.143: hue (3200 - 457) x 8
  // of 32768, 241 degrees, at intensity 0.5. Light: 0.98, a hue of 64 x 8,
  // 5.6 degrees, at 0.9.
  const std::vector<std::vector<int>> c = thermo_greys({0, 32767}, 1);
  EXPECT_NEAR(hue_of(c[0]), 241, 2);
  EXPECT_NEAR(std::max(c[0][0], std::max(c[0][1], c[0][2])), 16384, 40);
  EXPECT_LT(hue_of(c[1]), 10);
  EXPECT_GT(c[1][0], 29000);
}

TEST(Thermo, SofteningScalesWithTheWidth) {
  struct Case {
    double softening;
    int width;
    float amount;
  } cases[] = {{8, 1440, 16}, {8, 720, 8}, {8, 360, 4}, {20, 1920, 53.333332f}};
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(thermo_blur_amount(c.softening, 720.0f / (float)c.width), c.amount) << c.width;
}

TEST(Thermo, Softening8At1440BlursWithRadius16) {
  // The softened brightness of a 1440-wide frame at "Softening" 8 is the
  // brightness blurred at 16: Thermo unsoftened over that blurred picture
  // gives the same frame.
  const int W = 1440, H = 12;
  EffectHarness soft(zephrons_descriptor_Thermo(), W, H);
  fill_noise(soft.input(0), 12);
  fill_with(soft.input(0), [&](int x, int y, int c) { return c == 3 ? 32767 : v15(soft.input(0), x, y, c); });
  RgbaImage grey(W, H), blurred(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int in[3] = {v15(soft.input(0), x, y, 0), v15(soft.input(0), x, y, 1), v15(soft.input(0), x, y, 2)};
      const uint16_t g = (uint16_t)grey_of(in);
      grey.at(x, y) = RgbaPixel{g, g, g, 32767};
    }
  recursive_gaussian_blur_channel(&blurred, 16, &grey, 2, 0, 1);
  EffectHarness plain(zephrons_descriptor_Thermo(), W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int v = blurred.at(x, y).r;
      set15(plain.input(0), x, y, v, v, v, 32767);
    }
  soft.set_number("Softening", 8);
  plain.set_bool("Soften", false);
  ASSERT_EQ(soft.render(), 1);
  ASSERT_EQ(plain.render(), 1);
  EXPECT_EQ(colours_of(soft.output()), colours_of(plain.output()));
}

TEST(Thermo, EveryPresetSoftensAtFullBoostAndGammaOne) {
  const char* presets[] = {"Basic", "Ripple", "Cold", "Hot"};
  const double softening[] = {20, 80, 20, 20};
  for (int p = 0; p < 4; ++p) {
    EffectHarness h(zephrons_descriptor_Thermo(), 8, 4);
    h.set_bool("Soften", false);
    h.set_number("Luminance Bo", 40);
    h.set_number("Gamma", 3);
    h.press(presets[p]);
    Thermo* e = thermo(h);
    EXPECT_TRUE(e->soften.value) << presets[p];
    EXPECT_EQ(e->softening.value, softening[p]);
    EXPECT_EQ(e->luminance_boost.value, 100);
    EXPECT_EQ(e->gamma.value, 1);
  }
  // Cold lists its temperature points right to left: Temperature6 sorts first.
  EffectHarness h(zephrons_descriptor_Thermo(), 8, 4);
  h.press("Cold");
  float xs[3201], ys[3201];
  thermo(h)->temperature_curve().sample(3201, xs, ys);
  EXPECT_NEAR(xs[3200 / 7], 0.21, 2e-3);
  EXPECT_NEAR(ys[3200 / 7], 0.25, 2e-3);
}

// ---------------------------------------------------------------- NightVision

// The framework's gamma table at gamma 1.
int gamma_one(int i) {
  const float t = std::pow((float)i * (1.0f / 32767.0f), 1.0f) * 32768.0f + 0.5f;
  const int v = (int)(t > 32768.0f ? 32768.0f : t);
  return v > 32767 ? 32767 : v;
}

TEST(NightVision, PlainChainIsTheTintedLuma) {
  EffectHarness h(zephrons_descriptor_NightVision(), 40, 20);
  fill_noise(h.input(0), 6);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(output_is(h, [](const int* in, int c) {
    return c == 3 ? in[3] : c == 1 ? gamma_one(grey_of(in)) : 0;
  }));
}

TEST(NightVision, ZeroContrastKeepsOnlyFullScale) {
  EffectHarness h(zephrons_descriptor_NightVision(), 30, 10);
  fill_noise(h.input(0), 2);
  for (int x = 0; x < 30; x += 7) set15(h.input(0), x, 3, 32767, 32767, 32767, 20000);
  h.set_number("Contrast", 0);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(output_is(h, [](const int* in, int c) {
    return c == 3 ? in[3] : c == 1 && grey_of(in) == 32767 ? 32767 : 0;
  }));
}

// A NightVision frame of noise through a fresh node with the settings.
std::vector<unsigned short> night_frame(int w, int hgt, const Settings& s) {
  EffectHarness h(zephrons_descriptor_NightVision(), w, hgt);
  fill_noise(h.input(0), 4);
  set_all(h, s);
  EXPECT_EQ(h.render(), 1);
  return pixels_of(h.output());
}

TEST(NightVision, GrainLeavesWhatItShould) {
  // Amount 0: every grain value is 0 and the picture is as without grain.
  // With the bias, white takes none (a white tint keeps white white);
  // without, it does. Sizes 1 and 3 at width 720: single pixels and blobs
  // of radius 3.
  struct Case {
    const char* what;
    Settings with;
    int fill;  // -1 noise
    bool same;
  } cases[] = {
      {"amount 0", {{"Add Grain", 1}, {"Grain Amt", 0}}, -1, true},
      {"amount 0, blobs", {{"Add Grain", 1}, {"Grain Amt", 0}, {"Grain Size", 3}}, -1, true},
      {"white, bias", {{"Add Grain", 1}, {"Grain Amt", 60}, {"Luminance Bi", 1}}, 32767, true},
      {"white, bias, blobs", {{"Add Grain", 1}, {"Grain Amt", 60}, {"Luminance Bi", 1}, {"Grain Size", 3}}, 32767,
       true},
      {"white", {{"Add Grain", 1}, {"Grain Amt", 60}}, 32767, false},
      {"grey, bias", {{"Add Grain", 1}, {"Grain Amt", 60}, {"Luminance Bi", 1}}, 9000, false},
  };
  for (const Case& c : cases) {
    auto frame = [&](const Settings& s) {
      EffectHarness h(zephrons_descriptor_NightVision(), 720, 24);
      if (c.fill < 0)
        fill_noise(h.input(0), 4);
      else
        fill15(h.input(0), c.fill, c.fill, c.fill, 32767);
      h.set_colour("Tint", 1, 1, 1, 1);
      set_all(h, s);
      EXPECT_EQ(h.render(), 1);
      return pixels_of(h.output());
    };
    EXPECT_EQ(frame(c.with) == frame({}), c.same) << c.what;
  }
}

TEST(NightVision, GrainRunsOnFromFrameToFrame) {
  EffectHarness h(zephrons_descriptor_NightVision(), 64, 16);
  fill15(h.input(0), 12000, 12000, 12000, 32767);
  h.set_bool("Add Grain", true);
  ASSERT_EQ(h.render(0), 1);
  const std::vector<unsigned short> first = pixels_of(h.output());
  ASSERT_EQ(h.render(0), 1);
  EXPECT_NE(pixels_of(h.output()), first);
}

TEST(NightVision, FreshNodesOnAnyThreadCountAgree) {
  // Blobs of radius 3 (size 3 at 720) reach into the bands above and below.
  const Settings s = {{"Add Grain", 1}, {"Grain Size", 3}, {"Grain Amt", 40}, {"Luminance Bi", 1}};
  std::vector<unsigned short> frames[3];
  const int threads[3] = {1, 3, 15};
  for (int i = 0; i < 3; ++i) {
    ThreadsGuard g(threads[i]);
    frames[i] = night_frame(720, 61, s);
  }
  EXPECT_EQ(frames[0], frames[1]);
  EXPECT_EQ(frames[0], frames[2]);
}

// The green of a white picture through the border alone (all else off).
struct BorderProbe {
  int x, y;
  int green;
};

TEST(NightVision, BorderFactors) {
  // 400 x 100, centre (200, 50); "Edge Softnes" 98: E = 1, the factor
  // falls linearly, f = 1 - d. Binocular, separation 0.5: eyes at 100 and
  // 300; clear radius 0.6: R = 120.
  struct Case {
    const char* what;
    Settings s;
    double aspect;
    std::vector<BorderProbe> probes;
  } cases[] = {
      {"binocular",
       {{"Border Type: %s", 1}, {"Clear Radius", 0.6}, {"Separation", 0.5}, {"Edge Softnes", 98}},
       1,
       {{100, 50, 32767}, {300, 50, 32767},
        // 80 from the left eye, 120 from the right: 32767 x (1 - 80 / 120).
        {180, 50, 10922},
        {150, 50, 19114},  // 50 from the left eye: x 7 / 12
        {250, 50, 19114},  // and from the right
        {200, 50, 5461},   // 100 from both: x 1 / 6
        {0, 50, 5461}}},  // 100 from the left eye
      {"monocular, aspect 2",
       // R = 100 x 0.5 x ... at 400 wide: clear radius 0.5, R = 100; rows
       // count half under aspect 2: 40 rows up is d = 0.2.
       {{"Clear Radius", 0.5}, {"Edge Softnes", 98}},
       2,
       {{200, 90, 26213}, {240, 50, 19660}, {200, 50, 32767}}},
      {"monocular, aspect 1",
       {{"Clear Radius", 0.5}, {"Edge Softnes", 98}},
       1,
       {{200, 90, 19660}, {240, 50, 19660}}},
      {"edge softness 100", {{"Edge Softnes", 100}}, 1, {{200, 50, 0}, {10, 10, 0}}},
  };
  for (const Case& c : cases) {
    host_set_pixel_aspect(c.aspect);
    EffectHarness h(zephrons_descriptor_NightVision(), 400, 100);
    fill15(h.input(0), 32767, 32767, 32767, 32767);
    h.set_bool("Do Border", true);
    set_all(h, c.s);
    ASSERT_EQ(h.render(), 1);
    host_set_pixel_aspect(1);
    for (const BorderProbe& p : c.probes) {
      EXPECT_NEAR(v15(h.output(), p.x, p.y, 1), p.green, 1) << c.what << " at " << p.x << ", " << p.y;
      EXPECT_EQ(v15(h.output(), p.x, p.y, 0), 0);
    }
  }
}

TEST(NightVision, ZeroClearRadiusFromASavedNodeIsBlack) {
  EffectHarness h(zephrons_descriptor_NightVision(), 50, 20);
  fill15(h.input(0), 32767, 32767, 32767, 32767);
  h.set_bool("Do Border", true);
  night(h)->clear_radius.set(0, 0.0);  // below the panel's 0.01, as a saved node may hold
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(output_is(h, [](const int* in, int c) { return c == 3 ? in[3] : 0; }));
}

TEST(NightVision, TransparentReticleChangesNothing) {
  const char* types[] = {"Type 1", "Type 2", "Type 3", "Type 4", "Type 5"};
  const std::vector<unsigned short> none = night_frame(90, 60, {});
  for (int t = 1; t <= 5; ++t) {
    EffectHarness h(zephrons_descriptor_NightVision(), 90, 60);
    fill_noise(h.input(0), 4);
    h.set_option("Reticle Type: %s", t);
    ASSERT_EQ(h.render(), 1);
    EXPECT_NE(pixels_of(h.output()), none) << types[t - 1];
    h.set_colour("Colour", 0.5, 0.5, 0.5, 0);
    ASSERT_EQ(h.render(), 1);
    EXPECT_EQ(pixels_of(h.output()), none) << types[t - 1];
  }
}

TEST(NightVision, ReticleCircleStretchesWithThePixelAspect) {
  // Type 1, size 0.5 at 200 wide: V = 50, U = 50 x aspect. A point of the
  // circle at 45 degrees: (135, 135) above the centre (100, 100) at
  // aspect 1, (135, 171) at aspect 2.
  struct Case {
    double aspect;
    int x, y;
    bool drawn;
  } cases[] = {{1, 135, 135, true}, {1, 135, 171, false}, {2, 135, 171, true}, {2, 135, 135, false}};
  for (const Case& c : cases) {
    host_set_pixel_aspect(c.aspect);
    EffectHarness h(zephrons_descriptor_NightVision(), 200, 200);
    fill15(h.input(0), 0, 0, 0, 32767);
    h.set_option("Reticle Type: %s", 1);
    h.set_number("Size", 0.5);
    ASSERT_EQ(h.render(), 1);
    host_set_pixel_aspect(1);
    EXPECT_EQ(v15(h.output(), c.x, c.y, 0) > 8000, c.drawn) << c.aspect << " " << c.x << ", " << c.y;
  }
}

TEST(NightVision, TypeFourHalfLinePointsToThePictureTop) {
  fxhost_run::Scratch dir;
  const fxhost_run::Result r =
      fxhost_run::run(dir, {"render", "Zephrons.NightVision", "--size", "120x120", "--set", "Reticle Type: %s=Type 4",
                            "--set", "Brightness=0", "-o", dir / "t4.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string error;
  _image_str* img = image_read(dir / "t4.png", &error);
  ASSERT_NE(img, nullptr) << error;
  // Host rows run bottom first: the file's upper half is rows 60 up. Size
  // 0.6: radius 36; the half line at column 60 from the centre to 36 above.
  auto lit = [&](int x, int y) { return img->data[((size_t)y * img->width + x) * img->channels] > 16000; };
  EXPECT_TRUE(lit(60, 60 + 18));
  EXPECT_FALSE(lit(60, 60 - 18));
  img_delete(img);
}

TEST(NightVision, NewNodeHoldsTheTableDefaults) {
  EffectHarness h(zephrons_descriptor_NightVision(), 8, 8);
  NightVision* e = night(h);
  EXPECT_EQ(e->demos.value, 1);
  EXPECT_EQ(e->contrast.value, 100);
  EXPECT_EQ(e->brightness.value, 100);
  EXPECT_EQ(e->lift.value, 0);
  EXPECT_FALSE(e->do_highlight.value);
  EXPECT_FALSE(e->do_border.value);
  EXPECT_EQ(e->tint.g, 32767);
  EXPECT_EQ(e->tint.r, 0);
  // 0.499992 x 32767.5 = 16383.5; the alpha's 2.00003 is held to 1.
  EXPECT_EQ(e->colour.r, 16383);
  EXPECT_EQ(e->colour.a, 32767);
}

TEST(NightVision, PresetBKeepsTheGrainSettings) {
  EffectHarness h(zephrons_descriptor_NightVision(), 8, 8);
  h.set_bool("Add Grain", true);
  h.set_bool("Do Grain Def", true);
  h.set_number("Grain Amt", 77);
  h.set_number("Grain Size", 5);
  h.set_number("Grain Defocu", 7);
  h.set_option("Demos: %s", 1);
  NightVision* e = night(h);
  EXPECT_EQ(e->grain_amount.value, 77);
  EXPECT_EQ(e->grain_size.value, 5);
  EXPECT_EQ(e->grain_defocus.value, 7);
  EXPECT_FALSE(e->add_grain.value);
  EXPECT_FALSE(e->do_grain_defocus.value);
  EXPECT_EQ(e->brightness.value, 500);
  // The tint's green, 51000 / 32767 at the host, comes back at full scale.
  EXPECT_EQ(e->tint.g, 32767);
  EXPECT_EQ(e->tint.r, 17085);
}

TEST(NightVision, PresetsCAndGDifferInFourControls) {
  auto values = [](int preset) {
    EffectHarness h(zephrons_descriptor_NightVision(), 8, 8);
    h.set_option("Demos: %s", preset);
    std::vector<std::pair<std::string, double>> v;
    for (int i = 1; i < h.node()->descriptor.num_controls; ++i) {
      const ControlSpec& s = h.node()->descriptor.controls[i];
      if (s.type != ControlType::Numeric && s.type != ControlType::Boolean && s.type != ControlType::Option) continue;
      v.push_back({s.name, h.control(s.name)->value_at(0).v[0]});
    }
    return v;
  };
  const auto c = values(2), g = values(6);
  ASSERT_EQ(c.size(), g.size());
  std::vector<std::string> differ;
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i].second != g[i].second) differ.push_back(c[i].first);
  EXPECT_EQ(differ, (std::vector<std::string>{"Luminance Bi", "Border Type: %s", "Clear Radius", "Separation"}));
}

TEST(NightVision, SeparationOnlyForTwoEyes) {
  struct Case {
    bool border;
    int type;  // 0-based
    bool available;
  } cases[] = {{false, 0, false}, {false, 1, false}, {true, 0, false}, {true, 1, true}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_NightVision(), 8, 8);
    h.set_option("Border Type: %s", c.type);
    h.set_bool("Do Border", c.border);
    EXPECT_EQ(!night(h)->separation.disabled, c.available) << c.border << " " << c.type;
    h.set_bool("Do Border", !c.border);
    h.render();
    h.set_bool("Do Border", c.border, false);
    h.render();  // the frame's greying follows the controls too
    EXPECT_EQ(!night(h)->separation.disabled, c.available) << c.border << " " << c.type;
  }
}

// ---------------------------------------------------------------- handles

using family_checks::HandleDrag;

// Viewer pixel (X, Y) reaches the overlay as (X + 0.5, H - Y - 0.5).
HANDLE_DRAGS(SensorLooks,
             // InfraRed 200 x 100: Red2 (0.26, 0.63) sits at (52, 63) y up,
             // viewer (52, 36.5); dragged to viewer (99.5, 49.5): (0.5, 0.5).
             HandleDrag{"InfraRedRed2",
                        "Zephrons.InfraRed",
                        200,
                        100,
                        {},
                        "press 51.5 36.5; drag 99.5 49.5; release 99.5 49.5",
                        {{7, 0.5}, {8, 0.5}}},
             // Thermo 200 x 100: Intensity4 (0.571, 0.9) at (114.2, 90),
             // viewer (113.7, 9.5); dragged to (39.5, 74.5): (0.2, 0.25).
             HandleDrag{"ThermoIntensity4",
                        "Zephrons.Thermo",
                        200,
                        100,
                        {},
                        "press 113.7 9.5; drag 39.5 74.5; release 39.5 74.5",
                        {{23, 0.2}, {24, 0.25}}},
             // NightVision 400 x 200, binocular, clear radius 0.3,
             // separation 0.5: the handle at 300 + 60 = 360; dragged to
             // x 250: (250 / 400 - 0.75) x 2 = -0.25, past the right eye's
             // centre and unclamped.
             HandleDrag{"NightVisionBinocular",
                        "Zephrons.NightVision",
                        400,
                        200,
                        {"--set", "Do Border=1", "--set", "Border Type: %s=Binocular", "--set", "Clear Radius=0.3",
                         "--set", "Separation=0.5"},
                        "press 359.5 99.5; drag 249.5 99.5; release 249.5 99.5",
                        {{28, -0.25}}},
             // The centre crosshair (shown with the border on) to (0.25, 0.75).
             HandleDrag{"NightVisionCentre",
                        "Zephrons.NightVision",
                        400,
                        200,
                        {"--set", "Do Border=1"},
                        "press 199.5 99.5; drag 99.5 49.5; release 99.5 49.5",
                        {{19, 0.25}, {20, 0.75}}});

// ---------------------------------------------------------------- the family table

std::vector<FamilyRow> sensor_rows() {
  FamilyRow ir{"InfraRed", zephrons_descriptor_InfraRed, {}, {"Demos: %s"}, 0, false};
  ir.presets = {"Demos: %s", "Inv Red", "Inv Green", "Inv Blue", "Flip Red", "Flip Green", "Flip Blue"};
  ir.out_of_range = {{{"Softening", 1e9}}, {{"Red1_Y", 1e9}, {"Green2_X", -1e9}}};
  FamilyRow th{"Thermo", zephrons_descriptor_Thermo, {}, {}, 0, false};
  th.inputs = 1;
  th.presets = {"Basic", "Ripple", "Cold", "Hot", "Inv Temperat", "Inv Intensit", "Flip Tempera", "Flip Intensi"};
  th.out_of_range = {{{"Softening", 1e9}}, {{"Gamma", -5}, {"Luminance Bo", 1e12}}, {{"Temperature1_Y", -1e9}}};
  FamilyRow nv{"NightVisionH", zephrons_descriptor_NightVision, {}, {"Demos: %s", "Reticle Type: %s",
                                                                        "Border Type: %s"}, 0, false};
  nv.inputs = 1;
  nv.presets = {"Demos: %s"};
  nv.named = {{"Demos: %s", 7}, {"Reticle Type: %s", 3}};
  nv.deterministic = false;  // the gaussian stream runs on
  nv.out_of_range = {{{"Add Grain", 1}, {"Grain Size", 1e9}, {"Grain Amt", 1e12}},
                     {{"Do Border", 1}, {"Clear Radius", -1e9}, {"Edge Softnes", -1e9}},
                     {{"Reticle Type: %s", 5}, {"Size", 1e12}, {"Position_X", 1e12}, {"Use Default ", 0},
                      {"Thickness 2", 1e9}},
                     {{"Do Defocus", 1}, {"Defocus", 1e12}, {"Do Highlight", 1}, {"Softness", -1e12}}};
  return {ir, th, nv};
}

FAMILY_CHECKS(SensorLooks, sensor_rows());
FAMILY_EXTRA_CHECKS(SensorLooks)

}  // namespace
