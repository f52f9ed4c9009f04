// The stylise filters: Trace, Emboss, VEdge, Lighten, Darken, Facet and
// Dither. One table every filter fills (alpha, thread counts, tiny frames,
// values outside the panel ranges, forwarding), the identities, then each
// filter's values worked out from its formulas on small fixtures, and the
// fast window passes against a plain scan of every window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effects/stylise/Facet/Facet.h"
#include "effects/stylise/spread/window_spread.h"
#include "family_checks.h"
#include "warning_lines.h"

const PluginDescriptor& zephrons_descriptor_Trace();
const PluginDescriptor& zephrons_descriptor_Emboss();
const PluginDescriptor& zephrons_descriptor_VEdge();
const PluginDescriptor& zephrons_descriptor_Lighten();
const PluginDescriptor& zephrons_descriptor_Darken();
const PluginDescriptor& zephrons_descriptor_Facet();
const PluginDescriptor& zephrons_descriptor_Dither();

namespace {

// ---------------------------------------------------------------- the table

std::vector<FamilyRow> stylise_rows() {
  std::vector<FamilyRow> rows;
  auto add = [&](const char* label, const PluginDescriptor& (*d)()) -> FamilyRow& {
    rows.emplace_back();
    FamilyRow& r = rows.back();
    r.label = label;
    r.descriptor = d;
    r.inputs = 1;
    return r;
  };
  // Settings whose windows reach across the row bands of a 61 x 43 frame.
  add("Trace", zephrons_descriptor_Trace).named = {{"Trace Level", 30}, {"Draw Over Im", 1}, {"Colour: %s", 1}};
  rows.back().out_of_range = {{{"Trace Level", 1e12}}, {{"Trace Level", -1e12}, {"Colour: %s", 1e9}}};
  add("Emboss", zephrons_descriptor_Emboss).named = {{"Angle", 30}, {"Depth", 40}, {"Style: %s", 2}};
  rows.back().out_of_range = {{{"Angle", -1e9}, {"Depth", 1e12}}, {{"Angle", 1e300}, {"Style: %s", -5}}};
  add("VEdge", zephrons_descriptor_VEdge).named = {{"Radius", 200}, {"Style: %s", 1}, {"Edge Operati: %s", 1}};
  rows.back().out_of_range = {{{"Radius", 1e12}}, {{"Radius", -1e12}, {"Style: %s", 1e9}}};
  add("Lighten", zephrons_descriptor_Lighten).named = {{"Size", 30}, {"CutOff", 20}};
  rows.back().out_of_range = {{{"Size", 1e9}, {"CutOff", -1e9}}, {{"Size", -1e9}, {"CutOff", 1e12}}};
  add("Darken", zephrons_descriptor_Darken).named = {{"Size", 30}, {"CutOff", 90}};
  rows.back().out_of_range = {{{"Size", 1e9}, {"CutOff", 1e12}}};
  add("Facet", zephrons_descriptor_Facet).named = {{"X Radius", 30}, {"Y Radius", 20}};
  rows.back().out_of_range = {{{"X Radius", 1e9}, {"Y Radius", -1e9}}};
  {
    FamilyRow& r = add("Dither", zephrons_descriptor_Dither);
    r.named = {{"Dither Radiu", 0.4}, {"Duplicate Ed", 1}};
    r.time = 1740;
    r.out_of_range = {{{"Dither Radiu", 1e9}}, {{"Dither Radiu", -1e9}, {"Direction: %s", 1e9}}};
  }
  {
    FamilyRow& r = add("DitherVertical", zephrons_descriptor_Dither);
    r.named = {{"Dither Radiu", 0.3}, {"Direction: %s", 2}};
    r.time = 5000;
  }
  return rows;
}

class StyliseFiltersTest : public ::testing::TestWithParam<FamilyRow> {};

TEST_P(StyliseFiltersTest, OutputAlphaIsInputA) { EXPECT_TRUE(family_checks::alpha_is_input_a(GetParam())); }
TEST_P(StyliseFiltersTest, OneAndFifteenThreadsRenderAlike) {
  EXPECT_TRUE(family_checks::same_on_one_and_fifteen_threads(GetParam()));
}
TEST_P(StyliseFiltersTest, TinyFramesRender) { EXPECT_TRUE(family_checks::tiny_frames_render(GetParam())); }
TEST_P(StyliseFiltersTest, ValuesOutsideThePanelRangesStillRender) {
  EXPECT_TRUE(family_checks::out_of_range_renders(GetParam()));
}
// No filter answers a control itself: every change reaches the host.
TEST_P(StyliseFiltersTest, EveryChangeIsForwarded) { EXPECT_TRUE(family_checks::forwards_all_but(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Rows, StyliseFiltersTest, ::testing::ValuesIn(stylise_rows()),
                         [](const ::testing::TestParamInfo<FamilyRow>& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------- identities

struct Identity {
  const char* label;
  const PluginDescriptor& (*descriptor)();
  std::vector<std::pair<std::string, double>> named;
};

std::ostream& operator<<(std::ostream& os, const Identity& r) { return os << r.label; }

class StyliseIdentityTest : public ::testing::TestWithParam<Identity> {};

// On a frame 720 wide: every sample, alpha included, comes back as it went in.
TEST_P(StyliseIdentityTest, LeavesThePictureBitForBit) {
  const Identity& row = GetParam();
  EffectHarness h(row.descriptor(), 720, 6);
  fill_noise(h.input(0), 41);
  for (const auto& s : row.named) h.set_number(s.first, s.second);
  ASSERT_EQ(h.render(3), 1);
  EXPECT_TRUE(same_pixels(h.input(0), h.output()));
}

INSTANTIATE_TEST_SUITE_P(Rows, StyliseIdentityTest,
                         ::testing::Values(Identity{"DitherRadius0", zephrons_descriptor_Dither, {{"Dither Radiu", 0}}},
                                           Identity{"LightenSize1", zephrons_descriptor_Lighten, {{"Size", 1}, {"CutOff", 0}}},
                                           Identity{"DarkenSize1", zephrons_descriptor_Darken, {{"Size", 1}, {"CutOff", 100}}}),
                         [](const ::testing::TestParamInfo<Identity>& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------- Trace

// Fixtures given bottom row first, one red value per pixel (green, blue 0).
struct TraceCase {
  const char* label;
  int width, height;
  std::vector<int> red;
  std::vector<std::pair<std::string, double>> named;
  std::vector<int> want_red, want_green;
};

std::ostream& operator<<(std::ostream& os, const TraceCase& c) { return os << c.label; }

class TraceTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceTest, DrawsWhereTheLevelRunsThroughTheSquare) {
  const TraceCase& c = GetParam();
  EffectHarness h(zephrons_descriptor_Trace(), c.width, c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) set15(h.input(0), x, y, c.red[y * c.width + x], 0, 0, 32767);
  for (const auto& s : c.named) h.set_number(s.first, s.second);
  ASSERT_EQ(h.render(), 1);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      EXPECT_EQ(out15(h, x, y, 0), c.want_red[y * c.width + x]) << "red at " << x << ", " << y;
      EXPECT_EQ(out15(h, x, y, 1), c.want_green[y * c.width + x]) << "green at " << x << ", " << y;
    }
}

// Level 50: t = trunc(50 x 327.67 + 0.5) = 16384.
constexpr int kL = 32767;
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceTest,
    ::testing::Values(
        // One row: the row pairs with itself. Only (0) has a neighbour on the
        // other side of the level.
        TraceCase{"OneRow", 3, 1, {20000, 100, 100}, {}, {kL, 0, 0}, {0, 0, 0}},
        // One column: each pixel is its own right neighbour; row 0 and row 1
        // straddle the level, the last row pairs with the one below it.
        TraceCase{"OneColumn", 1, 3, {20000, 100, 100}, {}, {kL, 0, 0}, {0, 0, 0}},
        // A step between the last two columns: lines in column 1, and in the
        // last column, whose square reaches back to column 1.
        TraceCase{"StepBeforeTheLastColumn", 3, 2, {0, 0, 30000, 0, 0, 30000}, {}, {0, kL, kL, 0, kL, kL}, {0, 0, 0, 0, 0, 0}},
        // A sample equal to t counts as below.
        TraceCase{"EqualIsBelow", 2, 2, {16384, 16385, 16384, 16384}, {}, {kL, kL, kL, kL}, {0, 0, 0, 0}},
        TraceCase{"FlatDrawsNothing", 2, 2, {16384, 16384, 16384, 16384}, {}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // Mono: a red line is white.
        TraceCase{"MonoIsWhite", 3, 1, {20000, 100, 100}, {{"Colour: %s", 1}}, {kL, 0, 0}, {kL, 0, 0}},
        // Over the picture, pixels without a line keep theirs.
        TraceCase{"DrawOver", 3, 1, {20000, 100, 100}, {{"Draw Over Im", 1}}, {kL, 100, 100}, {0, 0, 0}},
        // Level 100: t = 32767, no sample exceeds it.
        TraceCase{"Level100", 3, 1, {32767, 0, 32767}, {{"Trace Level", 100}}, {0, 0, 0}, {0, 0, 0}},
        TraceCase{"Level100Over", 3, 1, {32767, 0, 32767}, {{"Trace Level", 100}, {"Draw Over Im", 1}},
                  {32767, 0, 32767}, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<TraceCase>& i) { return std::string(i.param.label); });

TEST(TraceTest, Level100DrawsNothingOnAPicture) {
  EffectHarness h(zephrons_descriptor_Trace(), 40, 30);
  fill_noise(h.input(0), 3);
  h.set_number("Trace Level", 100);
  ASSERT_EQ(h.render(), 1);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(h.output().px(x, y)[c], 0) << x << ", " << y;
}

// ---------------------------------------------------------------- Emboss

// A frame 720 wide at Depth 10 (strength 1): a single pixel of 4096 on black
// gives its neighbour opposite direction c the value 16384 + K[c] (Chromatic
// adds mid-grey, 4096 x 4096 is one unit of the 12-bit fixed point).
struct EmbossKernel {
  double angle;
  int k[8];
};

std::ostream& operator<<(std::ostream& os, const EmbossKernel& e) { return os << e.angle; }

class EmbossKernelTest : public ::testing::TestWithParam<EmbossKernel> {};

TEST_P(EmbossKernelTest, NeighboursTowardTheLightWeighPositive) {
  const EmbossKernel& e = GetParam();
  // Directions counter-clockwise on screen from the right; rows upward.
  const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  EffectHarness h(zephrons_descriptor_Emboss(), 720, 5);
  h.input(0).fill(0, 0, 0, 65535);
  set15(h.input(0), 360, 2, 4096, 4096, 4096, 32767);
  h.set_number("Angle", e.angle);
  ASSERT_EQ(h.render(), 1);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(out15(h, 360 - dx[c], 2 - dy[c]), 16384 + e.k[c]) << "direction " << c;
  EXPECT_EQ(out15(h, 360, 2), 16384);
}

// At 90 degrees and beyond the angle's constants (a degree of
// 0.017453292522222223 radians, its inverse 57.29577950560105) put the light
// a hair past the octave: 1 - 5e-10 of the weight, truncated to 4094.
INSTANTIATE_TEST_SUITE_P(Angles, EmbossKernelTest,
                         ::testing::Values(EmbossKernel{0, {4095, 0, 0, 0, -4095, 0, 0, 0}},
                                           EmbossKernel{22.5, {2047, 2047, 0, 0, -2047, -2047, 0, 0}},
                                           EmbossKernel{90, {0, 0, 4094, 0, 0, 0, -4094, 0}},
                                           EmbossKernel{270, {0, 0, -4094, 0, 0, 0, 4094, 0}},
                                           EmbossKernel{337.5, {2047, 0, 0, -2047, -2047, 0, 0, 2047}}));

// Depth 0: no relief. Per style, an inner pixel of (r, g, b).
struct EmbossFlat {
  const char* label;
  int style;  // 0-based
  int (*want)(int r, int g, int b, int channel);
};

std::ostream& operator<<(std::ostream& os, const EmbossFlat& e) { return os << e.label; }

class EmbossDepthZeroTest : public ::testing::TestWithParam<EmbossFlat> {};

TEST_P(EmbossDepthZeroTest, ShowsThePictureOrMidGrey) {
  const EmbossFlat& e = GetParam();
  EffectHarness h(zephrons_descriptor_Emboss(), 9, 7);
  fill_noise(h.input(0), 17);
  h.set_number("Depth", 0);
  h.set_option("Style: %s", e.style);
  ASSERT_EQ(h.render(), 1);
  for (int y = 1; y < 6; ++y)
    for (int x = 1; x < 8; ++x) {
      const unsigned short* p = h.input(0).px(x, y);
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(out15(h, x, y, c), e.want(p[0] >> 1, p[1] >> 1, p[2] >> 1, c)) << x << ", " << y << " channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Styles, EmbossDepthZeroTest,
    ::testing::Values(EmbossFlat{"Chromatic", 0, [](int, int, int, int) { return 16384; }},
                      EmbossFlat{"RGB", 1, [](int r, int g, int b, int c) { return c == 0 ? r : c == 1 ? g : b; }},
                      EmbossFlat{"Mono", 2, [](int r, int g, int b, int) { return (r + g + b) / 3; }},
                      EmbossFlat{"Chromono", 3, [](int, int, int, int) { return 16384; }}),
    [](const ::testing::TestParamInfo<EmbossFlat>& i) { return std::string(i.param.label); });

TEST(EmbossTest, OutermostRowsAndColumnsRepeatTheirNeighbours) {
  EffectHarness h(zephrons_descriptor_Emboss(), 6, 5);
  fill_noise(h.input(0), 23);
  h.set_number("Angle", 30);
  ASSERT_EQ(h.render(), 1);
  for (int y = 0; y < 5; ++y)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(h.output().px(0, y)[c], h.output().px(1, y)[c]);
      EXPECT_EQ(h.output().px(5, y)[c], h.output().px(4, y)[c]);
    }
  for (int x = 0; x < 6; ++x)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(h.output().px(x, 0)[c], h.output().px(x, 1)[c]);
      EXPECT_EQ(h.output().px(x, 4)[c], h.output().px(x, 3)[c]);
    }
}

TEST(EmbossTest, FramesUnderThreeByThreePassThrough) {
  for (const auto& size : {std::pair<int, int>{2, 9}, {9, 2}, {1, 1}, {3, 3}}) {
    const std::string name = std::to_string(size.first) + "x" + std::to_string(size.second);
    const bool refused = size.first < 3 || size.second < 3;
    EffectHarness h(zephrons_descriptor_Emboss(), size.first, size.second);
    fill_noise(h.input(0), 29);
    WarningLines warnings;
    ASSERT_EQ(h.render(), 1);
    EXPECT_EQ(h.node()->refused_frames, refused ? 1 : 0) << name;
    if (!refused) {
      EXPECT_TRUE(warnings.lines.empty()) << name;
      continue;
    }
    EXPECT_EQ(warnings.lines, std::vector<std::string>{"Emboss: the " + name +
                                                       " frame is too small for the relief, which needs 3 pixels "
                                                       "each way; input A is passed through."});
    EXPECT_TRUE(same_pixels(h.input(0), h.output())) << name;
  }
}

// The angle handle (origin at the frame's centre, 0.2 of the width long)
// dragged straight up on screen reads 90 degrees, straight down 270; the
// kernel above lights those directions from above and below on screen. On a
// 201 x 101 frame the origin is (100.5, 50.5) and the end at 0 degrees
// (140.7, 50.5); viewer row Y is y-up 100.5 - Y.
HANDLE_DRAGS(Emboss,
             (family_checks::HandleDrag{"Up", "Zephrons.Emboss", 201, 101, {},
                                         "press 140 50; drag 100 10; release 100 10", {{0, 90}}}),
             (family_checks::HandleDrag{"Down", "Zephrons.Emboss", 201, 101, {},
                                         "press 140 50; drag 100 90; release 100 90", {{0, 270}}}));

// ---------------------------------------------------------------- VEdge

// A single pixel of v on black: the edge value at offset (dx, dy) from it.
struct VEdgeCase {
  const char* label;
  std::vector<std::pair<std::string, double>> named;
  int v;
  std::vector<std::array<int, 3>> want;  // dx, dy, edge value
};

std::ostream& operator<<(std::ostream& os, const VEdgeCase& c) { return os << c.label; }

class VEdgeTest : public ::testing::TestWithParam<VEdgeCase> {};

TEST_P(VEdgeTest, ImpulseResponseIsTheKernel) {
  const VEdgeCase& c = GetParam();
  EffectHarness h(zephrons_descriptor_VEdge(), 11, 11);
  h.input(0).fill(0, 0, 0, 65535);
  set15(h.input(0), 5, 5, c.v, c.v, c.v, 32767);
  for (const auto& s : c.named) h.set_number(s.first, s.second);
  ASSERT_EQ(h.render(), 1);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 11; ++x) {
      int want = 0;
      for (const auto& w : c.want)
        if (std::abs(x - 5) == std::abs(w[0]) && std::abs(y - 5) == std::abs(w[1])) want = w[2];
      ASSERT_EQ(out15(h, x, y, 0), want) << "at offset " << x - 5 << ", " << y - 5;
    }
}

// Radius at most 1: r = 0.01, K = 256 x (-1 0 1 / -101 0 101 / -1 0 1), so
// the direct neighbours get (25856 v) >> 8 = 101 v and the diagonals
// (256 v >> 8) twice. Radius 200: r = 2, tents 1.5, 1, 0.5 (rows) and 0, 1,
// 0.5 (columns): K rows (192 384 | 128 256 | 64 128) >> 8 of 1024 each.
INSTANTIATE_TEST_SUITE_P(
    Kernels, VEdgeTest,
    ::testing::Values(VEdgeCase{"Radius1", {{"Radius", 1}}, 300, {{1, 0, 30300}, {0, 1, 30300}, {1, 1, 600}}},
                      VEdgeCase{"Radius0", {{"Radius", 0}}, 300, {{1, 0, 30300}, {0, 1, 30300}, {1, 1, 600}}},
                      VEdgeCase{"Radius200",
                                {{"Radius", 200}},
                                1024,
                                {{1, 0, 1536}, {0, 1, 1536}, {2, 0, 768}, {0, 2, 768}, {1, 1, 2048},
                                 {2, 1, 1024}, {1, 2, 1024}, {2, 2, 512}}},
                      // Sobel doubles both tents: four times the Gradient.
                      VEdgeCase{"Radius200Sobel",
                                {{"Radius", 200}, {"Edge Operati: %s", 1}},
                                256,
                                {{1, 0, 1536}, {0, 1, 1536}, {2, 0, 768}, {0, 2, 768}, {1, 1, 2048},
                                 {2, 1, 1024}, {1, 2, 1024}, {2, 2, 512}}}),
    [](const ::testing::TestParamInfo<VEdgeCase>& i) { return std::string(i.param.label); });

// A frame one pixel wide or high keeps the smallest radius (0.01), not 0:
// along the frame the kernel is (-25856 0 25856), 101 times the difference
// of the two neighbours.
TEST(VEdgeTest, OnePixelWideOrHighFramesUseTheSmallestRadius) {
  for (bool wide : {false, true}) {
    EffectHarness h(zephrons_descriptor_VEdge(), wide ? 3 : 1, wide ? 1 : 3);
    const int v[3] = {0, 0, 100};
    for (int i = 0; i < 3; ++i) set15(h.input(0), wide ? i : 0, wide ? 0 : i, v[i], v[i], v[i], 32767);
    ASSERT_EQ(h.render(), 1);
    const int want[3] = {0, 10100, 0};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out15(h, wide ? i : 0, wide ? 0 : i), want[i]) << (wide ? "row " : "column ") << i;
  }
}

// Inside a flat picture the edge value is 0 (at its border the kernel is
// cut): per style the result from P = 20000.
TEST(VEdgeTest, FlatPictureStyles) {
  const int want[5] = {0, 20000, 12767, 20000, 12767};
  for (int style = 0; style < 5; ++style) {
    EffectHarness h(zephrons_descriptor_VEdge(), 7, 5);
    h.input(0).fill(host16(20000), host16(20000), host16(20000), host16(32767));
    h.set_option("Style: %s", style);
    ASSERT_EQ(h.render(), 1);
    for (int y = 1; y < 4; ++y)
      for (int x = 1; x < 6; ++x) ASSERT_EQ(out15(h, x, y), want[style]) << "style " << style + 1;
  }
  EffectHarness h(zephrons_descriptor_VEdge(), 7, 5);
  h.input(0).fill(host16(20000), host16(20000), host16(20000), host16(32767));
  h.set_bool("Negative Edg", true);
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(out15(h, 3, 2), 32767);
}

// ---------------------------------------------------------------- Lighten, Darken

// A frame 720 wide at Size 3: n = 5, offset 2. A level of 10000 with one
// spot; each changed pixel takes the extreme of its window, so the spot
// spreads over the pixels whose window holds it.
struct SpreadCase {
  const char* label;
  const PluginDescriptor& (*descriptor)();
  double cutoff, aspect;
  int spot;
  int x0, x1, y0, y1;  // offsets from the spot that take its value
  int spot_after;
};

std::ostream& operator<<(std::ostream& os, const SpreadCase& c) { return os << c.label; }

class SpreadTest : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(SpreadTest, SpotSpreadsOverItsWindow) {
  const SpreadCase& c = GetParam();
  host_set_pixel_aspect(c.aspect);
  EffectHarness h(c.descriptor(), 720, 11);
  h.input(0).fill(host16(10000), host16(10000), host16(10000), host16(32767));
  set15(h.input(0), 360, 5, c.spot, c.spot, c.spot, 32767);
  // Black is never changed.
  set15(h.input(0), 100, 5, 0, 0, 0, 32767);
  h.set_number("Size", 3);
  h.set_number("CutOff", c.cutoff);
  const int rendered = h.render();
  host_set_pixel_aspect(1.0);
  ASSERT_EQ(rendered, 1);
  for (int y = 0; y < 11; ++y)
    for (int x = 340; x < 380; ++x) {
      const int dx = x - 360, dy = y - 5;
      int want = dx >= c.x0 && dx <= c.x1 && dy >= c.y0 && dy <= c.y1 ? c.spot : 10000;
      if (dx == 0 && dy == 0) want = c.spot_after;
      ASSERT_EQ(out15(h, x, y), want) << "at offset " << dx << ", " << dy;
    }
  EXPECT_EQ(out15(h, 100, 5), 0);
}

// Darken's window is n / aspect columns wide from the output's aspect: at
// aspect 2, columns x - 2 and x - 1, so the spot darkens the two pixels to
// its right and takes the level beside it. Lighten's stays square.
INSTANTIATE_TEST_SUITE_P(
    Windows, SpreadTest,
    ::testing::Values(SpreadCase{"Lighten", zephrons_descriptor_Lighten, 0, 1, 30000, -2, 2, -2, 2, 30000},
                      SpreadCase{"LightenWidePixels", zephrons_descriptor_Lighten, 0, 2, 30000, -2, 2, -2, 2, 30000},
                      SpreadCase{"Darken", zephrons_descriptor_Darken, 100, 1, 2000, -2, 2, -2, 2, 2000},
                      SpreadCase{"DarkenWidePixels", zephrons_descriptor_Darken, 100, 2, 2000, 1, 2, -2, 2, 10000}),
    [](const ::testing::TestParamInfo<SpreadCase>& i) { return std::string(i.param.label); });

TEST(SpreadTest, DarkenSpreadsBlackAround) {
  EffectHarness h(zephrons_descriptor_Darken(), 720, 7);
  h.input(0).fill(host16(10000), host16(10000), host16(10000), host16(32767));
  set15(h.input(0), 50, 3, 0, 0, 0, 32767);
  h.set_number("CutOff", 100);
  ASSERT_EQ(h.render(), 1);
  for (int y = 1; y <= 5; ++y)
    for (int x = 48; x <= 52; ++x) EXPECT_EQ(out15(h, x, y), 0) << x << ", " << y;
  EXPECT_EQ(out15(h, 53, 3), 10000);
}

// Random pictures with dark patches and black pixels.
void fill_patches(RgbaImage& img, uint32_t seed) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      RgbaPixel& p = img.at(x, y);
      p.r = (uint16_t)(seed >> 17);
      p.g = (uint16_t)((seed >> 9) & 32767);
      p.b = (uint16_t)((seed >> 3) & 32767);
      p.a = (uint16_t)((seed >> 13) & 32767);
      if ((seed >> 28) == 0) p.r = p.g = p.b = 0;
    }
}

// The separable pass gives the pixels of the plain scan for windows odd and
// even, narrower and wider than high, empty, larger than the frame, and
// taller than the rows whose block ends it holds at once.
TEST(SpreadTest, SeparablePassMatchesThePlainScan) {
  const int W = 37, H = 60;
  RgbaImage in(W, H), fast(W, H), plain(W, H);
  fill_patches(in, 77);
  struct Window {
    int rows, columns, offset;
  };
  const Window windows[] = {{5, 5, 2}, {4, 4, 2}, {2, 2, 1}, {7, 3, 3}, {3, 9, 1}, {5, 0, 2}, {59, 59, 29}, {5, 2, 2}, {3, 100, 1}, {1, 1, 1},
                            {45, 45, 22}, {70, 5, 35}, {33, 34, 16}};
  for (SpreadKind kind : {SpreadKind::Lighten, SpreadKind::Darken})
    for (const Window& w : windows)
      for (int threshold : {13106, 26213})
        for (bool alpha : {false, true}) {
          SpreadPlan p;
          p.kind = kind;
          p.rows = w.rows;
          p.columns = w.columns;
          p.offset = w.offset;
          p.threshold = threshold;
          p.with_alpha = alpha;
          fast.fill(1, 2, 3, 4);
          plain.fill(1, 2, 3, 4);
          // Bands starting at the top and inside the frame.
          for (auto band : {std::pair<int, int>{0, 8}, {9, 9}, {10, H - 1}}) {
            ASSERT_TRUE(spread_rows_separable(p, in, fast, band.first, band.second));
            spread_rows_scan(p, in, plain, band.first, band.second);
          }
          for (int y = 0; y < H; ++y)
            ASSERT_EQ(0, std::memcmp(fast.rows[y], plain.rows[y], (size_t)W * 8))
                << (kind == SpreadKind::Lighten ? "Lighten" : "Darken") << " window " << w.rows << "x" << w.columns
                << " threshold " << threshold << " alpha " << alpha << " row " << y;
        }
}

// ---------------------------------------------------------------- Facet

TEST(FacetTest, FlatLevelsComeOutAsTheirBinTimes516) {
  const int levels[][2] = {{0, 0}, {511, 0}, {512, 516}, {20000, 39 * 516}, {32767, 63 * 516}};
  for (const auto& l : levels) {
    EffectHarness h(zephrons_descriptor_Facet(), 720, 4);
    h.input(0).fill(host16(l[0]), host16(l[0]), host16(l[0]), host16(32767));
    ASSERT_EQ(h.render(), 1);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 720; x += 7) ASSERT_EQ(out15(h, x, y), l[1]) << "level " << l[0];
  }
}

// Below 360 pixels wide, radius 1 gives a 1 x 1 window with offset 1: the
// pixel one column and one row back, quantised; row 0 and column 0 have
// nothing in their window and come out 0.
TEST(FacetTest, NarrowFramesTakeThePixelOneBack) {
  EffectHarness h(zephrons_descriptor_Facet(), 100, 9);
  fill_noise(h.input(0), 51);
  ASSERT_EQ(h.render(), 1);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 100; ++x)
      for (int c = 0; c < 3; ++c) {
        const int want = x == 0 || y == 0 ? 0 : ((h.input(0).px(x - 1, y - 1)[c] >> 1) >> 9) * 516;
        ASSERT_EQ(out15(h, x, y, c), want) << x << ", " << y;
      }
}

// The mode filter as stated: gather the window, count each channel in bins
// of 512, take the lowest bin with the largest count.
void facet_scan(const FacetWindow& w, int channels, const RgbaImage& in, RgbaImage& out, int first, int last) {
  for (int y = first; y <= last; ++y)
    for (int x = 0; x < in.width; ++x) {
      int counts[4][128] = {};
      for (long long wy = y - w.half_y; wy < y - w.half_y + w.height; ++wy)
        for (long long wx = x - w.half_x; wx < x - w.half_x + w.width; ++wx) {
          if (wy < 0 || wy >= in.height || wx < 0 || wx >= in.width) continue;
          const RgbaPixel& p = in.at((int)wx, (int)wy);
          const uint16_t v[4] = {p.r, p.g, p.b, p.a};
          for (int c = 0; c < 4; ++c) ++counts[c][v[c] >> 9];
        }
      RgbaPixel& o = out.at(x, y);
      uint16_t* d[4] = {&o.r, &o.g, &o.b, &o.a};
      const RgbaPixel& s = in.at(x, y);
      const uint16_t src[4] = {s.r, s.g, s.b, s.a};
      for (int c = 0; c < 4; ++c) {
        int mode = 0;
        for (int b = 1; b < 128; ++b)
          if (counts[c][b] > counts[c][mode]) mode = b;
        *d[c] = c < channels ? (uint16_t)std::min(mode * 516, 32767) : src[c];
      }
    }
}

TEST(FacetTest, SlidingHistogramMatchesThePlainScan) {
  const int W = 37, H = 23;
  RgbaImage in(W, H), fast(W, H), plain(W, H);
  // Few levels, so that counts tie and modes matter.
  uint32_t seed = 5;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint16_t v[4];
      for (uint16_t& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = (uint16_t)(((seed >> 29) * 4 + (x / 9)) * 512 + ((seed >> 12) & 511));
      }
      in.at(x, y) = {v[0], v[1], v[2], v[3]};
    }
  const FacetWindow windows[] = {{3, 3, 1, 1}, {1, 1, 1, 1}, {4, 6, 2, 3}, {6, 4, 3, 2}, {15, 2, 7, 1},
                                 {200, 200, 100, 100}, {5, 0, 2, 1}, {2, 9, 1, 4}};
  for (const FacetWindow& w : windows)
    for (int channels : {3, 4}) {
      fast.fill(1, 2, 3, 4);
      facet_scan(w, channels, in, plain, 0, H - 1);
      for (auto band : {std::pair<int, int>{0, 6}, {7, 7}, {8, H - 1}})
        ASSERT_TRUE(Facet::mode_rows(w, channels, in, fast, band.first, band.second));
      for (int y = 0; y < H; ++y)
        ASSERT_EQ(0, std::memcmp(fast.rows[y], plain.rows[y], (size_t)W * 8))
            << "window " << w.width << "x" << w.height << " channels " << channels << " row " << y;
    }
}

// Windows of 2^15 pixels and more count in 32 bits: a window as large as a
// 256 x 130 frame, on a picture almost all of one level (more than 32767 of
// a count) and on one of a few levels.
TEST(FacetTest, LargeWindowsMatchThePlainScan) {
  const int W = 256, H = 130;
  RgbaImage in(W, H), fast(W, H), plain(W, H);
  const FacetWindow w = {257, 260, 128, 130};
  for (bool flat : {true, false}) {
    uint32_t seed = 9;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint16_t v[4];
        for (uint16_t& s : v) {
          seed = seed * 1664525u + 1013904223u;
          const int level = flat ? ((seed >> 24) == 0 ? 40 : 12) : (int)(seed >> 29) + (x + y) / 60;
          s = (uint16_t)(level * 512 + ((seed >> 8) & 511));
        }
        in.at(x, y) = {v[0], v[1], v[2], v[3]};
      }
    for (auto band : {std::pair<int, int>{0, 0}, {60, 61}, {H - 1, H - 1}}) {
      ASSERT_TRUE(Facet::mode_rows(w, 4, in, fast, band.first, band.second));
      facet_scan(w, 4, in, plain, band.first, band.second);
      for (int y = band.first; y <= band.second; ++y)
        ASSERT_EQ(0, std::memcmp(fast.rows[y], plain.rows[y], (size_t)W * 8)) << (flat ? "flat" : "levels") << " row " << y;
    }
  }
}

// ---------------------------------------------------------------- Dither

// Eight pixels in one row (one band), Horizontal, radius 1: d = 8, offsets
// (r x 8 >> 15) - 4 from rand15 started at the low 32 bits of
// trunc(frame x 1234567), clamped to the row: frame 1740 starts at
// 0x800a1d94 (past the int range), 5000 at 0x6fedfcb8.
struct DitherSeed {
  double frame;
  int source[8];
};

std::ostream& operator<<(std::ostream& os, const DitherSeed& d) { return os << d.frame; }

class DitherSeedTest : public ::testing::TestWithParam<DitherSeed> {};

TEST_P(DitherSeedTest, LateFramesSeedFromTheLow32Bits) {
  const DitherSeed& d = GetParam();
  EffectHarness h(zephrons_descriptor_Dither(), 8, 1);
  for (int x = 0; x < 8; ++x) set15(h.input(0), x, 0, 1000 * (x + 1), 0, 0, 32767);
  h.set_number("Dither Radiu", 1);
  h.set_bool("Duplicate Ed", true);
  h.set_option("Direction: %s", 1);
  ASSERT_EQ(h.render(d.frame), 1);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(out15(h, x, 0), 1000 * (d.source[x] + 1)) << "pixel " << x;
}

INSTANTIATE_TEST_SUITE_P(Frames, DitherSeedTest,
                         ::testing::Values(DitherSeed{1740, {0, 0, 0, 6, 1, 3, 5, 3}},
                                           DitherSeed{5000, {1, 4, 5, 5, 4, 3, 6, 7}}));

// Radius 1 at width 720: d = 720, offsets (r x 720 >> 15) - 360, from -360
// (r < 46) to +359 (r > 32722). Each pixel holds its column + 1 in red, so
// a copied pixel tells its offset; sources outside leave transparent black.
// Each of the 16 bands draws the same 20 rows.
TEST(DitherTest, FullRadiusOffsetsSpanTheWidth) {
  EffectHarness h(zephrons_descriptor_Dither(), 720, 320);
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 720; ++x) set15(h.input(0), x, y, x + 1, y, 0, 32767);
  h.set_number("Dither Radiu", 1);
  h.set_option("Direction: %s", 1);
  ASSERT_EQ(h.render(12), 1);
  int lowest = 0, highest = 0, outside = 0;
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 720; ++x) {
      const int r = out15(h, x, y);
      if (r == 0) {
        ++outside;
        continue;
      }
      ASSERT_EQ(out15(h, x, y, 1), y);
      lowest = std::min(lowest, r - 1 - x);
      highest = std::max(highest, r - 1 - x);
    }
  EXPECT_EQ(lowest, -360);
  EXPECT_EQ(highest, 359);
  EXPECT_GT(outside, 0);
}

TEST(DitherTest, DuplicateEdgesRepeatsTheEdgeInsteadOfLeavingItEmpty) {
  for (bool duplicate : {false, true}) {
    EffectHarness h(zephrons_descriptor_Dither(), 60, 40);
    h.input(0).fill(host16(9000), host16(8000), host16(7000), host16(32767));
    h.set_number("Dither Radiu", 0.5);
    h.set_bool("Duplicate Ed", duplicate);
    ASSERT_EQ(h.render(7), 1);
    int black = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x) black += out15(h, x, y) == 0;
    if (duplicate)
      EXPECT_EQ(black, 0);
    else
      EXPECT_GT(black, 0);
  }
}

}  // namespace
