// Rover, Kal, Bleb, Vortex, Turbulo and Wave driven through the node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "warp/Kal/Kal.h"
#include "warp/Rover/Rover.h"
#include "warp/Wave/Wave.h"
#include "effect_harness.h"
#include "family_checks.h"
#include "host_pixels.h"
#include "warning_lines.h"
#include "imagelib/param_poly_render.h"

const PluginDescriptor& zephrons_descriptor_Rover();
const PluginDescriptor& zephrons_descriptor_Kal();
const PluginDescriptor& zephrons_descriptor_Bleb();
const PluginDescriptor& zephrons_descriptor_Vortex();
const PluginDescriptor& zephrons_descriptor_Turbulo();
const PluginDescriptor& zephrons_descriptor_Wave();

namespace {

// ---------------------------------------------------------------- family

struct Setting {
  const char* name;
  double value;
};

typedef std::vector<std::pair<std::string, double>> Named;

// Each warp twice: busy settings that move pixels around, and settings
// under which a flat picture stays flat (`flat_margin` from the border).
FamilyRow lens_row(const char* label, const PluginDescriptor& (*descriptor)(), Named named,
                   std::vector<std::string> lists, int flat_margin, bool busy, std::vector<Named> out_of_range = {}) {
  FamilyRow r{label, descriptor, {}, std::move(lists), flat_margin, !busy};
  r.named = std::move(named);
  r.inputs = 4;
  r.out_of_range = std::move(out_of_range);
  if (descriptor == zephrons_descriptor_Turbulo) r.presets = {"Demos: %s"};
  return r;
}

const double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<FamilyRow> lens_rows() {
  return {
      lens_row("Rover", zephrons_descriptor_Rover,
               {{"Lighting", 1}, {"SurfaceFX", 1}, {"Chrom Ab", 3}, {"Shape: %s", 2}, {"N sides", 5}, {"ClearRadiusY", 0.1}},
               {"Shape: %s"}, 1, true,
               {{{"Magnificatio", 0}, {"Edge Width", 0}, {"N sides", 0}, {"Shape: %s", 2}},
                {{"Light Z", nan}, {"Lighting", 1}, {"SurfaceFX", 1}, {"Gloss", -4}}}),
      lens_row("RoverFlat", zephrons_descriptor_Rover, {{"Edge Shade", 0}}, {"Shape: %s"}, 1, false),
      lens_row("Kal", zephrons_descriptor_Kal,
               {{"HexagonRad", 0.13}, {"CameraRot", 25}, {"ArrayRot", 10}, {"MaxDesat", 0.7}, {"Distortion", -0.5}},
               {"FillType: %s"}, 0, true,
               {{{"HexagonRad", 0}, {"ImgScale", 0}, {"DesatWidth", 0}, {"MaxDesat", 1}},
                {{"Distortion", -10}, {"VignetteGo", 0.5}, {"VignetteEnd", 0.5}, {"Vignette", 1}}}),
      lens_row("KalFlat", zephrons_descriptor_Kal, {}, {"FillType: %s"}, 0, false),
      lens_row("Bleb", zephrons_descriptor_Bleb,
               {{"Arm1 Amp", 1.5}, {"Arm4 Amp", -0.6}, {"Rotate", 30}, {"EdgeDup: %s", 3}}, {"EdgeDup: %s"}, 1, true,
               {{{"Scale", 0}, {"Arm1 Amp", -5}, {"Arm1 Sharp", 0}, {"Edge Crop", 1e9}}}),
      lens_row("BlebFlat", zephrons_descriptor_Bleb, {{"Arm2 Amp", 0.8}, {"EdgeDup: %s", 0}}, {"EdgeDup: %s"}, 1,
               false),
      lens_row("Vortex", zephrons_descriptor_Vortex, {{"Swirl", 9}, {"Scale", 0.7}, {"Fill Mode: %s", 2}},
               {"Translate: %s", "Swirl Dir: %s", "Fill Mode: %s", "TransformOrd: %s"}, 1, true,
               {{{"Scale", 0}, {"InSwirlMax", 0}, {"EdgeCrop", -5}, {"Fill Mode: %s", 9}},
                {{"Swirl", nan}, {"Center_X", nan}}}),
      lens_row("VortexFlat", zephrons_descriptor_Vortex, {{"Fill Mode: %s", 0}},
               {"Translate: %s", "Swirl Dir: %s", "Fill Mode: %s", "TransformOrd: %s"}, 1, false),
      lens_row("Turbulo", zephrons_descriptor_Turbulo, {{"Turbulence", 100}, {"Frequency 2", 60}, {"Edge Wrap", 1}},
               {"Mode: %s"}, 1, true,
               {{{"Seed", -3}, {"Frequency 1", nan}, {"Soften Turb ", -1}, {"Use Turb Mat", 1}}}),
      lens_row("TurbuloFlat", zephrons_descriptor_Turbulo, {{"Turbulence", 2}}, {"Mode: %s"}, 1, false),
      lens_row("Wave", zephrons_descriptor_Wave, {{"Amplitude", 2}, {"Displace", 2}, {"Frequency", 20}},
               {"Mode: %s", "Render: %s", "Wave: %s"}, 0, true,
               {{{"Pre-Defocus", 99}, {"Contrast", 0}, {"WaveReducer", 0}, {"Wave: %s", 7}}}),
      lens_row("WaveFlat", zephrons_descriptor_Wave, {{"Attenuate", 0}, {"Displace", 3}},
               {"Mode: %s", "Render: %s", "Wave: %s"}, 0, false),
  };
}

FAMILY_CHECKS(WarpLens, lens_rows());
FAMILY_EXTRA_CHECKS(WarpLens)

void apply(EffectHarness& h, const std::vector<Setting>& settings) {
  for (const Setting& s : settings) h.set_number(s.name, s.value);
}

void fill_inputs(EffectHarness& h, int inputs, uint32_t seed) {
  for (int i = 0; i < inputs; ++i) fill_noise(h.input(i), seed + 7919 * i);
}

// Frames a warp cannot render pass the source through with one warning:
// Bleb and Vortex sample inner pixels only (under 3 wide or 2 high there
// are none), and Kal's hexagons are a share of half the width in whole
// pixels (none at width 1).
TEST(WarpLensFamily, FramesTooSmallToWarpPassTheSourceThroughWithOneLine) {
  const struct {
    const PluginDescriptor& (*descriptor)();
    const char* name;
    int w, h;
  } cases[] = {{zephrons_descriptor_Bleb, "Bleb", 2, 5},
               {zephrons_descriptor_Vortex, "Vortex", 2, 5},
               {zephrons_descriptor_Vortex, "Vortex", 9, 1},
               {zephrons_descriptor_Kal, "Kal", 1, 6}};
  for (const auto& k : cases) {
    const std::string what = std::string(k.name) + " " + std::to_string(k.w) + "x" + std::to_string(k.h);
    EffectHarness h(k.descriptor(), k.w, k.h);
    fill_inputs(h, 4, 9);
    WarningLines warnings;
    ASSERT_EQ(h.render(0), 1) << what;
    EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << what;
    ASSERT_EQ(warnings.lines.size(), 1u) << what;
    EXPECT_EQ(warnings.lines[0].rfind(std::string(k.name) + ": ", 0), 0u) << warnings.lines[0];
  }
}

// The warps that lay their result over input B through a matte (input C):
// a black matte gives B exactly (Bleb and Vortex: t = 0, so B x 32768 >> 15;
// Turbulo: k = 0, so B x 32767 / 32767), the inverted one the warp.
TEST(WarpLensFamily, BlackMatteGivesTheBackground) {
  for (auto d : {zephrons_descriptor_Bleb, zephrons_descriptor_Vortex, zephrons_descriptor_Turbulo}) {
    EffectHarness h(d(), 32, 24);
    fill_noise(h.input(0), 1);
    fill_noise(h.input(1), 2);
    fill15(h.input(2), 0, 0, 0, 32767);
    h.set_bool("Use Matte", true);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_TRUE(region_is(h.output(), 0, 0, 31, 23, [&](int x, int y, int c) { return v15(h.input(1), x, y, c); }))
        << d().type_name;
    h.set_bool("Invert Matte", true);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_NE(v15(h.output(), 10, 10, 0), v15(h.input(1), 10, 10, 0)) << d().type_name << " inverted";
  }
}

// One drag of each effect's main handles through the node: press on the
// handle where the overlay drew it, drag, release; the control the drag
// writes, worked out from the handle's formula.
TEST(WarpLensFamily, HandleDragsWriteTheirControls) {
  const struct {
    const PluginDescriptor& (*descriptor)();
    int size;
    std::vector<Setting> settings;
    float press_x, press_y, drag_x, drag_y;
    std::vector<Setting> want;
  } drags[] = {
      // Crosshairs: the position is the pointer over the overlay size.
      {zephrons_descriptor_Vortex, 100, {}, 50, 50, 25, 75, {{"Center_X", 0.25}, {"Center_Y", 0.75}}},
      {zephrons_descriptor_Wave, 100, {}, 50, 50, 25, 75, {{"Centre_X", 0.25}, {"Centre_Y", 0.75}}},
      // Arm 1's end at 100 + (1 + 1) x 200 / 4; dragged to (0, +100) from
      // the centre: angle 90, amplitude 100 / 50 - 1.
      {zephrons_descriptor_Bleb, 200, {{"Arm1 Amp", 1}}, 200, 100, 100, 200, {{"Arm1 Rot", 90}, {"Arm1 Amp", 1}}},
      // The Scale point at (0.5 + 0.2) x 200: Scale = 20 x 5 / 200.
      {zephrons_descriptor_Bleb, 200, {}, 140, 100, 120, 100, {{"Scale", 0.5}}},
      // The circle's edge handle at 50 + (0.2 + 0.12) x 100: Edge Width =
      // 40 / 100 - 0.2.
      {zephrons_descriptor_Rover, 100, {}, 82, 50, 90, 50, {{"Edge Width", 0.2}}},
      // ArrayOff (1, 1) puts the lattice centre at 62.5 and the 30-degree
      // corner 25 beyond it: HexagonRad = 2 x 30 / 100.
      {zephrons_descriptor_Kal, 100, {{"ArrayOff_X", 1}, {"ArrayOff_Y", 1}}, 84.15f, 75, 92.5f, 62.5f,
       {{"HexagonRad", 0.6}}},
  };
  for (const auto& d : drags) {
    EffectHarness h(d.descriptor(), d.size, d.size);
    apply(h, d.settings);
    NodeQ7* node = h.node();
    node->host_set_output(d.size, d.size, 4, 1.0);
    node->draw_overlay(nullptr);
    OverlayEvent e;
    e.x = d.press_x;
    e.y = d.press_y;
    node->overlay_mouse(nullptr, 0, &e);
    e.x = d.drag_x;
    e.y = d.drag_y;
    e.pressure = 1;
    node->overlay_mouse(nullptr, 1, &e);
    node->overlay_mouse(nullptr, 2, &e);
    for (const Setting& w : d.want)
      EXPECT_NEAR(static_cast<CNumeric*>(h.control(w.name))->value(), w.value, 1e-5)
          << d.descriptor().type_name << " " << w.name;
  }
}

// Each enable rule: the dependent control as constructed, and after the
// governing control changes.
TEST(WarpLensFamily, EnableRulesFollowTheirControls) {
  const struct {
    const PluginDescriptor& (*descriptor)();
    const char* governing;
    double value;
    const char* dependent;
    bool before, after;
  } rules[] = {
      {zephrons_descriptor_Vortex, "Swirl Dir: %s", 1, "InSwirlMax", false, true},
      {zephrons_descriptor_Vortex, "Translate: %s", 2, "Explicit_Y", false, true},
      {zephrons_descriptor_Vortex, "Fill Mode: %s", 3, "EdgeCrop", false, true},
      {zephrons_descriptor_Vortex, "Use Matte", 1, "Invert Matte", false, true},
      {zephrons_descriptor_Bleb, "EdgeDup: %s", 3, "Edge Crop", false, true},
      {zephrons_descriptor_Bleb, "Use Matte", 1, "Invert Matte", false, true},
      {zephrons_descriptor_Kal, "Vignette", 1, "VignetteEnd", false, true},
      {zephrons_descriptor_Turbulo, "Use Matte", 1, "Invert Matte", false, true},
      {zephrons_descriptor_Turbulo, "Use Turb Mat", 1, "Soften Turb ", false, true},
      {zephrons_descriptor_Wave, "Wave: %s", 2, "FreqWobble", false, true},
      {zephrons_descriptor_Wave, "Wave: %s", 0, "WaveReducer", false, false},
  };
  for (const auto& r : rules) {
    EffectHarness h(r.descriptor(), 16, 16);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_EQ(h.control(r.dependent)->is_enabled(), r.before) << r.dependent;
    h.set_number(r.governing, r.value);
    EXPECT_EQ(h.control(r.dependent)->is_enabled(), r.after) << r.governing << " -> " << r.dependent;
  }
}

// ---------------------------------------------------------------- Vortex and Bleb

// Scale 0.5 reads each point from twice its distance: the corners' boxes lie
// wholly outside the source, so the reveal mask gives them weight 0 and B
// shows exactly; the middle keeps the warp.
TEST(VortexBleb, RevealShowsTheBackgroundWhereTheWarpLeavesTheSource) {
  const struct {
    const PluginDescriptor& (*descriptor)();
    const char* fill;
    int reveal;
  } cases[] = {{zephrons_descriptor_Vortex, "Fill Mode: %s", 3}, {zephrons_descriptor_Bleb, "EdgeDup: %s", 3}};
  for (const auto& k : cases) {
    EffectHarness h(k.descriptor(), 40, 30);
    fill15(h.input(0), 30000, 20000, 10000, 32767);
    fill15(h.input(1), 1000, 2000, 3000, 32767);
    if (k.descriptor == zephrons_descriptor_Vortex) h.set_number("Swirl", 0);
    h.set_number("Scale", 0.5);
    h.set_option(k.fill, k.reveal);
    ASSERT_EQ(h.render(0), 1);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(v15(h.output(), 1, 1, c), 1000 * (c + 1)) << k.descriptor().type_name;
      EXPECT_EQ(v15(h.output(), 38, 28, c), 1000 * (c + 1)) << k.descriptor().type_name;
      EXPECT_EQ(v15(h.output(), 20, 15, c), 30000 - 10000 * c) << k.descriptor().type_name;
    }
  }
}

// The identity map samples unit boxes centred on each pixel: exact wherever
// the sampler does not clamp (columns 1..W-3, rows 1..H-3), and the edge
// copies repeat their neighbours; a 9 x 9 frame too.
TEST(VortexBleb, NeutralSettingsGiveTheIdentityInside) {
  const struct {
    const PluginDescriptor& (*descriptor)();
    std::vector<Setting> settings;
    int W, H;
  } cases[] = {{zephrons_descriptor_Vortex, {{"Swirl", 0}}, 40, 28},
               {zephrons_descriptor_Bleb, {}, 40, 28},
               {zephrons_descriptor_Vortex, {{"Swirl", 0}}, 9, 9}};
  for (const auto& k : cases) {
    const int W = k.W, H = k.H;
    const std::string what = std::string(k.descriptor().type_name) + " " + std::to_string(W) + "x" + std::to_string(H);
    EffectHarness h(k.descriptor(), W, H);
    fill_noise(h.input(0), 21);
    apply(h, k.settings);
    ASSERT_EQ(h.render(0), 1);
    HostImage& out = h.output();
    EXPECT_TRUE(region_is(out, 1, 1, W - 3, H - 3, [&](int x, int y, int c) { return v15(h.input(0), x, y, c); }))
        << what;
    for (int y = 0; y < H; ++y)
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(out.px(0, y)[c], out.px(1, y)[c]) << what;
        EXPECT_EQ(out.px(W - 1, y)[c], out.px(W - 2, y)[c]) << what;
      }
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out.px(x, H - 1)[c], out.px(x, H - 2)[c]) << what;
  }
}

// Rot = pi, Swirl 0 about the middle: the source point of pixel x is W - x,
// so the box over columns x - 1 and x runs W - x + 0.5 .. W - x + 1.5, its
// centre W + 1 - x; rows y and y + 1 give H - y - 1.5 .. H - y - 0.5, centre
// H - 1 - y.
TEST(Vortex, RotateHalfTurnIsAPointReflection) {
  const int W = 40, H = 28;
  EffectHarness h(zephrons_descriptor_Vortex(), W, H);
  fill_noise(h.input(0), 8);
  h.set_number("Swirl", 0);
  h.set_number("Rotate", 180);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(region_is(h.output(), 4, 2, W - 3, H - 3,
                        [&](int x, int y, int c) { return v15(h.input(0), W + 1 - x, H - 1 - y, c); }));
}

// Arm 1 (0 degrees) with Amp 1 and Sharp 4 doubles F to 2 along +x: the
// pixel k to the right of the centre reads k / 2 out. Its box runs from the
// plane x of column k - 1, (k - 1) / 2, to that of column k one row up,
// where the direction (k, 1) / sqrt(k^2 + 1) gives F = 1 + (k^2 / (k^2 + 1))^2;
// plus the half pixel of the footprint. To the left the arm adds nothing:
// the identity.
TEST(Bleb, ArmHalvesTheSourceDistanceAlongItsDirectionOnly) {
  const int W = 64, H = 32;
  EffectHarness h(zephrons_descriptor_Bleb(), W, H);
  fill_with(h.input(0), [](int x, int, int c) { return c == 3 ? 32767 : 400 * x + 1000; });
  h.set_number("Arm1 Amp", 1);
  ASSERT_EQ(h.render(0), 1);
  const int row = 16;  // the centre row: Position_Y 0.5 x 32
  for (int k = 4; k <= 24; k += 4) {
    const double F = 1 + std::pow(k * k / (k * k + 1.0), 2);
    const double want = 400 * (32 + ((k - 1) / 2.0 + k / F) / 2 + 0.5) + 1000;
    EXPECT_NEAR(v15(h.output(), 32 + k, row, 0), want, 2) << "k " << k;
    EXPECT_EQ(v15(h.output(), 32 - k, row, 0), 400 * (32 - k) + 1000) << "-k " << k;
  }
}

// ---------------------------------------------------------------- Turbulo

// Turbulence 0: every footprint is the pixel's own square (x, y)-(x+1, y+1),
// a bilinear read at its centre, the mean of four pixels (boxes reaching past
// the sampler's limit of W - 2.0001 are moved: columns and rows up to W - 4,
// H - 4).
TEST(Turbulo, NoTurbulenceGivesTheMeanOfFourPixels) {
  const int W = 30, H = 20;
  EffectHarness h(zephrons_descriptor_Turbulo(), W, H);
  fill_noise(h.input(0), 4);
  h.set_number("Turbulence", 0);
  ASSERT_EQ(h.render(0), 1);
  auto in = [&](int x, int y, int c) { return v15(h.input(0), x, y, c); };
  for (int y = 0; y <= H - 4; ++y)
    for (int x = 0; x <= W - 4; ++x)
      for (int c = 0; c < 3; ++c) {
        const double mean = (in(x, y, c) + in(x + 1, y, c) + in(x, y + 1, c) + in(x + 1, y + 1, c)) / 4.0;
        ASSERT_NEAR(v15(h.output(), x, y, c), mean, 1) << x << "," << y << " channel " << c;
      }
}

// The turbulence matte's red is the displaced layer's alpha: black lays
// nothing over B, softened or not; inverted, the layer covers B.
TEST(Turbulo, BlackTurbulenceMatteShowsTheBackground) {
  for (double soften : {0.0, 5.0}) {
    EffectHarness h(zephrons_descriptor_Turbulo(), 32, 24);
    fill_noise(h.input(0), 1);
    fill_noise(h.input(1), 2);
    fill15(h.input(3), 0, 0, 0, 32767);
    h.set_number("Turbulence", 0);
    h.set_bool("Use Turb Mat", true);
    h.set_number("Soften Turb ", soften);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_TRUE(region_is(h.output(), 0, 0, 31, 23, [&](int x, int y, int c) { return v15(h.input(1), x, y, c); }))
        << "soften " << soften;
    h.set_bool("Invert Turb ", true);
    ASSERT_EQ(h.render(0), 1);
    auto in = [&](int x, int y, int c) { return v15(h.input(0), x, y, c); };
    const double mean = (in(5, 5, 0) + in(6, 5, 0) + in(5, 6, 0) + in(6, 6, 0)) / 4.0;
    EXPECT_NEAR(v15(h.output(), 5, 5, 0), mean, 1) << "soften " << soften;
  }
}

TEST(Turbulo, SwappedFrequenciesGiveTheSameFrame) {
  std::vector<unsigned short> frames[2];
  for (int k = 0; k < 2; ++k) {
    EffectHarness h(zephrons_descriptor_Turbulo(), 40, 30);
    fill_noise(h.input(0), 6);
    h.set_number(k ? "Frequency 2" : "Frequency 1", 70);
    h.set_number(k ? "Frequency 1" : "Frequency 2", 25);
    ASSERT_EQ(h.render(3), 1);
    frames[k].assign(h.output().img->data, h.output().img->data + 40 * 30 * 4);
  }
  EXPECT_EQ(frames[0], frames[1]);
}

// The gradients follow the Seed only once frame 0 is rendered; the node is
// built with the table of seed 665.
TEST(Turbulo, TheSeedTakesHoldAtFrameZero) {
  auto frame_one = [](int seed, bool zero_first) {
    EffectHarness h(zephrons_descriptor_Turbulo(), 32, 24);
    fill_noise(h.input(0), 12);
    h.set_number("Seed", seed);
    if (zero_first) {
      EXPECT_EQ(h.render(0), 1);
    }
    EXPECT_EQ(h.render(1), 1);
    return std::vector<unsigned short>(h.output().img->data, h.output().img->data + 32 * 24 * 4);
  };
  EXPECT_NE(frame_one(5, false), frame_one(5, true));
  EXPECT_EQ(frame_one(665, false), frame_one(665, true));
  EXPECT_EQ(frame_one(5, false), frame_one(9, false)) << "no frame 0 yet: the Seed plays no part";
}

// The list itself is not forwarded; the three numerics it writes echo back
// as their own changes.
TEST(Turbulo, DemosSetTheThreeNoiseControls) {
  EffectHarness h(zephrons_descriptor_Turbulo(), 8, 8);
  const int before = h.node()->forwarded_changes;
  h.set_option("Demos: %s", 2);  // "Style3"
  EXPECT_EQ(h.node()->forwarded_changes, before + 3);
  auto value = [&](const char* n) { return static_cast<CNumeric*>(h.control(n))->value(); };
  EXPECT_EQ(value("Turbulence"), 20);
  EXPECT_EQ(value("Frequency 1"), 10);
  EXPECT_EQ(value("Frequency 2"), 60);
  EXPECT_EQ(value("Speed Z"), 50);
}

// ---------------------------------------------------------------- Wave

TEST(Wave, NoDisplaceNoShadeNoDefocusCopies) {
  EffectHarness h(zephrons_descriptor_Wave(), 37, 23);
  fill_noise(h.input(0), 17);
  h.set_number("Displace", 0);
  h.set_number("Attenuate", 0);
  h.set_number("Pre-Defocus", 0);
  h.set_number("Amplitude", 3);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
}

// Rectangular with phase d / 1000 + 0 below 0.5 everywhere: height 0, no
// slope, shade Lz = sin 30 x 100 x 2.55 = 127.5, g = -0.5 / 128, and
// 32000 + 32000 g = 31875.
// Banded modes copy one row or column of the field and of the shading;
// every split of the rows must give the frame one band gives (on 15
// threads 30 rows make bands of 2, the last one starting at row H - 2).
TEST(Wave, BandedModesGiveTheSameFrameOnAnySplit) {
  for (int mode : {1, 2})
    for (bool linear : {true, false}) {
      std::vector<unsigned short> frames[2];
      for (int k = 0; k < 2; ++k) {
        ThreadsGuard t(k ? 15 : 1);
        EffectHarness h(zephrons_descriptor_Wave(), 41, 30);
        fill_noise(h.input(0), 23);
        h.set_option("Mode: %s", mode);
        h.set_bool("Linear", linear);
        h.set_option("Wave: %s", 2);
        h.set_number("WaveReducer", 3);
        h.set_number("Amplitude", 2);
        h.set_number("Displace", 2);
        ASSERT_EQ(h.render(0), 1);
        frames[k].assign(h.output().img->data, h.output().img->data + 41 * 30 * 4);
      }
      EXPECT_EQ(frames[0], frames[1]) << "mode " << mode << " linear " << linear;
    }
}

// Intensity scales Y alone, which for grey is the same up to rounding.
TEST(Wave, FlatFieldShadesByTheFlatLight) {
  for (int render : {0, 1}) {
    EffectHarness h(zephrons_descriptor_Wave(), 30, 20);
    fill15(h.input(0), 32000, 32000, 32000, 32767);
    h.set_option("Wave: %s", 1);
    h.set_option("Render: %s", render);
    h.set_number("Frequency", 1);
    h.set_number("WaveReducer", 1000);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_TRUE(region_is(h.output(), 0, 0, 29, 19, [](int, int, int) { return 31875; }, render))
        << "render " << render;
  }
}

TEST(Wave, ProfilesByHand) {
  const double h0 = 1376312589.0 / 2147483648.0;  // wave_hash(0): (-771171059 mod 2^32) & 0x7fffffff
  EXPECT_DOUBLE_EQ(wave_hash(0), h0);
  const struct {
    double (*profile)(double, double, double, double);
    double p, b, want;
  } cases[] = {
      {wave_triangular, 0.25, 0, 0.25},
      {wave_triangular, 1.25, 0, 0.75},       // odd cell: mirrored
      {wave_triangular, -0.25, 0, 0.25},      // cell -1, t 0.75, mirrored
      {wave_triangular, 0.5, 0.5, 0.5 / 0.75},  // shape b > 0: f / (1 - b + f b)
      {wave_triangular, 0.5, -0.5, 0.25 / 0.75},  // shape b < 0: (b + 1) f / (f b + 1)
      {wave_sinusoidal, 0.25, 0, (3 - 0.5) * 0.0625},
      {wave_rectangular, 0.6, 0, 1},
      {wave_rectangular, 1.6, 0, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.profile(c.p, c.b, 0, 0), c.want, 1e-12) << c.p << " " << c.b;
  // Amplitude wobble 1 in cell 0: lo = hash(0) / 2, hi = hash(97) / 2.
  const double lo = h0 * 0.5, hi = wave_hash(97) * 0.5;
  EXPECT_NEAR(wave_triangular(0.5, 0, 0, 1), (1 - lo - hi) * 0.5 + lo, 1e-12);
}

// ---------------------------------------------------------------- Kal

// A lattice whose centre hexagon sits on (w/2, h/2): ArrayOff (0.5, 0.5).
void centred_lattice(EffectHarness& h) {
  h.set_number("ArrayOff_X", 0.5);
  h.set_number("ArrayOff_Y", 0.5);
}

// On a flat source (30000, 12000, 6000) grey is 16000. The centre pixel is a
// corner of its triangle (distance 0): (16000 x 32767) >> 15 = 15999. Pixel
// (44, 44) lies 12 from the 90-degree edge, 11.3 from the 30-degree one and
// 20 from the frame's side, beyond DesatWidth 10: (c x 32767) >> 15.
TEST(Kal, DesaturationGreysTheEdgesOnly) {
  EffectHarness h(zephrons_descriptor_Kal(), 64, 48);
  fill15(h.input(0), 30000, 12000, 6000, 32767);
  centred_lattice(h);
  h.set_number("HexagonRad", 2);
  h.set_number("MaxDesat", 1);
  ASSERT_EQ(h.render(0), 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(v15(h.output(), 32, 24, c), 15999) << c;
  const int col[3] = {30000, 12000, 6000};
  for (int c = 0; c < 3; ++c) EXPECT_EQ(v15(h.output(), 44, 44, c), (col[c] * 32767) >> 15) << c;
}

// VignetteGo 0.25 and VignetteEnd 0.5 on a 64-wide frame: g0 = 8, g1 = 16
// pixels from (32, 24).
TEST(Kal, VignetteKeepsTheMiddleAndBlackensBeyondItsEnd) {
  EffectHarness h(zephrons_descriptor_Kal(), 64, 48);
  fill15(h.input(0), 30000, 12000, 6000, 32767);
  h.set_bool("Vignette", true);
  h.set_number("VignetteGo", 0.25);
  h.set_number("VignetteEnd", 0.5);
  ASSERT_EQ(h.render(0), 1);
  const int col[3] = {30000, 12000, 6000};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(v15(h.output(), 34, 26, c), (col[c] * 32767) >> 15) << c;
    EXPECT_EQ(v15(h.output(), 50, 24, c), 0) << c;
    EXPECT_EQ(v15(h.output(), 32, 45, c), 0) << c;
    EXPECT_EQ(v15(h.output(), 2, 2, c), 0) << c;
  }
  // Equal radii: a hard edge, not a division by zero.
  h.set_number("VignetteEnd", 0.25);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_EQ(v15(h.output(), 32 + 7, 24, 0), (30000 * 32767) >> 15);
  EXPECT_EQ(v15(h.output(), 32 + 9, 24, 0), 0);
}

// Triangles 1 and 2 of the centre hexagon meet on the vertical line above
// its centre, 4 and 5 below it; with ArrayRot and ImageRot 0 their turns
// (-180, -180 and -300, -60 degrees) and mirror signs give pixels mirrored
// about that line the same source point. (Away from the hexagon's outer
// edges: the scan decides coverage at half-pixel row centres, the mapping
// takes whole-number pixels, so coverage there is not mirrored pixel for
// pixel.)
TEST(Kal, NeighbouringTrianglesMirrorEachOther) {
  EffectHarness h(zephrons_descriptor_Kal(), 64, 48);
  fill_noise(h.input(0), 44);
  centred_lattice(h);
  ASSERT_EQ(h.render(0), 1);
  int compared = 0;
  for (int d = 1; d <= 4; ++d)
    for (int k = 2 * d + 1; k <= 10; ++k)
      for (int side : {1, -1}) {
        const int y = 24 + side * k;
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(v15(h.output(), 32 + d, y, c), v15(h.output(), 32 - d, y, c), 2) << d << "," << y;
        ++compared;
      }
  EXPECT_EQ(compared, 2 * (8 + 6 + 4 + 2));
}

TEST(Kal, DraggingTheLatticeCentreToTheMiddleGivesHalfHalf) {
  const int W = 80, H = 60;
  EffectHarness h(zephrons_descriptor_Kal(), W, H);
  NodeQ7* node = h.node();
  node->host_set_output(W, H, 4, 1.0);
  node->draw_overlay(nullptr);
  // Point 2 at defaults: W/2 + W/2 x 0.5 x (0 - 0.5) = 30, likewise 20.
  OverlayEvent e;
  e.x = 30;
  e.y = 20;
  node->overlay_mouse(nullptr, 0, &e);
  e.x = W / 2.0f;
  e.y = H / 2.0f;
  e.pressure = 1;
  node->overlay_mouse(nullptr, 1, &e);
  node->overlay_mouse(nullptr, 2, &e);
  EXPECT_DOUBLE_EQ(static_cast<CNumeric*>(h.control("ArrayOff_X"))->value(), 0.5);
  EXPECT_DOUBLE_EQ(static_cast<CNumeric*>(h.control("ArrayOff_Y"))->value(), 0.5);
}

// Each band walks only the lattice cells within reach of its rows. A
// lattice wider than the frame, turned, with small hexagons, covers every
// pixel whatever the cut of the rows: over a flat source no pixel keeps the
// host's black, and a noise source gives the same frame on 1 and 15 threads.
TEST(Kal, TheCellsWithinReachOfEachBandCoverTheFrame) {
  std::vector<unsigned short> frames[2];
  const int threads[2] = {1, 15};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(threads[k]);
    ThreadsGuard guard(threads[k]);
    for (bool flat : {true, false}) {
      EffectHarness h(zephrons_descriptor_Kal(), 90, 70);
      if (flat)
        fill15(h.input(0), 30000, 12000, 6000, 32767);
      else
        fill_noise(h.input(0), 31);
      h.set_number("HexagonRad", 0.06);
      h.set_number("LatticeExt", 3);
      h.set_number("CameraRot", 33);
      h.set_number("ArrayRot", 17);
      h.set_number("CameraOrg_X", 0.3);
      if (!flat) h.set_number("MaxDesat", 0.6);
      ASSERT_EQ(h.render(0), 1);
      if (!flat) {
        frames[k].assign(h.output().img->data, h.output().img->data + 90 * 70 * 4);
        continue;
      }
      int uncovered = 0;
      for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) uncovered += v15(h.output(), x, y, 0) == 0;
      EXPECT_EQ(uncovered, 0);
    }
  }
  EXPECT_EQ(frames[0], frames[1]);
}

// LatticeExt 0.1 leaves the corners uncovered: they keep what the output
// held, transparent black from the host, with the source alpha put back.
TEST(Kal, UncoveredPixelsKeepTheOutput) {
  EffectHarness h(zephrons_descriptor_Kal(), 64, 48);
  fill15(h.input(0), 30000, 12000, 6000, 32767);
  h.set_number("LatticeExt", 0.1);
  h.set_number("HexagonRad", 0.1);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_EQ(v15(h.output(), 1, 1, 0), 0);
  EXPECT_EQ(v15(h.output(), 1, 1, 3), 32767);
}

TEST(KalTwinClipper, ClippedPiecesKeepTheirParameters) {
  struct P {
    int tag;
    float f;
  };
  ParamPolygon<P> t;
  t.params = {7, 2.5f};
  t.count = 3;
  const float pts[3][2] = {{-2, 1}, {6, 1}, {2, 9}};
  for (int k = 0; k < 3; ++k) {
    t.points[k][0] = pts[k][0];
    t.points[k][1] = pts[k][1];
  }
  ASSERT_EQ(t.clip_to_rect(ClipBox{0, 4, 0, 5}), 1);
  EXPECT_EQ(t.params.tag, 7);
  EXPECT_EQ(t.params.f, 2.5f);
  for (int k = 0; k < t.count; ++k) {
    EXPECT_GE(t.points[k][0], 0);
    EXPECT_LE(t.points[k][0], 4);
    EXPECT_LE(t.points[k][1], 5);
  }
  // Rows 1..4 of the clipped piece: spans within 0..4.
  std::vector<int> rows;
  t.scan(ScanWindow{0, 0, 4, 10},
         [](void* c, int row, const float* l, const float* r) {
           EXPECT_LE(*l, *r);
           static_cast<std::vector<int>*>(c)->push_back(row);
         },
         &rows);
  EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 4}));
  ParamPolygon<P> gone = t;
  EXPECT_EQ(gone.clip_to_rect(ClipBox{10, 20, 0, 5}), 0);
  EXPECT_EQ(gone.count, 0);
}

// ---------------------------------------------------------------- Rover

// Back Blur 0.1 reads a box of 0.0064 pixels centred on the pixel: outside
// the lens the source comes back exactly (away from the clamped columns).
TEST(Rover, OutsideTheLensWithoutShadeIsTheSource) {
  const int W = 64, H = 48;
  EffectHarness h(zephrons_descriptor_Rover(), W, H);
  fill_noise(h.input(0), 14);
  h.set_number("Back Blur", 0.1);
  h.set_number("Edge Shade", 1);
  h.set_number("ClearRadiusX", 0.1);
  h.set_number("Edge Width", 0.05);
  ASSERT_EQ(h.render(0), 1);
  // Lens: outer radius 0.15 x 64 = 9.6 about (32, 24).
  for (int y = 1; y <= H - 3; ++y)
    for (int x = 1; x <= W - 3; ++x) {
      if (std::hypot(x - 32.0, y - 24.0) <= 10.5) continue;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(v15(h.output(), x, y, c), v15(h.input(0), x, y, c)) << x << "," << y;
    }
}

TEST(Rover, LightInTheLensPlaneCastsNoShadow) {
  std::vector<unsigned short> frames[2];
  for (int k = 0; k < 2; ++k) {
    EffectHarness h(zephrons_descriptor_Rover(), 48, 36);
    fill_noise(h.input(0), 15);
    h.set_bool("Lighting", true);
    h.set_number("Light Z", 0);
    h.set_bool("SurfaceFX", k == 1);
    ASSERT_EQ(h.render(0), 1);
    frames[k].assign(h.output().img->data, h.output().img->data + 48 * 36 * 4);
  }
  EXPECT_EQ(frames[0], frames[1]);
}

// With Edge Shade 0 the map's red is 32767 everywhere and with BurnBri 0
// there is no burn: every pixel outside the lens gets v x 32767 >> 15, one
// step below v: 19999 for 20000. Without SurfaceFX it stays 20000.
TEST(Rover, NeutralShadowIsOneStepBelow) {
  for (bool surface : {true, false}) {
    const int W = 64, H = 48;
    EffectHarness h(zephrons_descriptor_Rover(), W, H);
    fill15(h.input(0), 20000, 20000, 20000, 32767);
    h.set_bool("Lighting", true);
    h.set_bool("SurfaceFX", surface);
    h.set_number("Edge Shade", 0);
    h.set_number("Lens BurnBri", 0);
    h.set_number("Back Blur", 0.1);
    h.set_number("ClearRadiusX", 0.1);
    h.set_number("Edge Width", 0.05);
    ASSERT_EQ(h.render(0), 1);
    const int want = surface ? 19999 : 20000;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (std::hypot(x - 32.0, y - 24.0) <= 10.5) continue;
        ASSERT_EQ(v15(h.output(), x, y, 0), want) << x << "," << y << " surface " << surface;
      }
  }
}

// Clear radius 0.2 and edge 0.12 of the outer radius 0.32: b = 0.625.
// Magnification 4: u / 4 inside (a quarter of the clear radius at its rim),
// then linear up to 1 at the rim. Magnification 0.5 without black: c = 0.625
// and b = 0.3125, so the lens reads no farther than its own outer radius;
// with black it reads u / 0.5 up to 1.25.
TEST(Rover, ProfileByHand) {
  Rover r;
  r.W = 720;
  r.H = 576;
  r.R = 0.2f * 720;
  r.E = 0.12f * 720;
  r.power = 1;
  auto at = [&](double u) { return r.lens_profile[(int)std::lround(u * 16383)]; };
  r.M = 4;
  r.build_lens_profile();
  EXPECT_NEAR(at(0.5), 0.125, 1e-4);
  EXPECT_NEAR(at(0.625), 0.15625, 1e-4);
  EXPECT_NEAR(at(1), 1, 1e-6);
  EXPECT_NEAR(at(0.8125), 0.15625 + 0.1875 * (1 - 0.15625) / 0.375, 1e-4);
  r.M = 0.5f;
  r.build_lens_profile();
  EXPECT_NEAR(at(0.25), 0.5, 1e-4);
  EXPECT_NEAR(at(0.3125), 0.625, 1e-4);
  float most = 0;
  for (int i = 0; i < Rover::kProfileSize; ++i) most = std::max(most, r.lens_profile[i]);
  EXPECT_LE(most, 1.0f);
  r.allow_black_v = true;
  r.build_lens_profile();
  EXPECT_NEAR(at(0.6), 1.2, 1e-4);
  // Power 2 squares the profile.
  r.allow_black_v = false;
  r.M = 1;
  r.power = 2;
  r.build_lens_profile();
  EXPECT_NEAR(at(0.5), 0.25, 1e-4);
}

TEST(Rover, ShapeChoiceGreysTheRadiusAndSides) {
  EffectHarness h(zephrons_descriptor_Rover(), 16, 16);
  auto enabled = [&](const char* n) { return h.control(n)->is_enabled(); };
  ASSERT_EQ(h.render(0), 1);
  EXPECT_FALSE(enabled("ClearRadiusY"));
  EXPECT_FALSE(enabled("N sides"));
  EXPECT_FALSE(enabled("SurfaceFX"));
  h.set_option("Shape: %s", 2);
  EXPECT_TRUE(enabled("ClearRadiusY"));
  EXPECT_TRUE(enabled("N sides"));
  h.set_bool("Lighting", true);
  EXPECT_TRUE(enabled("SurfaceFX"));
  EXPECT_FALSE(enabled("Lens Height"));
  h.set_bool("SurfaceFX", true);
  EXPECT_TRUE(enabled("Lens Height"));
}

}  // namespace
