// The water surface renderer, the sine-ripple waves, Ripple and Ripple3D.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "family_checks.h"
#include "host_pixels.h"
#include "imagelib/image_pyramid.h"
#include "water/Ripple/Ripple.h"
#include "water/common/ripple_controls.h"
#include "water/common/ripple_waves.h"
#include "water/common/water_surface.h"

const PluginDescriptor& zephrons_descriptor_Ripple();
const PluginDescriptor& zephrons_descriptor_Ripple3D();

namespace {

// Host control indices, the same in both effects up to Invert Matte.
enum {
  kXHeight,
  kYHeight,
  kXFreq,
  kYFreq,
  kXPhase,
  kYPhase,
  kFill,
  kIndex,
  kLighting,
  kLightX,
  kLightY,
  kLightZ,
  kBright,
  kColour,
  kGloss,
  kContrast,
  kChromatic,
  kBlend,
  kUseMatte,
  kInvertMatte,
  // Ripple3D only.
  kUsePerspect,
  kRadialFade,
  kFadeRadius,
  kTLx,
  kTLy,
  kBLx,
  kBLy,
  kTRx,
  kTRy,
  kBRx,
  kBRy
};

std::vector<FamilyRow> water_rows() {
  const std::vector<std::string> fill = {"FillMode: %s"};
  return {
      {"RippleDefaults", zephrons_descriptor_Ripple, {}, fill, 0},
      {"RippleChromatic", zephrons_descriptor_Ripple, {{kChromatic, 60}, {kXFreq, 7}, {kYPhase, 30}}, fill, 0},
      {"Ripple3DDefaults", zephrons_descriptor_Ripple3D, {}, fill, 0},
      {"Ripple3DFlatChromatic", zephrons_descriptor_Ripple3D, {{kUsePerspect, 0}, {kChromatic, 40}}, fill, 0},
      {"Ripple3DRadialFade", zephrons_descriptor_Ripple3D, {{kRadialFade, 1}, {kFadeRadius, 50}}, fill, 0},
      // Values no panel gives: the frame still renders, alpha intact.
      {"RippleWildValues",
       zephrons_descriptor_Ripple,
       {{kXFreq, 1e7}, {kXHeight, 1e5}, {kIndex, 0}, {kFill, 9}, {kLighting, 1}, {kGloss, -4}, {kLightZ, 0},
        {kChromatic, 1e4}, {kBright, 1e9}},
       fill,
       0,
       false},
      {"Ripple3DWildValues",
       zephrons_descriptor_Ripple3D,
       {{kTLx, 1e6}, {kBRy, -1e6}, {kRadialFade, 1}, {kFadeRadius, -3}, {kIndex, -7}, {kLighting, 1},
        {kLightX, 1e9}, {kFill, -2}},
       fill,
       0,
       false},
  };
}

FAMILY_CHECKS(Water, water_rows());

void set(EffectHarness& h, int index, double v) { family_checks::set_control(h, index, v); }

int in15(EffectHarness& h, int x, int y, int c) { return h.input(0).px(x, y)[c] >> 1; }
using Warnings = family_checks::WarningCatcher;

// The renderer at rest: every rendered pixel (rows 0..H-2, columns
// 1..W-2) is the source's mean over its own unit box with the fill mode's
// edge rule; columns 0 and W-1 repeat their neighbours, row H-1 the row
// below it. The pyramid clamps boxes to size - 2.0001, so only columns
// 1..W-3 and rows 1..H-3 are the source pixel itself.
::testing::AssertionResult renders_at_rest(EffectHarness& h, int fill_mode) {
  const int W = h.output().img->width, H = h.output().img->height;
  RgbaImage src(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      RgbaPixel& p = src.at(x, y);
      p = {(uint16_t)in15(h, x, y, 0), (uint16_t)in15(h, x, y, 1), (uint16_t)in15(h, x, y, 2),
           (uint16_t)in15(h, x, y, 3)};
    }
  ImagePyramid* pyr = build_image_pyramid(&src, W, H);
  if (!pyr) return ::testing::AssertionFailure() << "no pyramid";
  auto expected = [&](int x, int y, int c) {
    if (y == H - 1) y = H - 2;
    if (x == 0) x = 1;
    if (x == W - 1) x = W - 2;
    if (c < 3 && x >= 1 && x <= W - 3 && y >= 1 && y <= H - 3) return in15(h, x, y, c);
    RgbaPixel p;
    sample_pyramid_area(&p, pyr, x - 0.5f, y - 0.5f, x + 0.5f, y + 0.5f, fill_mode);
    return (int)(&p.r)[c];
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) {
        const int want = c == 3 ? in15(h, x, y, 3) : expected(x, y, c);
        if (out15(h, x, y, c) != want) {
          free_image_pyramid(pyr);
          return ::testing::AssertionFailure()
                 << "(" << x << ", " << y << ") channel " << c << " is " << out15(h, x, y, c) << ", not " << want;
        }
      }
  free_image_pyramid(pyr);
  return ::testing::AssertionSuccess();
}

struct RestCase {
  const char* label;
  const PluginDescriptor& (*descriptor)();
  std::vector<std::pair<int, double>> settings;
  int matte;  // input B: 0 noise, 1 black, 2 white
};

std::ostream& operator<<(std::ostream& os, const RestCase& c) { return os << c.label; }

class WaterAtRestTest : public ::testing::TestWithParam<RestCase> {};

TEST_P(WaterAtRestTest, RendersTheSourceAsSampled) {
  const RestCase& rc = GetParam();
  for (int fill = 0; fill < 3; ++fill) {
    EffectHarness h(rc.descriptor(), 29, 21);
    fill_noise(h.input(0), 61);
    if (rc.matte == 0) fill_noise(h.input(1), 62);
    if (rc.matte == 1) h.input(1).fill(0, 0, 0, 65535);
    if (rc.matte == 2) h.input(1).fill(65535, 65535, 65535, 65535);
    for (const auto& s : rc.settings) set(h, s.first, s.second);
    set(h, kFill, fill);
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(renders_at_rest(h, fill)) << "fill mode " << fill;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaterAtRestTest,
    ::testing::Values(
        RestCase{"RippleNoXHeight", zephrons_descriptor_Ripple, {{kXHeight, 0}}, 0},
        RestCase{"RippleIndexOne", zephrons_descriptor_Ripple, {{kIndex, 1}, {kXHeight, 90}}, 0},
        RestCase{"RippleBlackMatte", zephrons_descriptor_Ripple, {{kUseMatte, 1}}, 1},
        RestCase{"RippleInvertedWhiteMatte", zephrons_descriptor_Ripple, {{kUseMatte, 1}, {kInvertMatte, 1}}, 2},
        RestCase{"RippleFlatWithChromatic", zephrons_descriptor_Ripple, {{kYHeight, 0}, {kChromatic, 80}}, 0},
        RestCase{"Ripple3DNoYHeight", zephrons_descriptor_Ripple3D, {{kYHeight, 0}}, 0},
        RestCase{"Ripple3DIndexOne", zephrons_descriptor_Ripple3D, {{kIndex, 1}}, 0},
        RestCase{"Ripple3DNoFrequencyNoPhase", zephrons_descriptor_Ripple3D, {{kXFreq, 0}, {kXPhase, 0}}, 0},
        RestCase{"Ripple3DFadeRadiusZero", zephrons_descriptor_Ripple3D, {{kRadialFade, 1}, {kFadeRadius, 0}}, 0},
        RestCase{"Ripple3DFlatIndexOne", zephrons_descriptor_Ripple3D, {{kUsePerspect, 0}, {kIndex, 1}}, 0}),
    [](const ::testing::TestParamInfo<RestCase>& i) { return std::string(i.param.label); });

TEST(WaterEffects, BlendHasNoEffect) {
  for (auto d : {zephrons_descriptor_Ripple, zephrons_descriptor_Ripple3D}) {
    EffectHarness a(d(), 30, 20), b(d(), 30, 20);
    fill_noise(a.input(0), 3);
    fill_noise(b.input(0), 3);
    set(a, kLighting, 1);
    set(b, kLighting, 1);
    set(b, kBlend, 50);
    ASSERT_EQ(a.render(), 1);
    ASSERT_EQ(b.render(), 1);
    EXPECT_TRUE(same_pixels(a.output(), b.output())) << d().type_name;
  }
}

TEST(WaterEffects, FramesUnderThreePixelsPassTheSourceThrough) {
  const int sizes[][2] = {{2, 9}, {9, 2}, {1, 1}};
  for (auto d : {zephrons_descriptor_Ripple, zephrons_descriptor_Ripple3D})
    for (const auto& s : sizes) {
      const std::string size = std::to_string(s[0]) + "x" + std::to_string(s[1]);
      EffectHarness h(d(), s[0], s[1]);
      fill_noise(h.input(0), 14);
      set(h, kLighting, 1);
      Warnings warn;
      ASSERT_EQ(h.render(), 1);
      for (int y = 0; y < s[1]; ++y)
        for (int x = 0; x < s[0]; ++x)
          for (int c = 0; c < 4; ++c) ASSERT_EQ(out15(h, x, y, c), in15(h, x, y, c)) << d().type_name;
      // One line, and the frame counts as refused.
      EXPECT_EQ(warn.text, "Water: the " + size +
                               " frame is too small for the water, which needs 3 pixels each way; the source is "
                               "passed through.")
          << d().type_name;
      EXPECT_EQ(h.node()->refused_frames, 1) << d().type_name << " " << size;
    }
}

TEST(Ripple3D, PlaneThatCannotBeFittedPassesTheSourceThrough) {
  Warnings warn;
  EffectHarness h(zephrons_descriptor_Ripple3D(), 20, 16);
  fill_noise(h.input(0), 15);
  // Three corners on the line y = 0.1.
  set(h, kTLx, 0.5);
  set(h, kTLy, 0.1);
  ASSERT_EQ(h.render(), 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(out15(h, x, y, c), in15(h, x, y, c));
  EXPECT_NE(warn.text.find("Water:"), std::string::npos) << warn.text;
}

// ---------------------------------------------------------------- waves

TEST(RippleWaves, HeightIsHalfPlusTheProductOfTheTables) {
  // W = 5: u = 0, 1/4, 1/2, 3/4, 1. H = 3: v = 0, 1/2, 1.
  struct Case {
    RippleWave w;
    float x_table[5], y_table[3];
  } cases[] = {
      // fx 1, phase 0 (px 1), hx 0.2: sin(2 pi (u + 1)) x 0.1.
      // fy 0.5, py 1, hy 0.4: sin(2 pi (v / 2 + 1)) x 0.2.
      {{0.2f, 0.4f, 1, 0.5f, 1, 1, 1}, {0, 0.1f, 0, -0.1f, 0}, {0, 0.2f, 0}},
      // A quarter-cycle phase (px 0.75) starts at the trough.
      {{0.2f, 0.4f, 1, 0.5f, 0.75f, 1, 1}, {-0.1f, 0, 0.1f, 0, -0.1f}, {0, 0.2f, 0}},
      // Either height 0 is flat.
      {{0, 0.4f, 1, 0.5f, 1, 1, 1}, {0, 0, 0, 0, 0}, {0, 0.2f, 0}},
  };
  for (const Case& c : cases) {
    WaterSurface s;
    s.width = 5;
    s.height = 3;
    RippleWaveTables t;
    t.wave = c.w;
    ASSERT_TRUE(t.prepare(s));
    for (int y = 0; y < 3; ++y) {
      float row[5];
      t.height_row(y, row, s);
      for (int x = 0; x < 5; ++x) EXPECT_NEAR(row[x], 0.5f + c.x_table[x] * c.y_table[y], 1e-7) << x << ", " << y;
    }
    float row[5];
    t.height_row(7, row, s);  // rows beyond the frame read the last one
    EXPECT_NEAR(row[1], 0.5f + c.x_table[1] * c.y_table[2], 1e-7);
  }
}

TEST(RippleWaves, ControlsGiveHeightsFrequenciesAndPhases) {
  Ripple r;
  r.x_height.value = 20;
  r.y_height.value = 35;
  r.x_freq.value = 4;
  r.y_freq.value = 2.5;
  r.x_phase.value = 25;
  r.y_phase.value = 0;
  const RippleWave w = ripple_wave(r);
  EXPECT_FLOAT_EQ(w.hx, 0.2f);
  EXPECT_FLOAT_EQ(w.hy, 0.35f);
  EXPECT_FLOAT_EQ(w.fx, 4);
  EXPECT_FLOAT_EQ(w.fy, 2.5f);
  EXPECT_FLOAT_EQ(w.px, 0.75f);
  EXPECT_FLOAT_EQ(w.py, 1);
}

TEST(RippleWaves, PerspectivePlaneFadesWithDistanceFromTheCentre) {
  // Water plane = the frame (unit square corners): C = (0.5, 0.5) and the
  // pixel's water position is its (u, v). fx = fy = 1 with px = py = 1.25
  // puts a crest (sin = 1 twice) at u = v = 0.
  ProjectiveMap to_frame, to_water;
  for (ProjectiveMap* m : {&to_frame, &to_water}) {
    m->set_corner(0, 0, 1);
    m->set_corner(0, 1, 2);
    m->set_corner(1, 1, 3);
    m->set_corner(1, 0, 4);
  }
  ASSERT_TRUE(to_frame.fit_projective_map(0));
  ASSERT_TRUE(to_water.fit_projective_map(1));
  RippleWave w{0.4f, 0.5f, 1, 1, 1.25f, 1.25f, 1.2f};
  float* plane = make_wave_plane(w, 5, 5, to_frame, to_water);
  ASSERT_NE(plane, nullptr);
  const double amp = 0.4 * 0.5 * 0.25;
  // (0, 0): distance sqrt(0.5) = 0.7071, fade 1.2 - 0.7071 = 0.4929.
  EXPECT_NEAR(plane[0], amp * (1.2 - std::sqrt(0.5)), 1e-6);
  // Centre: u = v = 0.5, sin(2 pi 1.75)^2 = 1, full fade.
  EXPECT_NEAR(plane[2 * 5 + 2], amp, 1e-6);
  // (1, 0.5): sin(2 pi 2.25) sin(2 pi 1.75) = -1, distance 0.5: fade 0.7.
  EXPECT_NEAR(plane[2 * 5 + 4], -amp * 0.7, 1e-6);
  std::free(plane);
}

// ---------------------------------------------------------------- refraction

// h = 0.5 + s u: a plane tilted along x.
class Slope : public WaterHeights {
 public:
  explicit Slope(float s) : s_(s) {}
  void height_row(int, float* row, const WaterSurface& w) const override {
    for (int x = 0; x < w.width; ++x) row[x] = 0.5f + s_ * ((float)x / (float)(w.width - 1));
  }

 private:
  float s_;
};

TEST(WaterSurface, TiltedSurfaceShiftsEachChannelBySnellsLaw) {
  // The normal of h = 0.5 + s u is (-2s, 0, 1) normalised (the height
  // differences span two pixels). A vertical ray bent by 1 / n travels
  // T.x / T.z = k N.x / (k N.z - 1), k = N.z - sqrt(N.z^2 + n^2 - 1), so
  // pixel x ends at x + d(x), d = depth T.x / T.z (W - 1), depth = h(x) +
  // channel pass x chromatic. The box from x - 1 + d(x - 1) to x + d(x),
  // narrower than a pixel here, samples the ramp R = 1000 + 300 x at its
  // centre.
  const int W = 41, H = 9;
  const double s = 0.2, n = 1.45;
  for (float chromatic : {0.0f, 0.15f}) {
    RgbaImage src(W, H), out(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        src.at(x, y) = {(uint16_t)(1000 + 300 * x), (uint16_t)(1000 + 300 * x), (uint16_t)(1000 + 300 * x), 32767};
    out.clear();
    WaterSurface w;
    w.source = w.matte = &src;
    w.output = &out;
    w.index = (float)n;
    w.chromatic = chromatic;
    Slope slope((float)s);
    ASSERT_TRUE(w.render(slope));
    const double nz = 1 / std::sqrt(1 + 4 * s * s), nx = -2 * s * nz;
    const double k = nz - std::sqrt(nz * nz + n * n - 1);
    const double ratio = k * nx / (k * nz - 1);
    for (int c = 0; c < 3; ++c) {
      const double extra = chromatic > 0 ? (c + 1) * chromatic : 0;
      auto d = [&](int x) { return (0.5 + s * x / (W - 1.0) + extra) * ratio * (W - 1); };
      for (int x = 8; x <= W - 4; ++x) {
        const double centre = x + (d(x - 1) + d(x)) / 2;
        EXPECT_NEAR(out.at(x, 4).r * (c == 0) + out.at(x, 4).g * (c == 1) + out.at(x, 4).b * (c == 2),
                    1000 + 300 * centre, 3)
            << "channel " << c << " x " << x << " chromatic " << chromatic;
      }
    }
  }
}

TEST(WaterSurface, ContrastZeroShowsOnlyTheHighlight) {
  // Flat water, N = (0, 0, 1); light above the centre: L = (0, 0, 1),
  // V = (u - 1/2, v - 1/2, 2) normalised, highlight = V.z^gloss x
  // brightness x 32767, in the light's colour.
  EffectHarness h(zephrons_descriptor_Ripple(), 21, 11);
  fill_noise(h.input(0), 19);
  set(h, kXHeight, 0);
  set(h, kLighting, 1);
  set(h, kContrast, 0);
  set(h, kGloss, 2);
  set(h, kLightZ, 1);
  h.set_colour("Light Colour", 1, 0.5, 0, 1);
  ASSERT_EQ(h.render(), 1);
  for (int y = 1; y <= 9; y += 4)
    for (int x = 1; x <= 19; x += 6) {
      const double u = x / 20.0 - 0.5, v = y / 10.0 - 0.5;
      const double spec = 4 / (u * u + v * v + 4) * 32767;
      EXPECT_NEAR(out15(h, x, y, 0), spec, 2) << x << ", " << y;
      EXPECT_NEAR(out15(h, x, y, 1), spec * 16383 / 32767, 2) << x << ", " << y;
      EXPECT_EQ(out15(h, x, y, 2), 0);
    }
  // Twice the brightness saturates the middle at 32767.
  set(h, kBright, 200);
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(out15(h, 10, 5, 0), 32767);
}

TEST(Ripple3D, PerspectiveLightIsPlacedThroughTheCornerMaps) {
  // Water-to-frame M(p) = 2p (corners at twice the frame), so the light at
  // water (3/4, 1/2) lies M(l) - M(c) = (1/2, 0) from the centre: L =
  // (1/2, 0, 1/2) normalised; pixel (u, v) sits at water F(u, v) = (u, v) / 2,
  // V = L + (F(u, v) - F(1/2, 1/2), 1). Flat water: highlight V.z^2 32767
  // with V normalised (gloss 2).
  EffectHarness h(zephrons_descriptor_Ripple3D(), 21, 11);
  fill_noise(h.input(0), 20);
  set(h, kYHeight, 0);
  set(h, kLighting, 1);
  set(h, kContrast, 0);
  set(h, kGloss, 2);
  set(h, kLightX, 0.75);
  set(h, kLightZ, 0.5);
  for (auto c : std::vector<std::pair<int, double>>{
           {kTLx, 0}, {kTLy, 2}, {kBLx, 0}, {kBLy, 0}, {kTRx, 2}, {kTRy, 2}, {kBRx, 2}, {kBRy, 0}})
    set(h, c.first, c.second);
  ASSERT_EQ(h.render(), 1);
  const double l = std::sqrt(0.5);
  for (int y = 1; y <= 9; y += 4)
    for (int x = 1; x <= 19; x += 6) {
      const double vx = l + (x / 20.0 - 0.5) / 2, vy = (y / 10.0 - 0.5) / 2, vz = l + 1;
      const double spec = vz * vz / (vx * vx + vy * vy + vz * vz) * 32767;
      EXPECT_NEAR(out15(h, x, y, 0), spec, 2) << x << ", " << y;
    }
}

TEST(WaterEffects, LightControlsAreAvailableOnlyWithLighting) {
  EffectHarness h(zephrons_descriptor_Ripple3D(), 8, 8);
  ASSERT_EQ(h.render(), 1);
  for (int i : {kBright, kLightX, kLightY, kLightZ, kGloss, kContrast, kColour, kInvertMatte, kFadeRadius})
    EXPECT_FALSE(h.node()->control(i)->is_enabled()) << i;
  EXPECT_TRUE(h.node()->control(kTLx)->is_enabled());
  set(h, kLighting, 1);
  for (int i : {kBright, kLightX, kLightY, kLightZ, kGloss, kContrast, kColour})
    EXPECT_TRUE(h.node()->control(i)->is_enabled()) << i;
  set(h, kUsePerspect, 0);
  for (int i : {kTLx, kBRy, kRadialFade, kFadeRadius}) EXPECT_FALSE(h.node()->control(i)->is_enabled()) << i;
  set(h, kRadialFade, 1);  // the fade rule alone looks at "Radial Fade" only
  EXPECT_TRUE(h.node()->control(kFadeRadius)->is_enabled());
  set(h, kUsePerspect, 1);
  EXPECT_TRUE(h.node()->control(kFadeRadius)->is_enabled());
  EXPECT_TRUE(h.node()->control(kRadialFade)->is_enabled());
}

// ---------------------------------------------------------------- handles

using family_checks::HandleDrag;

HANDLE_DRAGS(Water,
             // Point 2 (Y height) at (-W/4 x 0.2, 0) = (-20, 0), dragged to x =
             // -50: -x / (W / 4) x 100 = 50. The X height stays.
             HandleDrag{"RippleYAmp",
                        "Zephrons.Ripple",
                        400,
                        300,
                        {},
                        "press -20.5 299.5; drag -50.5 297.5; release -50.5 297.5",
                        {{kYHeight, 50}, {kXHeight, 20}}},
             // Point 1 (X height) at (W, -H/4 x 0.2) = (400, -15), dragged to
             // y = -30: -y / (H / 4) x 100 = 40.
             HandleDrag{"RippleXAmp",
                        "Zephrons.Ripple",
                        400,
                        300,
                        {},
                        "press 399.5 314.5; drag 399.5 329.5; release 399.5 329.5",
                        {{kXHeight, 40}, {kYHeight, 20}}},
             // Point 3 (X frequency) of Ripple3D at (W + W/4 x 10/100, 0) =
             // (410, 0), dragged to x = 450: (x - W) / (W / 4) x 100 = 50.
             HandleDrag{"Ripple3DXFreq",
                        "Zephrons.Ripple3D",
                        400,
                        300,
                        {},
                        "press 409.5 299.5; drag 449.5 299.5; release 449.5 299.5",
                        {{kXFreq, 50}, {kYFreq, 10}}},
             // Point 6 (Y phase) at (0, 0) dragged to (-30, 12): max(y, -x) =
             // 30, / (W / 4) x 100 = 30.
             HandleDrag{"Ripple3DYPhase",
                        "Zephrons.Ripple3D",
                        400,
                        300,
                        {},
                        "press -0.5 299.5; drag -30.5 287.5; release -30.5 287.5",
                        {{kYPhase, 30}, {kXPhase, 0}}},
             // The top left corner (0.2, 0.5) = (80, 150) to (120, 180).
             HandleDrag{"Ripple3DCorner",
                        "Zephrons.Ripple3D",
                        400,
                        300,
                        {},
                        "press 79.5 149.5; drag 119.5 119.5; release 119.5 119.5",
                        {{kTLx, 0.3}, {kTLy, 0.6}, {kBLx, 0.06}}},
             // The light, drawn while Lighting is on, from (200, 150) to (100, 200).
             HandleDrag{"RippleLight",
                        "Zephrons.Ripple",
                        400,
                        300,
                        {"--set", "Lighting=1"},
                        "press 199.5 149.5; drag 99.5 99.5; release 99.5 99.5",
                        {{kLightX, 0.25}, {kLightY, 200.0 / 300}}});

}  // namespace
