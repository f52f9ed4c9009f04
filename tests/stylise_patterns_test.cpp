// The pattern looks: PatchTex, Moire, PixFlow, Dots, ClipTex, Numbers,
// Mosaic and Feedback. One table every effect fills (alpha, repeat renders,
// thread counts, tiny frames, values outside the panel ranges, forwarding),
// then each effect's values worked out by hand from its formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "effects/stylise/Feedback/Feedback.h"
#include "effects/stylise/Moire/Moire.h"
#include "effects/stylise/PixFlow/flow_splat.h"
#include "family_checks.h"

const PluginDescriptor& zephrons_descriptor_PatchTex();
const PluginDescriptor& zephrons_descriptor_Moire();
const PluginDescriptor& zephrons_descriptor_PixFlow();
const PluginDescriptor& zephrons_descriptor_Dots();
const PluginDescriptor& zephrons_descriptor_ClipTex();
const PluginDescriptor& zephrons_descriptor_Numbers();
const PluginDescriptor& zephrons_descriptor_Mosaic();
const PluginDescriptor& zephrons_descriptor_Feedback();

namespace {

using Named = std::vector<std::pair<std::string, double>>;

// ---------------------------------------------------------------- the table

struct PatternRow {
  const char* label;
  const PluginDescriptor& (*descriptor)();
  Named named;                          // settings by control name
  std::vector<std::string> unforwarded;  // controls whose change is not passed on
  int inputs = 2;
  // Steps once per rendered frame: compared across fresh nodes.
  bool stateful = false;
  // The alpha travels with the colour it came with (a texture), not input
  // A's at the same place.
  bool texture_alpha = false;
  std::vector<Named> out_of_range;
};

std::ostream& operator<<(std::ostream& os, const PatternRow& r) { return os << r.label; }

std::vector<PatternRow> pattern_rows() {
  std::vector<PatternRow> rows;
  // Settings whose work crosses the row bands of a 61 x 43 frame.
  {
    PatternRow r{"PatchTexMatte", zephrons_descriptor_PatchTex,
                 {{"ROI Search S", 0.5}, {"Use Matte", 1}, {"Invert Matte", 1}}, {"Orientation: %s"}};
    r.texture_alpha = true;
    rows.push_back(r);
  }
  {
    PatternRow r{"PatchTexSmoothedSeams", zephrons_descriptor_PatchTex,
                 {{"ROI Search S", 0.5}, {"Advanced Set", 1}, {"BlurPath Rad", 3}, {"Orientation: %s", 1}},
                 {"Orientation: %s"}};
    r.texture_alpha = true;
    r.out_of_range = {{{"ROI Block Si", 1e12}}, {{"ROI Search S", -1e12}, {"Advanced Set", 1}, {"BlurPath Rad", 1e9}},
                      {{"ROI Centre_X", 1e300}, {"Tolerance -/", -1e9}}};
    rows.push_back(r);
  }
  {
    PatternRow r{"MoireSplit", zephrons_descriptor_Moire, {{"Split RGBA", 1}, {"Frequency", 3}, {"Use Matte", 1}},
                 {"Screen: %s", "Paper: %s"}, 3};
    r.out_of_range = {{{"Frequency", 1e-30}}, {{"Angle", 1e30}, {"Printer Res", 1e30}}, {{"Boost", 1e9}}};
    rows.push_back(r);
  }
  rows.push_back({"MoireCrunchyLines", zephrons_descriptor_Moire, {{"Screen: %s", 1}, {"Crunchy", 1}, {"Angle", 75}},
                  {"Screen: %s", "Paper: %s"}, 3});
  {
    // Five unit steps a frame, draining at the edges.
    PatternRow r{"PixFlowStretch", zephrons_descriptor_PixFlow,
                 {{"Flow Rate", 5}, {"Turbulence", 1}, {"Edge: %s", 1}}, {}, 3};
    r.stateful = true;
    r.out_of_range = {{{"Flow Rate", 1e12}}, {{"Img Smooth", 1e9}, {"Average Pass", 1e9}}, {{"Swirl Amp", 1e30}}};
    rows.push_back(r);
  }
  {
    PatternRow r{"PixFlowThinReveal", zephrons_descriptor_PixFlow,
                 {{"Flow Rate", 2}, {"Density: %s", 0}, {"Mode: %s", 1}, {"Edge: %s", 1}, {"ImageGrad: %s", 1}}, {}, 3};
    r.stateful = true;
    rows.push_back(r);
  }
  {
    PatternRow r{"DotsNoiseBackDots", zephrons_descriptor_Dots,
                 {{"Dots", 9}, {"Scale Dots", 300}, {"Form: %s", 1}, {"Dots: %s", 1}, {"Use Matte", 1}},
                 {"Dots: %s", "Paper: %s", "Form: %s"}, 4};
    r.out_of_range = {{{"Dots", 1e12}}, {{"Scale Dots", 1e30}, {"Form: %s", 2}}, {{"Seed", -1e12}, {"Form: %s", 1}}};
    rows.push_back(r);
  }
  {
    PatternRow r{"ClipTexOverlay", zephrons_descriptor_ClipTex, {{"Texture Size", 0.3}, {"Mode: %s", 7}, {"Wobble", 2}},
                 {}, 4};
    r.out_of_range = {{{"Texture Size", 1e12}}, {{"Trim", 1e9}, {"Wobble", -1e30}}};
    rows.push_back(r);
  }
  {
    PatternRow r{"NumbersSofterBrush", zephrons_descriptor_Numbers,
                 {{"Outlines: %s", 6}, {"Softer Brush", 1}, {"Soften", 10}, {"Blend", 30}}, {"Outlines: %s"}, 1};
    r.out_of_range = {{{"Sat Levels", 1e12}, {"Val Levels", -1e12}}, {{"Gamma", 1e-30}, {"Soften", 1e30}}};
    rows.push_back(r);
  }
  {
    PatternRow r{"MosaicMatte", zephrons_descriptor_Mosaic, {{"ROI: %s", 1}, {"Block Size", 20}}, {}, 2};
    r.out_of_range = {{{"Block Size", 1e12}}, {{"ROI: %s", 2}, {"Region Exten", 1e30}, {"Position_X", -1e30}}};
    rows.push_back(r);
  }
  rows.push_back({"MosaicRegion", zephrons_descriptor_Mosaic, {{"ROI: %s", 2}, {"Block Size", 8}, {"Region Exten", 120}}});
  {
    PatternRow r{"FeedbackFlipReverse", zephrons_descriptor_Feedback,
                 {{"Velocity", 80}, {"Flip", 1}, {"Reverse", 1}, {"Opacity", 60}}};
    r.out_of_range = {{{"Velocity", 1e12}}, {{"Centre_X", -1e30}, {"Opacity", 1e9}}};
    rows.push_back(r);
  }
  rows.push_back({"FeedbackMatte", zephrons_descriptor_Feedback, {{"Use Matte", 1}, {"Invert Matte", 1}}});
  return rows;
}

void fill_row_inputs(EffectHarness& h, const PatternRow& row, uint32_t seed) {
  for (int i = 0; i < std::max(row.inputs, 2); ++i) fill_noise(h.input(i), seed + 7919 * i);
}

void apply(EffectHarness& h, const Named& named) {
  for (const auto& s : named) h.set_number(s.first, s.second);
}

std::vector<unsigned short> samples(HostImage& img) {
  return std::vector<unsigned short>(img.img->data, img.img->data + (size_t)img.img->width * img.img->height * 4);
}

// A texture's alpha as a function of its colour, so that a copied pixel
// shows where its alpha came from.
int alpha_of_colour(int r, int g, int b) { return (r * 3 + g * 5 + b * 7) & 32767; }

::testing::AssertionResult alpha_is_expected(const PatternRow& row) {
  constexpr int w = 48, ht = 36;
  EffectHarness h(row.descriptor(), w, ht);
  fill_row_inputs(h, row, 31);
  if (row.texture_alpha)
    fill_with(h.input(0), [&](int x, int y, int c) {
      const int r = (x * 977 + y * 131) & 32767, g = (x * 59 + y * 1009) & 32767, b = (x * 313 ^ y * 7) & 32767;
      return c == 0 ? r : c == 1 ? g : c == 2 ? b : alpha_of_colour(r, g, b);
    });
  apply(h, row.named);
  // The matte and the seam smoothing change the colour, not the alpha.
  if (row.texture_alpha) {
    h.set_number("Use Matte", 0);
    h.set_number("Advanced Set", 0);
  }
  if (h.render(2) != 1) return ::testing::AssertionFailure() << "frame refused";
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x) {
      const int want = row.texture_alpha ? alpha_of_colour(v15(h.output(), x, y, 0), v15(h.output(), x, y, 1),
                                                           v15(h.output(), x, y, 2))
                                         : v15(h.input(0), x, y, 3);
      if (v15(h.output(), x, y, 3) != want)
        return ::testing::AssertionFailure()
               << "alpha at (" << x << ", " << y << ") is " << v15(h.output(), x, y, 3) << ", not " << want;
    }
  return ::testing::AssertionSuccess();
}

// A fresh node renders a frame twice alike; an effect that steps per frame
// renders its first frame alike on two fresh nodes.
::testing::AssertionResult renders_alike(const PatternRow& row) {
  constexpr int w = 40, ht = 30;
  std::vector<unsigned short> first;
  EffectHarness a(row.descriptor(), w, ht), b(row.descriptor(), w, ht);
  for (EffectHarness* h : {&a, &b}) {
    fill_row_inputs(*h, row, 5);
    apply(*h, row.named);
  }
  if (a.render(7) != 1) return ::testing::AssertionFailure() << "frame refused";
  first = samples(a.output());
  EffectHarness& again = row.stateful ? b : a;
  if (again.render(7) != 1) return ::testing::AssertionFailure() << "second frame refused";
  if (samples(again.output()) != first) return ::testing::AssertionFailure() << "the second render differs";
  return ::testing::AssertionSuccess();
}

// Fresh nodes on one thread and on fifteen, three frames each.
::testing::AssertionResult same_on_one_and_fifteen_threads(const PatternRow& row) {
  constexpr int w = 61, ht = 43;
  std::vector<std::vector<unsigned short>> frames[2];
  const int threads[2] = {1, 15};
  for (int k = 0; k < 2; ++k) {
    ThreadsGuard guard(threads[k]);
    EffectHarness h(row.descriptor(), w, ht);
    fill_row_inputs(h, row, 5);
    apply(h, row.named);
    for (int f = 0; f < 3; ++f) {
      if (h.render(f) != 1) return ::testing::AssertionFailure() << "frame refused on " << threads[k] << " threads";
      frames[k].push_back(samples(h.output()));
    }
  }
  for (int f = 0; f < 3; ++f)
    if (frames[0][f] != frames[1][f]) return ::testing::AssertionFailure() << "frame " << f << " differs";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult tiny_frames_render(const PatternRow& row) {
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 3}, {7, 3}, {3, 7}};
  for (bool set : {false, true})
    for (const auto& s : sizes) {
      EffectHarness h(row.descriptor(), s.first, s.second);
      fill_row_inputs(h, row, 9);
      if (set) apply(h, row.named);
      for (double t : {0.0, 1.0})
        if (h.render(t) != 1)
          return ::testing::AssertionFailure() << s.first << "x" << s.second << (set ? " with the row's settings" : "")
                                               << " refused";
    }
  return ::testing::AssertionSuccess();
}

FamilyRow family_row(const PatternRow& row) {
  FamilyRow f{row.label, row.descriptor, {}, row.unforwarded};
  f.named = row.named;
  f.inputs = std::max(row.inputs, 2);
  f.out_of_range = row.out_of_range;
  return f;
}

class PatternTable : public ::testing::TestWithParam<PatternRow> {};

TEST_P(PatternTable, OutputAlphaIsInputAsOrTheTexturesOwn) { EXPECT_TRUE(alpha_is_expected(GetParam())); }
TEST_P(PatternTable, RendersAlikeTwice) { EXPECT_TRUE(renders_alike(GetParam())); }
TEST_P(PatternTable, OneAndFifteenThreadsRenderAlike) { EXPECT_TRUE(same_on_one_and_fifteen_threads(GetParam())); }
TEST_P(PatternTable, TinyFramesRender) { EXPECT_TRUE(tiny_frames_render(GetParam())); }
TEST_P(PatternTable, ValuesOutsideThePanelRangesStillRender) {
  EXPECT_TRUE(family_checks::out_of_range_renders(family_row(GetParam())));
}
TEST_P(PatternTable, OnlyTheNamedControlsAreNotForwarded) {
  EXPECT_TRUE(family_checks::forwards_all_but(family_row(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Rows, PatternTable, ::testing::ValuesIn(pattern_rows()),
                         [](const ::testing::TestParamInfo<PatternRow>& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------- PatchTex

// With a search region less than 20 pixels larger than the block there is
// one candidate, at (0, 0) of the sample: every block but the first (from
// the sample's middle) is the same, and each output pixel is the pixel of
// one of the at most four blocks that cover it on the canvas.
struct QuiltCase {
  const char* label;
  double search;           // "ROI Search S", both
  int block, sample, step;  // expected bw = bh, sw = sh, and bw - ow
  int first;               // the first block's place in the sample
};
std::ostream& operator<<(std::ostream& os, const QuiltCase& c) { return os << c.label; }

class PatchTexQuilt : public ::testing::TestWithParam<QuiltCase> {};

TEST_P(PatchTexQuilt, EveryPixelComesFromOneOfTheBlocksOverIt) {
  const QuiltCase& c = GetParam();
  constexpr int W = 720, H = 64;
  EffectHarness h(zephrons_descriptor_PatchTex(), W, H);
  fill_noise(h.input(0), 77);
  family_checks::set_control(h, 4, c.search);
  family_checks::set_control(h, 5, c.search);
  ASSERT_EQ(h.render(3), 1);
  const int left = (int)std::trunc(W * 0.5 - c.sample * 0.5), top = (int)std::trunc(H * 0.5 - c.sample * 0.5);
  const int overlap = c.block - c.step;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Output (x, y) is canvas (x + bw - ow, y + bh - oh).
      const int cx = x + c.step, cy = y + c.step;
      bool found = false;
      for (int X = (cx - c.block + 1 + c.step - 1) / c.step * c.step; X <= cx && !found; X += c.step)
        for (int Y = std::max(0, (cy - c.block + c.step) / c.step * c.step); Y <= cy && !found; Y += c.step) {
          if (X < 0 || cx - X >= c.block || cy - Y >= c.block) continue;
          const int origin = X == 0 && Y == 0 ? c.first : 0;
          const int sx = std::min(left + origin + cx - X, W - 1), sy = std::min(top + origin + cy - Y, H - 1);
          found = std::equal(h.output().px(x, y), h.output().px(x, y) + 4, h.input(0).px(sx, sy));
        }
      ASSERT_TRUE(found) << "(" << x << ", " << y << ") overlap " << overlap;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchTexQuilt,
                         ::testing::Values(
                             // At 720 the defaults give blocks of 36, a search of 50, overlaps of 9.
                             QuiltCase{"Defaults", 0.07, 36, 50, 27, 7},
                             // One pixel larger than the block: the first block is the others.
                             QuiltCase{"SearchOnePixelLarger", 37.4 / 720, 36, 37, 27, 0}),
                         [](const ::testing::TestParamInfo<QuiltCase>& i) { return std::string(i.param.label); });

TEST(PatchTex, ABlackMatteGivesBlackWithTheTexturesAlpha) {
  EffectHarness h(zephrons_descriptor_PatchTex(), 96, 40);
  fill_noise(h.input(0), 5);
  h.input(1).fill(0, 0, 0);
  ASSERT_EQ(h.render(4), 1);
  const std::vector<unsigned short> plain = samples(h.output());
  h.set_number("Use Matte", 1);
  ASSERT_EQ(h.render(4), 1);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 96; ++x) {
      const unsigned short* p = h.output().px(x, y);
      ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << x << ", " << y;
      ASSERT_EQ(p[3], plain[((size_t)y * 96 + x) * 4 + 3]) << x << ", " << y;
    }
}

// The seed trunc(time x -1234567) leaves the int range from frame 1740 on:
// past it the magnitude is taken modulo 2^31 - 1, so frames 1740 and 5000
// render as the times whose seeds are -662933 and -1877867706, every time.
TEST(PatchTex, LateFramesKeepARepeatableSeed) {
  struct Late {
    double frame, same_as;
  } cases[] = {{1740, 662933.5 / 1234567}, {5000, 1877867706.5 / 1234567}};
  EffectHarness h(zephrons_descriptor_PatchTex(), 160, 48);
  fill_noise(h.input(0), 3);
  // Blocks of 32 in a search of 80: nine candidates of near-equal error on
  // noise, so the draws decide.
  for (int i : {2, 3}) family_checks::set_control(h, i, 0.2);
  for (int i : {4, 5}) family_checks::set_control(h, i, 0.5);
  ASSERT_EQ(h.render(0), 1);
  const std::vector<unsigned short> frame0 = samples(h.output());
  for (const Late& c : cases) {
    ASSERT_EQ(h.render(c.same_as), 1);
    const std::vector<unsigned short> want = samples(h.output());
    EXPECT_NE(want, frame0) << c.frame;
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(h.render(c.frame), 1);
      EXPECT_EQ(samples(h.output()), want) << c.frame << ", render " << k;
    }
  }
}

// ---------------------------------------------------------------- Moire

ScreenParams moire_params(float frequency, float res, float angle = 30) { return {0, frequency, angle, res}; }

// Defaults on a 720-wide frame: leg 300 / 28, r 6, t 10, 136 entries; the
// levels run from 32526 (first k with k x 137 div 32767 > 0 is 240) down
// to 238 (k = 32528 for the last position).
TEST(Moire, DefaultCellAndItsTiling) {
  ScreenCell* cell = Moire::build_screen_cell(moire_params(28, 300));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->r, 6);
  EXPECT_EQ(cell->t, 10);
  EXPECT_EQ(cell->N, 136);
  EXPECT_EQ(cell->u, 16);
  EXPECT_EQ(cell->offset, 40);
  const std::vector<uint16_t> levels(cell->levels, cell->levels + cell->N);
  EXPECT_EQ(*std::max_element(levels.begin(), levels.end()), 32526);
  EXPECT_EQ(*std::min_element(levels.begin(), levels.end()), 238);
  EXPECT_EQ(std::set<uint16_t>(levels.begin(), levels.end()).size(), 136u);
  std::set<int64_t> met;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const int64_t i = Moire::cell_index(*cell, x, y);
      ASSERT_TRUE(i >= 0 && i < 136) << x << ", " << y;
      met.insert(i);
    }
  EXPECT_EQ(met.size(), 136u);
  free_screen_cell(cell);
}

// Printer Res 3000 at Frequency 10: r 150, t 260, N 90100. The level sum
// k x 90101 passes 2^31 from k = 23835 on. Position 0 and 1 get 32765 at
// k = 1; k = 32765 reaches 90095 and k = 32766 (level 0) 90098, so
// positions 90095 to 90099 are 0 and no other.
TEST(Moire, LargeCellLevelsPastThe32BitSum) {
  ScreenCell* cell = Moire::build_screen_cell(moire_params(10, 3000));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->r, 150);
  EXPECT_EQ(cell->t, 260);
  ASSERT_EQ(cell->N, 90100);
  const std::vector<uint16_t> levels(cell->levels, cell->levels + cell->N);
  EXPECT_EQ(*std::max_element(levels.begin(), levels.end()), 32765);
  EXPECT_EQ(std::count(levels.begin(), levels.end(), 32765), 2);
  std::vector<float> zero_spots, other_spots;
  for (int64_t j = 0; j < cell->N; ++j) {
    int c, k;
    Moire::cell_entry(*cell, j, &c, &k);
    (levels[j] == 0 ? zero_spots : other_spots).push_back(Moire::cell_spot(0, 150, 260, c, k, 0));
  }
  ASSERT_EQ(zero_spots.size(), 5u);
  EXPECT_GE(*std::min_element(zero_spots.begin(), zero_spots.end()),
            *std::max_element(other_spots.begin(), other_spots.end()));
  free_screen_cell(cell);
}

// 64 x 48 with Scale X 0.5 (and Match Scales): rows trunc(24 - 12) = 12 to
// trunc(12 + 24) = 36 are screened, both included; columns strictly between
// trunc(32 - 16) = 16 and trunc(16 + 32) = 48. Crunchy sets every screened
// channel to 0 or 32767 whatever the paper.
TEST(Moire, CrunchyInsideTheRegionAndItsEdges) {
  EffectHarness h(zephrons_descriptor_Moire(), 64, 48);
  fill_with(h.input(0), [](int x, int y, int c) { return 1000 + (x * 331 + y * 97 + c * 5003) % 30000; });
  h.set_number("Crunchy", 1);
  h.set_number("Scale X", 0.5);
  h.set_number("Frequency", 2);
  ASSERT_EQ(h.render(), 1);
  int hard = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool inside = y >= 12 && y <= 36 && x > 16 && x < 48;
      for (int c = 0; c < 3; ++c) {
        const int v = v15(h.output(), x, y, c);
        if (inside) {
          ASSERT_TRUE(v == 0 || v == 32767) << x << ", " << y << " channel " << c << ": " << v;
          hard += v == 32767;
        } else {
          ASSERT_EQ(v, v15(h.input(0), x, y, c)) << x << ", " << y << " channel " << c;
        }
      }
    }
  EXPECT_GT(hard, 0);
}

// Printer Res 3000 at Frequency 1 gives a leg of 3000 W / 720: on a frame
// 2000 wide r 4167 and t 7217 (N 69448978, past 2^26); 12000 wide r 25000
// and t 43302, whose r^2 + t^2 passes 2^31 itself. Both keep the paper with
// one warning over two frames.
TEST(Moire, CellsPastTheCapKeepThePaperWithOneWarning) {
  for (int width : {2000, 12000}) {
    EffectHarness h(zephrons_descriptor_Moire(), width, 1);
    fill_noise(h.input(0), 12);
    h.set_number("Printer Res", 3000);
    h.set_number("Frequency", 1);
    family_checks::WarningCatcher warnings;
    for (double t : {0.0, 1.0}) {
      ASSERT_EQ(h.render(t), 1);
      EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << width;
    }
    EXPECT_NE(warnings.text.find("Moire"), std::string::npos) << width;
    EXPECT_EQ(warnings.text.find("Moire"), warnings.text.rfind("Moire")) << width << ": " << warnings.text;
  }
}

TEST(Moire, UseMatteMakesInvertMatteAvailable) {
  EffectHarness h(zephrons_descriptor_Moire(), 16, 16);
  for (bool on : {true, false, true}) {
    h.set_number("Use Matte", on);
    EXPECT_EQ(h.control("Invert Matte")->is_enabled(), on);
  }
}

// ---------------------------------------------------------------- Dots

// 720 x 576 at the defaults: 60 dots across, cells of 12, margin 9. Black
// gives the full radius sqrt(144 / 2) = 8.49 at every grid point (the last
// column and row clamped to 719 and 575): within r - 1 of a point the dot
// colour, beyond r the paper.
TEST(Dots, BlackGivesDotsTouchingAtTheCellCornersWhiteThePaper) {
  constexpr int W = 720, H = 576;
  for (bool black : {true, false}) {
    EffectHarness h(zephrons_descriptor_Dots(), W, H);
    const unsigned short v = black ? 0 : host16(32767);
    h.input(0).fill(v, v, v, host16(20000));
    ASSERT_EQ(h.render(), 1);
    const double r = std::sqrt(72.0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        double d = 1e9;
        for (int gx : {x / 12 * 12, x / 12 * 12 + 12})
          for (int gy : {y / 12 * 12, y / 12 * 12 + 12}) {
            const double cx = std::min(gx, W - 1), cy = std::min(gy, H - 1);
            d = std::min(d, std::hypot(x - cx, y - cy));
          }
        const unsigned short* p = h.output().px(x, y);
        ASSERT_EQ(p[3], host16(20000));
        if (!black || d >= r + 0.01) {
          ASSERT_TRUE(p[0] == 65535 && p[1] == 65535 && p[2] == 65535) << x << ", " << y << " at " << d;
        } else if (d <= r - 1.01) {
          ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << x << ", " << y << " at " << d;
        }
      }
  }
}

// A frame under 2 pixels wide or high has no cell (n = min(Dots, W - 1) is
// 0 on one pixel, and the 2 x 2 colour would read column or row -1), and
// "Dots" 0 none either: the paper alone.
TEST(Dots, FramesWithoutCellsAreThePaper) {
  struct Case {
    int w, h, dots;
  } cases[] = {{1, 1, 60}, {1, 5, 60}, {5, 1, 60}, {30, 20, 0}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Dots(), c.w, c.h);
    fill_noise(h.input(0), 4);
    fill_noise(h.input(1), 8);
    h.set_number("Dots", c.dots);
    h.set_option("Dots: %s", 1);  // colours from the back image
    h.set_colour("Paper Colour", 0.2, 0.6, 1, 1);
    ASSERT_EQ(h.render(), 1);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        EXPECT_EQ(v15(h.output(), x, y, 0), colour_to_15(0.2)) << c.w << "x" << c.h;
        EXPECT_EQ(v15(h.output(), x, y, 1), colour_to_15(0.6)) << c.w << "x" << c.h;
        EXPECT_EQ(v15(h.output(), x, y, 2), 32767) << c.w << "x" << c.h;
        EXPECT_EQ(v15(h.output(), x, y, 3), v15(h.input(0), x, y, 3)) << c.w << "x" << c.h;
      }
  }
}

// ---------------------------------------------------------------- Mosaic

// 720 x 576 at Block Size 10: B = trunc(10 x 0.005 x 576) = 28, blocks of
// 57 centred on columns 0, 57, ..., 684 and rows 0, 57, ..., 570. On flat
// white a block along row 0 has 29 rows inside: 32767 x 29 / 57 = 16670;
// the corner 32767 x 29 x 29 / 3249 = 8481; along the last row (rows 542 to
// 575, 34 inside) 19545. Columns 713 to 719 lie past the last block.
TEST(Mosaic, BlocksOf57AndTheirBorders) {
  constexpr int W = 720, H = 576;
  EffectHarness h(zephrons_descriptor_Mosaic(), W, H);
  fill_with(h.input(0), [](int x, int, int c) { return c == 3 ? 32767 : x >= 713 ? 1000 + x : 32767; });
  ASSERT_EQ(h.render(), 1);
  auto expect_block = [&](int x0, int x1, int y0, int y1, int want) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(v15(h.output(), x, y, c), want) << x << ", " << y;
  };
  expect_block(0, 28, 0, 28, 8481);
  expect_block(29, 712, 0, 28, 16670);
  expect_block(0, 28, 29, 541, 16670);
  expect_block(29, 712, 29, 541, 32767);
  expect_block(29, 712, 542, 575, 19545);
  for (int y = 0; y < H; ++y)
    for (int x = 713; x < W; ++x) ASSERT_EQ(v15(h.output(), x, y, 0), 1000 + x) << x << ", " << y;
}

TEST(Mosaic, NoBlockLeavesTheInput) {
  // Block Size 0, and 1 on a frame under 200 high (B = trunc(0.005 H) = 0).
  for (double size : {0.0, 1.0}) {
    EffectHarness h(zephrons_descriptor_Mosaic(), 64, 150);
    fill_noise(h.input(0), 21);
    h.set_number("Block Size", size);
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << size;
  }
}

// ---------------------------------------------------------------- Feedback

// 720 x 576 at the defaults (v 0.4, centre 0.5): 288 x 230.4 at
// (360 - 144, 288 - 115.2), then 115.2 x 92.16 at (216 + 86.4, 172.8 +
// 69.12), the first mirrored.
TEST(Feedback, NestLevelsAtTheDefaults) {
  const std::vector<FeedbackLevel> levels = Feedback::nest_levels(720, 576, 0.5f, 0.5f, 0.4f);
  ASSERT_GE(levels.size(), 2u);
  const FeedbackLevel& a = levels[0];
  const FeedbackLevel& b = levels[1];
  EXPECT_EQ(a.width, 288);
  EXPECT_EQ(a.height, 230);
  EXPECT_EQ(a.left, 216);
  EXPECT_EQ(a.top, 172);
  EXPECT_TRUE(a.mirrored);
  EXPECT_EQ(b.width, 115);
  EXPECT_EQ(b.height, 92);
  EXPECT_EQ(b.left, 302);
  EXPECT_EQ(b.top, 241);
  EXPECT_FALSE(b.mirrored);
  // Sides shrink by 0.4 until one falls below 2: 576 x 0.4^6 = 2.36.
  EXPECT_EQ(levels.size(), 6u);
}

TEST(Feedback, VelocityZeroGivesInputA) {
  EffectHarness h(zephrons_descriptor_Feedback(), 64, 48);
  fill_noise(h.input(0), 17);
  h.set_number("Velocity", 0);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
}

// ---------------------------------------------------------------- ClipTex

// The smallest Texture Size on 720 x 576: trunc(0.72) and trunc(0.576) are
// 0, so tiles are 4 x 4, cut from A every 180 columns and 144 rows. With
// only A connected every tile is the same; Stamp at Wobble 0 without the
// even layer puts each tile half a tile right and down of its grid centre
// (-2, 2, 6, ...), so output (x, y) is A(((x + 2) mod 4) x 180, ((y + 2)
// mod 4) x 144).
TEST(ClipTex, SmallestTextureSizeGivesFourByFourTiles) {
  constexpr int W = 720, H = 576;
  EffectHarness h(zephrons_descriptor_ClipTex(), W, H);
  fill_noise(h.input(0), 6);
  for (int i = 1; i < 4; ++i) h.drop_input(i);
  h.set_number("Texture Size", 0.001);
  h.set_option("Mode: %s", 13);
  h.set_number("Wobble", 0);
  h.set_number("Fill In", 0);
  ASSERT_EQ(h.render(), 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int sx = (x + 2) % 4 * 180, sy = (y + 2) % 4 * 144;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(h.output().px(x, y)[c], h.input(0).px(sx, sy)[c]) << x << ", " << y;
      ASSERT_EQ(h.output().px(x, y)[3], h.input(0).px(x, y)[3]);
    }
}

TEST(ClipTex, TwoNodesGiveTheSameFrame) {
  std::vector<unsigned short> first;
  for (int k = 0; k < 2; ++k) {
    EffectHarness h(zephrons_descriptor_ClipTex(), 200, 120);
    for (int i = 0; i < 4; ++i) fill_noise(h.input(i), 40 + i);
    h.set_number("Texture Size", 0.08);
    ASSERT_EQ(h.render(k * 5), 1);
    if (k == 0)
      first = samples(h.output());
    else
      EXPECT_EQ(samples(h.output()), first);
  }
}

// ---------------------------------------------------------------- Numbers

// The defaults: steps of trunc(32769 - 16383.5) = 16385 with a half window
// of 8193, so value snaps to 0 (v below 8193), 16385 (to 24577) or 32767
// (32770 held), written back through the hexcone of grey.
TEST(Numbers, DefaultsQuantiseAGreyRampToThreeValues) {
  constexpr int W = 256, H = 6;
  RgbaPixel level[3] = {};
  for (int i = 0; i < 3; ++i) level[i].from_hsv(0, 0, i == 0 ? 0 : i == 1 ? 16385 : 32767);
  for (bool outlined : {true, false}) {
    EffectHarness h(zephrons_descriptor_Numbers(), W, H);
    fill_with(h.input(0), [](int x, int, int c) { return c == 3 ? 32767 : x * 128; });
    if (!outlined) {
      h.set_option("Outlines: %s", 0);
      h.set_number("Soften", 0);
    }
    ASSERT_EQ(h.render(), 1);
    std::set<int> seen;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int band = -1;
        for (int i = 0; i < 3; ++i)
          if (v15(h.output(), x, y, 0) == level[i].r && v15(h.output(), x, y, 1) == level[i].g &&
              v15(h.output(), x, y, 2) == level[i].b)
            band = i;
        ASSERT_GE(band, 0) << x << ", " << y;
        seen.insert(band);
        // Without outlines or blur each grey keeps its band (away from the
        // band edges, which the gamma table's rounding may move by one).
        const int g = x * 128;
        if (!outlined && std::abs(g - 8193) > 200 && std::abs(g - 24578) > 200) {
          ASSERT_EQ(band, g < 8193 ? 0 : g < 24578 ? 1 : 2) << x;
        }
      }
    EXPECT_EQ(seen.size(), 3u);
  }
}

// The first pixel of a line has none before it: a flat picture has no
// border anywhere, whatever the thread count.
TEST(Numbers, AFlatPictureHasNoOutlines) {
  for (int threads : {1, 15}) {
    ThreadsGuard guard(threads);
    EffectHarness h(zephrons_descriptor_Numbers(), 61, 43);
    h.input(0).fill(host16(21000), host16(9000), host16(14000));
    ASSERT_EQ(h.render(), 1);
    for (int y = 0; y < 43; ++y)
      for (int x = 0; x < 61; ++x)
        ASSERT_TRUE(std::equal(h.output().px(x, y), h.output().px(x, y) + 3, h.output().px(30, 20)))
            << threads << " threads, " << x << ", " << y;
    EXPECT_NE(h.output().px(30, 20)[0], 0);
  }
}

TEST(Numbers, ColourShiftOfAWholeCircleKeepsTheHue) {
  auto render = [](double shift) {
    EffectHarness h(zephrons_descriptor_Numbers(), 48, 36);
    fill_noise(h.input(0), 8);
    h.set_number("Colour Shift", shift);
    EXPECT_EQ(h.render(), 1);
    return samples(h.output());
  };
  const std::vector<unsigned short> none = render(0);
  EXPECT_EQ(render(100), none);
  EXPECT_NE(render(50), none);
}

TEST(Numbers, Blend100GivesInputA) {
  EffectHarness h(zephrons_descriptor_Numbers(), 48, 36);
  fill_noise(h.input(0), 9);
  h.set_number("Blend", 100);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
}

// ---------------------------------------------------------------- PixFlow

// The RGB of the output against an input's.
::testing::AssertionResult same_rgb(HostImage& out, HostImage& in) {
  for (int y = 0; y < out.img->height; ++y)
    for (int x = 0; x < out.img->width; ++x)
      for (int c = 0; c < 3; ++c)
        if (out.px(x, y)[c] != in.px(x, y)[c])
          return ::testing::AssertionFailure() << "(" << x << ", " << y << ") channel " << c;
  return ::testing::AssertionSuccess();
}

TEST(PixFlow, FlatSteeringOrNoRateKeepsThePicture) {
  struct Case {
    const char* label;
    bool flat_b;
    double rate;
  } cases[] = {{"FlatB", true, 5}, {"Rate0", false, 0}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_PixFlow(), 40, 30);
    fill_noise(h.input(0), 1);
    if (c.flat_b)
      h.input(1).fill(host16(9000), host16(20000), host16(3000));
    else
      fill_noise(h.input(1), 2);
    h.set_number("Flow Rate", c.rate);
    for (int f = 0; f < 3; ++f) {
      ASSERT_EQ(h.render(f), 1);
      EXPECT_TRUE(same_rgb(h.output(), h.input(0))) << c.label << " frame " << f;
    }
  }
}

// Front Thin 100 leaves a fully transparent black layer.
TEST(PixFlow, FrontThin100ShowsBlackOrInputC) {
  for (int mode : {0, 1}) {
    EffectHarness h(zephrons_descriptor_PixFlow(), 40, 30);
    for (int i = 0; i < 3; ++i) fill_noise(h.input(i), 30 + i);
    h.set_number("Front Thin", 100);
    h.set_option("Mode: %s", mode);
    ASSERT_EQ(h.render(), 1);
    HostImage black(40, 30);
    black.fill(0, 0, 0);
    EXPECT_TRUE(same_rgb(h.output(), mode == 0 ? black : h.input(2))) << mode;
  }
}

// Input B rising along the rows steers every pixel one whole column right
// (Flow Rate 5 on a frame 144 wide is a step of 1): with Edge Black the
// first column empties. Stretch fills a gap with the last filled pixel
// before it in its band, the 16 fixed bands of 2 rows here: rows that start
// a band get 0, the others the end of the row before, A(142, y - 1).
TEST(PixFlow, StretchFillsGapsWithinTheFixedBands) {
  constexpr int W = 144, H = 32;
  for (int threads : {1, 15}) {
    ThreadsGuard guard(threads);
    EffectHarness h(zephrons_descriptor_PixFlow(), W, H);
    fill_noise(h.input(0), 14);
    fill_with(h.input(1), [](int x, int, int c) { return c == 3 ? 32767 : 200 * x; });
    h.set_number("Flow Rate", 5);
    h.set_option("Edge: %s", 1);
    ASSERT_EQ(h.render(), 1);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) {
          const int want = x > 0 ? v15(h.input(0), x - 1, y, c) : y % 2 == 0 ? 0 : v15(h.input(0), W - 2, y - 1, c);
          ASSERT_EQ(v15(h.output(), x, y, c), want) << threads << " threads, (" << x << ", " << y << ") " << c;
        }
  }
}

// The gather over rows gives the row-order splat's sums to the last bit:
// moves of 0, whole pixels and fractions, both edges, both densities, with
// the rows gathered in uneven pieces.
TEST(PixFlow, GatheredStepIsTheRowOrderSplat) {
  struct Size {
    int w, h;
  } sizes[] = {{1, 3}, {2, 4}, {3, 3}, {23, 17}};
  for (const Size& size : sizes)
    for (bool wrap : {true, false})
      for (bool stretch : {true, false})
        for (float step : {1.0f, 0.37f}) {
          const size_t n = (size_t)size.w * size.h;
          std::vector<float> planes[6], splat[4], gather[4];
          uint32_t seed = 99;
          auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return (float)(seed >> 8) / 16777216.0f;
          };
          for (auto& plane : planes) plane.resize(n);
          for (size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 4; ++c) planes[c][i] = next() < 0.1f ? 1e-12f : next() * 32767;
            for (int c = 4; c < 6; ++c) {
              const float u = next();
              planes[c][i] = u < 0.15f ? 0.0f : u < 0.3f ? 1.0f : u < 0.45f ? -1.0f : next() * 2 - 1;
            }
          }
          for (int c = 0; c < 4; ++c) {
            splat[c].assign(n, 0.0f);
            gather[c].assign(n, -5.0f);
          }
          auto planes_into = [&](std::vector<float>* acc) {
            return PixFlowPlanes{size.w,           size.h,           planes[0].data(), planes[1].data(),
                                 planes[2].data(), planes[3].data(), planes[4].data(), planes[5].data(),
                                 acc[0].data(),    acc[1].data(),    acc[2].data(),    acc[3].data()};
          };
          pixflow_splat(planes_into(splat), wrap, stretch, step);
          const int cut = size.h / 3;
          pixflow_gather_rows(planes_into(gather), wrap, stretch, step, cut + 1, size.h - 1);
          pixflow_gather_rows(planes_into(gather), wrap, stretch, step, 0, cut);
          for (int c = 0; c < 4; ++c)
            for (size_t i = 0; i < n; ++i)
              ASSERT_EQ(std::memcmp(&splat[c][i], &gather[c][i], sizeof(float)), 0)
                  << size.w << "x" << size.h << (wrap ? " wrap" : " black") << (stretch ? " stretch" : " thin")
                  << " step " << step << ": plane " << c << " at " << i << ": " << splat[c][i] << " vs "
                  << gather[c][i];
        }
}

// Nothing depends on the frame time: each render moves the picture one
// step further.
TEST(PixFlow, RenderingAFrameTwiceAdvancesItTwice) {
  EffectHarness a(zephrons_descriptor_PixFlow(), 40, 30), b(zephrons_descriptor_PixFlow(), 40, 30);
  for (EffectHarness* h : {&a, &b}) {
    fill_noise(h->input(0), 11);
    fill_noise(h->input(1), 12);
  }
  ASSERT_EQ(a.render(3), 1);
  const std::vector<unsigned short> once = samples(a.output());
  ASSERT_EQ(a.render(3), 1);
  ASSERT_EQ(b.render(0), 1);
  EXPECT_EQ(samples(b.output()), once);
  ASSERT_EQ(b.render(9), 1);
  EXPECT_EQ(samples(a.output()), samples(b.output()));
  EXPECT_NE(samples(a.output()), once);
}

// ---------------------------------------------------------------- handles

using family_checks::HandleDrag;

// Viewer (X, Y) reaches the overlay as (X + 0.5, H - Y - 0.5). Mosaic on
// 200 x 100 in Region mode: the size handle at the right side's middle,
// (100 + 50 x 0.005 x 200, 50); dragged to x 170 it writes trunc(200 x 70 /
// 200) = 70. Feedback: the first copy is 80 x 40 at (60, 30), its handle at
// (140, 50); dragged to x 170, v = (0.85 - 0.5) / 0.5 = 0.7. With the centre
// at (1, 0) the handle sits at (200, 20) and a drag changes nothing.
HANDLE_DRAGS(Patterns,
             HandleDrag{"MosaicRegionSize", "Zephrons.Mosaic", 200, 100, {"--set", "ROI: %s=Region"},
                        "press 149.5 49.5; drag 169.5 49.5; release 169.5 49.5", {{4, 70}}},
             HandleDrag{"FeedbackVelocity", "Zephrons.Feedback", 200, 100, {},
                        "press 139.5 49.5; drag 169.5 49.5; release 169.5 49.5", {{2, 70}}},
             HandleDrag{"FeedbackVelocityWithTheCentreOnTheLastColumn", "Zephrons.Feedback", 200, 100,
                        {"--set", "Centre_X=1", "--set", "Centre_Y=0"},
                        "press 199.5 79.5; drag 169.5 79.5; release 169.5 79.5", {{2, 40}, {0, 1}, {1, 0}}});

}  // namespace
