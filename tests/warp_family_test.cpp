// Plane (corner pin) and Transform (affine) driven through their nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "family_checks.h"
#include "host_pixels.h"
#include "warp/Plane/Plane.h"

const PluginDescriptor& zephrons_descriptor_Plane();
const PluginDescriptor& zephrons_descriptor_Transform();

namespace {

// Host control indices.
enum { kTLx, kTLy, kBLx, kBLy, kTRx, kTRy, kBRx, kBRy, kPlaneFilter, kRemap, kPlaneBlend, kUseMatte, kInvertMatte };
enum { kShearX, kShearY, kOrder, kTx, kTy, kRotate, kFilter, kMap, kAlphaOnly, kMatch, kScaleX, kScaleY, kBlend };

std::vector<FamilyRow> warp_rows() {
  return {
      // Re-Map over an inner quad: every footprint lies inside the source.
      {"PlaneRemapBilinear",
       zephrons_descriptor_Plane,
       {{kRemap, 1},
        {kPlaneFilter, 1},
        {kTLx, 0.1},
        {kTLy, 0.9},
        {kBLx, 0.2},
        {kBLy, 0.1},
        {kTRx, 0.8},
        {kTRy, 0.7},
        {kBRx, 0.9},
        {kBRy, 0.2}},
       {"Filter: %s"},
       0},
      {"PlaneRemapMipMap",
       zephrons_descriptor_Plane,
       {{kRemap, 1},
        {kPlaneFilter, 5},
        {kTLx, 0.3},
        {kTLy, 0.6},
        {kBLx, 0.1},
        {kBLy, 0.3},
        {kTRx, 0.7},
        {kTRy, 0.9},
        {kBRx, 0.6},
        {kBRy, 0.1}},
       {"Filter: %s"},
       0},
      // Magnified and turned: the frame shows only the picture's middle.
      {"TransformTurnCubic",
       zephrons_descriptor_Transform,
       {{kRotate, 30}, {kScaleX, 2}, {kFilter, 3}},
       {"Order: %s", "Filter: %s", "Map: %s"},
       0},
      {"TransformMapFromInBSpline",
       zephrons_descriptor_Transform,
       {{kRotate, 200}, {kScaleX, 0.4}, {kMap, 1}, {kFilter, 4}},
       {"Order: %s", "Filter: %s", "Map: %s"},
       0},
      // Values no panel gives: the frame still renders, alpha intact.
      {"PlaneWildValues",
       zephrons_descriptor_Plane,
       {{kTLx, 1e30}, {kTLy, -1e30}, {kBRx, 1e-30}, {kPlaneFilter, 40}, {kPlaneBlend, -50}},
       {"Filter: %s"},
       0,
       false},
      {"PlaneWildMipMap",
       zephrons_descriptor_Plane,
       {{kTLx, 1e9}, {kTRy, -1e9}, {kPlaneFilter, 5}, {kRemap, 1}, {kPlaneBlend, 250}},
       {"Filter: %s"},
       0,
       false},
      {"TransformWildValues",
       zephrons_descriptor_Transform,
       {{kScaleX, 0}, {kRotate, -1e12}, {kTx, 1e20}, {kFilter, 30}, {kMap, 7}, {kBlend, -10}},
       {"Order: %s", "Filter: %s", "Map: %s"},
       0,
       false},
      {"TransformHugeScale",
       zephrons_descriptor_Transform,
       {{kScaleX, 1e-9}, {kMatch, 0}, {kScaleY, 1e9}, {kFilter, 4}, {kMap, 1}},
       {"Order: %s", "Filter: %s", "Map: %s"},
       0,
       false},
  };
}

FAMILY_CHECKS(Warp, warp_rows());

void set(EffectHarness& h, int index, double v) { family_checks::set_control(h, index, v); }

// 15-bit sample c of input i at (x, y).
int in15(EffectHarness& h, int i, int x, int y, int c) { return h.input(i).px(x, y)[c] >> 1; }

::testing::AssertionResult output_is_input(EffectHarness& h) {
  const int w = h.output().img->width, ht = h.output().img->height;
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        if (h.output().px(x, y)[c] != host16(in15(h, 0, x, y, c)))
          return ::testing::AssertionFailure() << "(" << x << ", " << y << ") channel " << c;
  return ::testing::AssertionSuccess();
}

// Expected colour of every output pixel by a rule (15-bit values); alpha is
// always input A's.
template <class Rule>
::testing::AssertionResult output_follows(EffectHarness& h, Rule rule) {
  const int w = h.output().img->width, ht = h.output().img->height;
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x) {
      int want[4];
      rule(x, y, want);
      want[3] = in15(h, 0, x, y, 3);
      for (int c = 0; c < 4; ++c)
        if (h.output().px(x, y)[c] != host16(want[c]))
          return ::testing::AssertionFailure() << "(" << x << ", " << y << ") channel " << c << " is "
                                               << (h.output().px(x, y)[c] >> 1) << ", not " << want[c];
    }
  return ::testing::AssertionSuccess();
}

using Warnings = family_checks::WarningCatcher;

// ---------------------------------------------------------------- Plane

TEST(Plane, DefaultsWithNearestAndBlend100CopyTheSource) {
  // Default corners, pinned or re-mapped; Blend 100 over a warp it skips.
  struct Case {
    const char* label;
    std::vector<std::pair<int, double>> settings;
  } cases[] = {{"defaults", {}}, {"Re-Map", {{kRemap, 1}}}, {"Blend 100", {{kPlaneBlend, 100}, {kTLx, 0.4}}}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Plane(), 23, 17);
    fill_noise(h.input(0), 3);
    for (const auto& s : c.settings) set(h, s.first, s.second);
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(output_is_input(h)) << c.label;
  }
}

TEST(Plane, LowerLeftQuarterPinHalvesThePicture) {
  EffectHarness h(zephrons_descriptor_Plane(), 20, 14);
  fill_noise(h.input(0), 8);
  set(h, kTLy, 0.5);
  set(h, kTRx, 0.5);
  set(h, kTRy, 0.5);
  set(h, kBRx, 0.5);
  ASSERT_EQ(h.render(), 1);
  // out(i, r) = src(2i, 2r) inside the quarter, black outside.
  EXPECT_TRUE(output_follows(h, [&](int x, int y, int* v) {
    for (int c = 0; c < 3; ++c) v[c] = (x < 10 && y < 7) ? in15(h, 0, 2 * x, 2 * y, c) : 0;
  }));
}

TEST(Plane, ReMapReadsTheQuadInsteadOfPinningIntoIt) {
  // The quad is the frame moved right by a quarter (5 of 20 columns).
  // Pinned, pixel i reads column i - 5 (i = 4 reads -1, which the nearest
  // rule truncates to 0); re-mapped, it reads column i + 5.
  for (int remap = 0; remap < 2; ++remap) {
    EffectHarness h(zephrons_descriptor_Plane(), 20, 6);
    fill_noise(h.input(0), 18);
    for (int i : {kTLx, kBLx}) set(h, i, 0.25);
    for (int i : {kTRx, kBRx}) set(h, i, 1.25);
    set(h, kRemap, remap);
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(output_follows(h,
                               [&](int x, int y, int* v) {
                                 int col = remap ? x + 5 : x - 5;
                                 if (col == -1) col = 0;
                                 for (int c = 0; c < 3; ++c) v[c] = (col >= 0 && col < 20) ? in15(h, 0, col, y, c) : 0;
                               }))
        << "Re-Map " << remap;
  }
}

TEST(Plane, BlendFiftyMixesWarpAndSourceHalfAndHalf) {
  EffectHarness h(zephrons_descriptor_Plane(), 20, 14);
  fill_noise(h.input(0), 21);
  set(h, kTLy, 0.5);
  set(h, kTRx, 0.5);
  set(h, kTRy, 0.5);
  set(h, kBRx, 0.5);
  set(h, kPlaneBlend, 50);
  ASSERT_EQ(h.render(), 1);
  const int k = 16383;  // trunc(0.5 x 32767)
  EXPECT_TRUE(output_follows(h, [&](int x, int y, int* v) {
    for (int c = 0; c < 3; ++c) {
      const int warped = (x < 10 && y < 7) ? in15(h, 0, 2 * x, 2 * y, c) : 0;
      v[c] = (warped * (32768 - k) + in15(h, 0, x, y, c) * k) >> 15;
    }
  }));
}

TEST(Plane, MatteScalesTheWarpByInputBRed) {
  for (int invert = 0; invert < 2; ++invert) {
    EffectHarness h(zephrons_descriptor_Plane(), 16, 12);
    fill_noise(h.input(0), 4);
    fill_noise(h.input(1), 5);
    set(h, kUseMatte, 1);
    set(h, kInvertMatte, invert);
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(output_follows(h,
                               [&](int x, int y, int* v) {
                                 const int m = invert ? 32767 - in15(h, 1, x, y, 0) : in15(h, 1, x, y, 0);
                                 for (int c = 0; c < 3; ++c) v[c] = in15(h, 0, x, y, c) * m >> 15;
                               }))
        << "invert " << invert;
  }
}

TEST(Plane, InvertMatteIsAvailableOnlyWithUseMatte) {
  EffectHarness h(zephrons_descriptor_Plane(), 8, 8);
  ASSERT_EQ(h.render(), 1);
  EXPECT_FALSE(h.node()->control(kInvertMatte)->is_enabled());
  set(h, kUseMatte, 1);
  EXPECT_TRUE(h.node()->control(kInvertMatte)->is_enabled());
  set(h, kUseMatte, 0);
  EXPECT_FALSE(h.node()->control(kInvertMatte)->is_enabled());
  // Before every frame too: a change the handler did not see.
  ControlValue on;
  on.v[0] = 1;
  h.node()->control(kUseMatte)->set_static(on);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(h.node()->control(kInvertMatte)->is_enabled());
  EXPECT_FALSE(h.node()->control(kPlaneBlend)->is_enabled());
}

TEST(Plane, QuadThatCannotBeFittedIsBlackWithSourceAlpha) {
  // All corners in one point; three corners on one line.
  const std::vector<std::vector<std::pair<int, double>>> quads = {
      {{kTLx, 0.5}, {kTLy, 0.5}, {kBLx, 0.5}, {kBLy, 0.5}, {kTRx, 0.5}, {kTRy, 0.5}, {kBRx, 0.5}, {kBRy, 0.5}},
      {{kTLx, 0}, {kTLy, 0}, {kTRx, 0.5}, {kTRy, 0}}};
  for (size_t q = 0; q < quads.size(); ++q) {
    Warnings warn;
    EffectHarness h(zephrons_descriptor_Plane(), 12, 10);
    fill_noise(h.input(0), 9);
    for (const auto& c : quads[q]) set(h, c.first, c.second);
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(output_follows(h, [](int, int, int* v) { v[0] = v[1] = v[2] = 0; })) << "quad " << q;
    EXPECT_NE(warn.text.find("Plane:"), std::string::npos) << "quad " << q << ": " << warn.text;
  }
}

TEST(Plane, QuadCentreIsTheCrossingOfTheDiagonals) {
  struct Case {
    QuadCorners q;
    float cx, cy;
  } cases[] = {
      {{0, 1, 0, 0, 1, 1, 1, 0}, 0.5f, 0.5f},
      // The diagonal bottom left - top right is vertical.
      {{0, 1, 0.5f, 0, 0.5f, 1, 1, 0}, 0.5f, 0.5f},
      // BL (0, 0) - TR (1, 2) crosses BR (1, 0) - TL (0, 1) at (1/3, 2/3).
      {{0, 1, 0, 0, 1, 2, 1, 0}, 1 / 3.0f, 2 / 3.0f},
      // All corners in one point.
      {{0.3f, 0.7f, 0.3f, 0.7f, 0.3f, 0.7f, 0.3f, 0.7f}, 0.3f, 0.7f},
  };
  for (const Case& c : cases) {
    float x = -1, y = -1;
    quad_centre(c.q, &x, &y);
    EXPECT_NEAR(x, c.cx, 1e-6);
    EXPECT_NEAR(y, c.cy, 1e-6);
  }
}

// ---------------------------------------------------------------- Transform

TEST(Transform, DefaultsWithNearestAndBlend100CopyTheInput) {
  for (double blend : {0.0, 100.0}) {
    EffectHarness h(zephrons_descriptor_Transform(), 19, 13);
    fill_noise(h.input(0), 31);
    if (blend > 0) {
      set(h, kBlend, blend);
      set(h, kRotate, 45);
    }
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(output_is_input(h)) << "Blend " << blend;
  }
}

TEST(Transform, QuarterTranslateShiftsTwoColumnsEachWay) {
  // Width 8: Translate_X 0.25 is 2 pixels. Nearest reads (u + 0.5)
  // truncated toward zero, so u = -1 still reads column 0.
  for (int map = 0; map < 2; ++map) {
    EffectHarness h(zephrons_descriptor_Transform(), 8, 5);
    fill_noise(h.input(0), 12 + map);
    set(h, kTx, 0.25);
    set(h, kMap, map);
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(output_follows(h, [&](int x, int y, int* v) {
      const int from = map == 0 ? x - 2 : x + 2;
      const int col = from == -1 ? 0 : from;
      for (int c = 0; c < 3; ++c) v[c] = (col >= 0 && col < 8) ? in15(h, 0, col, y, c) : 0;
    })) << (map == 0 ? "Map to Out" : "Map from In");
  }
}

TEST(Transform, BlendFiftyMixesTowardTheInput) {
  EffectHarness h(zephrons_descriptor_Transform(), 8, 5);
  fill_noise(h.input(0), 40);
  set(h, kTx, 0.25);
  set(h, kBlend, 50);
  ASSERT_EQ(h.render(), 1);
  const int k = 16383;
  EXPECT_TRUE(output_follows(h, [&](int x, int y, int* v) {
    const int col = x == 1 ? 0 : x - 2;
    for (int c = 0; c < 3; ++c) {
      const int moved = col >= 0 ? in15(h, 0, col, y, c) : 0;
      v[c] = (moved * (32768 - k) + in15(h, 0, x, y, c) * k) >> 15;
    }
  }));
}

TEST(Transform, PositiveRotateTurnsCounterClockwiseWithRowsUp) {
  // About the centre (4, 4) of an 8 x 8 frame, 90 degrees sends input (x, y)
  // to (8 - y, x): output (X, Y) reads input (Y, 8 - X); column 0 reads
  // row 8, outside.
  EffectHarness h(zephrons_descriptor_Transform(), 8, 8);
  fill_noise(h.input(0), 77);
  set(h, kRotate, 90);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(output_follows(h, [&](int x, int y, int* v) {
    for (int c = 0; c < 3; ++c) v[c] = x == 0 ? 0 : in15(h, 0, y, 8 - x, c);
  }));
}

TEST(Transform, ScaleXTwoWithoutMatchDoublesTheWidthOnly) {
  // Output (X, Y) reads input ((X - 4) / 2 + 4, Y): even columns exactly.
  EffectHarness h(zephrons_descriptor_Transform(), 8, 4);
  fill_noise(h.input(0), 78);
  set(h, kMatch, 0);
  set(h, kScaleX, 2);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(output_follows(h, [&](int x, int y, int* v) {
    const int col = (int)((x - 4) / 2.0 + 4 + 0.5);
    for (int c = 0; c < 3; ++c) v[c] = in15(h, 0, col, y, c);
  }));
}

TEST(Transform, MinifyingAveragesTheFootprint) {
  // Alternating black and white columns shrunk four times: a point sampler
  // would land on whole columns (0 or 32766); the footprint gives grey.
  EffectHarness h(zephrons_descriptor_Transform(), 64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      unsigned short* p = h.input(0).px(x, y);
      p[0] = p[1] = p[2] = (x & 1) ? host16(32766) : 0;
      p[3] = 65535;
    }
  set(h, kScaleX, 0.25);
  set(h, kFilter, 1);
  ASSERT_EQ(h.render(), 1);
  for (int y = 26; y < 38; ++y)
    for (int x = 26; x < 38; ++x) {
      const int v = h.output().px(x, y)[0] >> 1;
      EXPECT_NEAR(v, 16383, 3000) << x << ", " << y;
    }
}

TEST(Transform, PictureShrunkBelowAThousandthIsBlackWithAWarning) {
  // ScaleX 0.01, the panel's least, still renders the picture; 0.0009
  // (only a stored node can hold it) would read over a thousand input
  // pixels across per output pixel. ScaleY 2 keeps the map regular (with
  // matched scales 0.0009 squared is under the 1e-6 that reads the input
  // in place).
  for (double scale : {0.01, 0.0009}) {
    Warnings warn;
    EffectHarness h(zephrons_descriptor_Transform(), 400, 300);
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) {
        unsigned short* p = h.input(0).px(x, y);
        p[0] = p[1] = p[2] = host16(30000);
        p[3] = host16(x * 80);
      }
    set(h, kMatch, 0);
    set(h, kScaleX, scale);
    set(h, kScaleY, 2);
    set(h, kFilter, 1);
    ASSERT_EQ(h.render(), 1);
    const bool shown = out15(h, 200, 150) > 10000;
    EXPECT_EQ(shown, scale > 0.001) << scale;
    EXPECT_EQ(warn.text.find("Transform:") != std::string::npos, scale < 0.001) << warn.text;
    EXPECT_EQ(h.output().px(399, 0)[3], host16(399 * 80));
  }
}

TEST(Transform, ScaleYIsAvailableOnlyWhenScalesAreNotMatched) {
  EffectHarness h(zephrons_descriptor_Transform(), 8, 8);
  ASSERT_EQ(h.render(), 1);
  EXPECT_FALSE(h.node()->control(kScaleY)->is_enabled());
  set(h, kMatch, 0);
  EXPECT_TRUE(h.node()->control(kScaleY)->is_enabled());
  for (int i : {kShearX, kShearY, kOrder, kAlphaOnly, kBlend}) EXPECT_FALSE(h.node()->control(i)->is_enabled()) << i;
}

// ---------------------------------------------------------------- handles

using family_checks::HandleDrag;

HANDLE_DRAGS(Warp,
             // 40 x 30: top left corner from (0, 30) to (10.5, 24.5).
             HandleDrag{"PlaneCorner",
                        "Zephrons.Plane",
                        40,
                        30,
                        {},
                        "press 0 0; drag 10 5; release 10 5",
                        {{kTLx, 10.5 / 40}, {kTLy, 24.5 / 30}, {kBLx, 0}, {kTRx, 1}}},
             // Centre of a quad whose diagonal BL-TR is vertical: (0.5, 0.5);
             // dragged from (20.5, 15.5) to (24.5, 19.5), every corner moves by
             // (0.1125, 0.15).
             HandleDrag{"PlaneCentreOfVerticalDiagonal",
                        "Zephrons.Plane",
                        40,
                        30,
                        {"--set", "#3=0.5", "--set", "#5=0.5"},
                        "press 20 14; drag 24 10; release 24 10",
                        {{kTLx, 0.1125},
                         {kTLy, 1.15},
                         {kBLx, 0.6125},
                         {kBLy, 0.15},
                         {kTRx, 0.6125},
                         {kTRy, 1.15},
                         {kBRx, 1.1125},
                         {kBRy, 0.15}}},
             // 80 x 60: the centre point (40, 30) to (60.5, 40.5).
             HandleDrag{"TransformTranslate",
                        "Zephrons.Transform",
                        80,
                        60,
                        {},
                        "press 40 29; drag 60 19; release 60 19",
                        {{kTx, 60.5 / 80 - 0.5}, {kTy, 40.5 / 60 - 0.5}}},
             // The rotate handle's end (48, 30) dragged above the centre (40, 30).
             HandleDrag{"TransformRotate",
                        "Zephrons.Transform",
                        80,
                        60,
                        {},
                        "press 47 29; drag 39 9; release 39 9",
                        {{kRotate, std::atan2(20.5, -0.5) * 57.29577951308232}}},
             // The box's right middle (80, 30) dragged to (60.5, 30.5): ScaleX is
             // twice the distance from the centre over the width.
             HandleDrag{"TransformScale",
                        "Zephrons.Transform",
                        80,
                        60,
                        {},
                        "press 79 29; drag 60 29; release 60 29",
                        {{kScaleX, 2 * std::sqrt(20.5 * 20.5 + 0.5 * 0.5) / 80}, {kScaleY, 1}}});

}  // namespace
