// HeatHaze, Shaky, Smear, Jitter, Displace, Dripping and LumaRipple driven
// through the node: a family table first, then each effect's own cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effect_harness.h"
#include "family_checks.h"
#include "warp/Dripping/Dripping.h"
#include "framework/random.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_HeatHaze();
const PluginDescriptor& zephrons_descriptor_Shaky();
const PluginDescriptor& zephrons_descriptor_Smear();
const PluginDescriptor& zephrons_descriptor_Jitter();
const PluginDescriptor& zephrons_descriptor_Displace();
const PluginDescriptor& zephrons_descriptor_Dripping();
const PluginDescriptor& zephrons_descriptor_LumaRipple();

namespace {

// 15-bit value of a host sample of the output.
// Output pixel (x, y) equals input A's pixel (sx, sy) in the channels of
// `mask` (bit c for channel c); names the first difference.
::testing::AssertionResult same_pixel(EffectHarness& h, int x, int y, int sx, int sy, unsigned mask = 15) {
  for (int c = 0; c < 4; ++c)
    if ((mask >> c & 1) && h.output().px(x, y)[c] != h.input(0).px(sx, sy)[c])
      return ::testing::AssertionFailure() << "output (" << x << ", " << y << ") channel " << c << " is "
                                           << h.output().px(x, y)[c] << ", input (" << sx << ", " << sy
                                           << ") has " << h.input(0).px(sx, sy)[c];
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult output_is_input(EffectHarness& h) {
  for (int y = 0; y < h.output().img->height; ++y)
    for (int x = 0; x < h.output().img->width; ++x) {
      auto r = same_pixel(h, x, y, x, y);
      if (!r) return r;
    }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- family

typedef std::vector<std::pair<std::string, double>> Named;

// `setup` makes the effect do visible work; under `flat_setup` a flat
// picture stays flat (a second row, when the effect keeps flat at all).
struct SmallCase {
  const char* name;
  const PluginDescriptor& (*descriptor)();
  Named setup;
  bool deterministic;
  const char* flat_name;  // none when the effect modulates levels by design
  Named flat_setup;
  std::vector<std::string> option_lists;
  Named extremes;
  double time;
};

std::vector<FamilyRow> small_rows() {
  const SmallCase cases[] = {
      {"HeatHaze", zephrons_descriptor_HeatHaze, {{"Flutter X", 80}, {"Flutter Y", 60}}, true, "HeatHazeFlat", {},
       {"Display: %s"},
       {{"Atmos Densit", 1e30}, {"Atmos Detail", -5}, {"Trim", -50}, {"Flutter X", 1e9}, {"Atmos Rate X", 1e38}}, 2},
      {"HeatHazeSmoothly", zephrons_descriptor_HeatHaze, {{"Smoothly", 1}, {"Flutter X", 80}}, true, nullptr, {},
       {"Display: %s"}, {{"Smoothly", 1}, {"Atmos Densit", -1e30}, {"Flutter Y", 1e9}}, 2},
      {"Shaky", zephrons_descriptor_Shaky, {{"Process", 1}, {"Spin", 20}, {"ZoomX", 1.3}}, true, "ShakyFlat",
       {{"Process", 1}, {"Wrap Mode: %s", 0}}, {"Wrap Mode: %s"},
       {{"Process", 1}, {"ZoomX", 0}, {"Centre_X", 1e12}, {"Blur Scale", -1e9}, {"Wrap Mode: %s", 7}}, 3},
      {"Smear", zephrons_descriptor_Smear, {{"ImageShift_X", 0.6}, {"Smear", 30}}, true, "SmearFlat", {{"Smear", 100}},
       {"Edge Mode: %s"},
       {{"Smear", 1e9}, {"ImageShift_X", -1e9}, {"MapShift_Y", 1e9}, {"MapScale", -3}, {"Edge Mode: %s", 9}}, 3},
      {"Jitter", zephrons_descriptor_Jitter, {{"Split RGB", 1}}, false, "JitterFlat", {{"Rand All X", 0}, {"Rand All Y", 0}},
       {}, {{"Rand All X", 1e9}, {"Cent All_Y", -1e9}, {"Seed", -4}}, 2},
      {"Displace", zephrons_descriptor_Displace, {{"DisplaceX", 300}, {"Soften", 20}}, true, "DisplaceFlat", {},
       {"Edge Mode: %s"}, {{"DisplaceX", 1e12}, {"Soften", -40}, {"MapScale", 1e9}, {"Edge Mode: %s", 3}}, 3},
      {"Dripping", zephrons_descriptor_Dripping, {{"Drip Start", 40}}, true, "DrippingFlat", {}, {},
       {{"Number of Dr", -3}, {"Maximum Leng", -10}, {"Drip Start", 400}, {"Fade Area", -70}}, 3},
      {"LumaRipple", zephrons_descriptor_LumaRipple, {}, true, nullptr, {}, {},
       {{"Intensity", 1e6}, {"Center_X", -1e9}, {"Frequency", 1e9}}, 3},
  };
  std::vector<FamilyRow> rows;
  for (const SmallCase& c : cases) {
    FamilyRow busy{c.name, c.descriptor, {}, c.option_lists, 0, false};
    busy.named = c.setup;
    busy.time = c.time;
    busy.deterministic = c.deterministic;
    busy.out_of_range = {c.extremes};
    if (c.descriptor == zephrons_descriptor_HeatHaze) busy.presets = {"Demos: %s"};
    rows.push_back(busy);
    if (!c.flat_name) continue;
    FamilyRow flat{c.flat_name, c.descriptor, {}, c.option_lists, 0, true};
    flat.named = c.flat_setup;
    flat.time = c.time;
    flat.deterministic = c.deterministic;
    flat.presets = busy.presets;
    flat.flat_b_is_a = true;
    rows.push_back(flat);
  }
  return rows;
}

FAMILY_CHECKS(WarpSmall, small_rows());
FAMILY_EXTRA_CHECKS(WarpSmall)

// ---------------------------------------------------------------- HeatHaze

TEST(HeatHaze, NoDensityCopiesTheSourceAndShowsABlackHeatMap) {
  for (bool smoothly : {false, true}) {
    EffectHarness h(zephrons_descriptor_HeatHaze(), 40, 30);
    fill_noise(h.input(0), 1);
    h.set_number("Atmos Densit", 0);
    h.set_bool("Smoothly", smoothly);
    ASSERT_EQ(h.render(7), 1);
    if (!smoothly) {
      EXPECT_TRUE(output_is_input(h));
      continue;
    }
    // A box of no size samples the pixel itself (the sampler keeps its
    // reads one pixel clear of the last column and row).
    for (int y = 0; y < 28; ++y)
      for (int x = 1; x < 38; ++x) ASSERT_TRUE(same_pixel(h, x, y, x, y));
  }
  EffectHarness h(zephrons_descriptor_HeatHaze(), 40, 30);
  fill_noise(h.input(0), 2);
  h.set_number("Atmos Densit", 0);
  h.set_option("Display: %s", 0);
  ASSERT_EQ(h.render(7), 1);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(h.output().px(x, y)[c], 0);
      ASSERT_TRUE(same_pixel(h, x, y, x, y, 8));
    }
}

TEST(HeatHaze, TrimFiftyLeavesNothingToScatter) {
  EffectHarness h(zephrons_descriptor_HeatHaze(), 40, 30);
  fill_noise(h.input(0), 4);
  h.set_number("Trim", 50);
  h.set_number("Flutter X", 100);
  h.set_number("Atmos Densit", 400);
  ASSERT_EQ(h.render(3), 1);
  EXPECT_TRUE(output_is_input(h));
}

TEST(HeatHaze, HeatMapDisablesTheDisplacementControlsAndADemoSwitchesBackToResult) {
  EffectHarness h(zephrons_descriptor_HeatHaze(), 16, 16);
  const char* displacement[] = {"Trim", "Flutter X", "Flutter Y", "Smoothly"};
  h.set_option("Display: %s", 0);
  for (const char* n : displacement) EXPECT_FALSE(h.control(n)->is_enabled()) << n;
  h.set_option("Demos: %s", 4);  // "Hot 2"
  EXPECT_EQ(static_cast<COption*>(h.control("Display: %s"))->index(), 1);
  for (const char* n : displacement) EXPECT_TRUE(h.control(n)->is_enabled()) << n;
  EXPECT_EQ(static_cast<CNumeric*>(h.control("Atmos Rate X"))->value(), -20);
  EXPECT_EQ(static_cast<CNumeric*>(h.control("Atmos Detail"))->value(), 5);  // the octave limit
  EXPECT_EQ(static_cast<CNumeric*>(h.control("Flutter Y"))->value(), 30);
}

TEST(HeatHaze, WidePixelsNarrowTheNoiseAcross) {
  // At time 0 the noise is read at x f_x with f_x = detail / W x aspect:
  // with pixels twice as wide, column x shows what column 2 x shows on
  // square pixels (scaling by 2 is exact in floating point).
  std::vector<unsigned short> square, wide;
  struct AspectGuard {
    explicit AspectGuard(double a) { host_set_pixel_aspect(a); }
    ~AspectGuard() { host_set_pixel_aspect(1.0); }
  };
  for (double aspect : {1.0, 2.0}) {
    AspectGuard guard(aspect);
    EffectHarness h(zephrons_descriptor_HeatHaze(), 64, 20);
    h.input(0).fill(host16(1000), host16(1000), host16(1000), host16(32767));
    h.set_option("Display: %s", 0);
    h.set_number("Atmos Contra", 50);
    ASSERT_EQ(h.render(0), 1);
    (aspect == 1 ? square : wide).assign(h.output().img->data, h.output().img->data + 64 * 20 * 4);
  }
  int varied = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(wide[(y * 64 + x) * 4], square[(y * 64 + 2 * x) * 4]) << x << "," << y;
      varied += square[(y * 64 + 2 * x) * 4] != square[(y * 64) * 4];
    }
  EXPECT_GT(varied, 100);
}

// ---------------------------------------------------------------- Shaky

TEST(Shaky, ProcessOffCopiesTheInput) {
  EffectHarness h(zephrons_descriptor_Shaky(), 40, 30);
  fill_noise(h.input(0), 9);
  h.set_number("Centre_X", 0.8);
  h.set_number("Spin", 30);
  ASSERT_EQ(h.render(0), 1);
  ASSERT_EQ(h.render(1), 1);
  EXPECT_TRUE(output_is_input(h));
}

// Centre X 0.6 on a 720-wide frame: the source is read 72 pixels to the
// left, through unit footprints; nothing blurs. (Row 0's footprint reaches
// half a pixel below the frame, which Black Edge darkens.)
::testing::AssertionResult shifted_without_blur(EffectHarness& h) {
  const int W = h.output().img->width, H = h.output().img->height;
  for (int y = 1; y < H - 2; ++y)
    for (int x = 73; x < W - 2; ++x) {
      auto r = same_pixel(h, x, y, x - 72, y, 7);
      if (!r) return r;
    }
  for (int y = 0; y < H; ++y) {
    auto r = ::testing::AssertionSuccess();
    if (h.output().px(0, y)[0] != 0) return ::testing::AssertionFailure() << "column 0 of row " << y;
  }
  return ::testing::AssertionSuccess();
}

TEST(Shaky, FrameZeroHasNoBlurWhateverWasRenderedBefore) {
  EffectHarness h(zephrons_descriptor_Shaky(), 720, 8);
  fill_noise(h.input(0), 21);
  h.set_bool("Process", true);
  h.set_number("Centre_X", 0.6);
  ASSERT_EQ(h.render(0), 1);  // a fresh node
  EXPECT_TRUE(shifted_without_blur(h));
  h.set_number("Centre_X", 0.5);
  ASSERT_EQ(h.render(5), 1);
  h.set_number("Centre_X", 0.6);
  ASSERT_EQ(h.render(0), 1);  // moved since frame 5, but frame 0 starts afresh
  EXPECT_TRUE(shifted_without_blur(h));
  h.set_number("Centre_X", 0.5);
  ASSERT_EQ(h.render(1), 1);
  h.set_number("Centre_X", 0.6);
  ASSERT_EQ(h.render(2), 1);  // the same move on a later frame blurs
  EXPECT_FALSE(shifted_without_blur(h));
}

struct DotMove {
  int width, height;
  double spin;
  bool vertical;  // the trail runs along columns (else along rows)
};

TEST(Shaky, ACentreMoveOfTenPixelsDrawsADotIntoATenPixelTrailAlongTheMotion) {
  // Spin 90 turns the picture: a horizontal centre move then moves the
  // content vertically, and the trail must follow it.
  const DotMove cases[] = {{720, 40, 0, false}, {64, 64, 90, true}};
  for (const DotMove& c : cases) {
    EffectHarness h(zephrons_descriptor_Shaky(), c.width, c.height);
    h.input(0).fill(0, 0, 0, 65535);
    const int dx = c.width / 2, dy = c.height / 2;
    set15(h.input(0), dx, dy, 32000, 16000, 8000, 32767);
    h.set_bool("Process", true);
    h.set_number("Spin", c.spin);
    ASSERT_EQ(h.render(0), 1);
    h.set_number("Centre_X", 0.5 + 10.0 / c.width);
    ASSERT_EQ(h.render(1), 1);
    long long sum = 0;
    int lit = 0, lo = 1 << 30, hi = -1, other = -1;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int v = out15(h, x, y, 0);
        if (!v) continue;
        sum += v;
        ++lit;
        const int along = c.vertical ? y : x, across = c.vertical ? x : y;
        lo = std::min(lo, along);
        hi = std::max(hi, along);
        if (other < 0) other = across;
        EXPECT_EQ(across, other) << "spin " << c.spin << ": the trail is one pixel wide";
      }
    EXPECT_GE(hi - lo, 9) << "spin " << c.spin;
    EXPECT_LE(hi - lo, 11) << "spin " << c.spin;
    EXPECT_GE(lit, 10);
    EXPECT_NEAR((double)sum, 32000.0, lit * 0.5 + 1) << "spin " << c.spin;
  }
}

// ---------------------------------------------------------------- Smear

TEST(Smear, NoSmearGivesTheMeanOfTwoByTwoAndCopiesTheEdgeColumns) {
  const int W = 12, H = 10;
  EffectHarness h(zephrons_descriptor_Smear(), W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int v = (x + y) % 2 ? 20000 : 10000;
      set15(h.input(0), x, y, v, 30000 - v, v / 2, 32767);
    }
  h.set_number("Smear", 0);
  ASSERT_EQ(h.render(0), 1);
  // Row 0's box is held at y >= 0; the top row's lies beyond the sampler's
  // last full row.
  for (int y = 1; y < H - 1; ++y)
    for (int x = 1; x < W - 1; ++x) {
      ASSERT_EQ(out15(h, x, y, 0), 15000) << x << "," << y;
      ASSERT_EQ(out15(h, x, y, 1), 15000) << x << "," << y;
      ASSERT_EQ(out15(h, x, y, 2), 7500) << x << "," << y;
    }
  for (int y = 0; y < H; ++y)
    for (int c = 0; c < 4; ++c) {
      ASSERT_EQ(h.output().px(0, y)[c], h.output().px(1, y)[c]) << y;
      ASSERT_EQ(h.output().px(W - 1, y)[c], h.output().px(W - 2, y)[c]) << y;
    }
}

// Smear 0: each box has no size, at (x - 0.5, y - 0.5) held within the
// frame, so a read of the point between two pixels gives their mean. Every
// column of a frame one pixel wide is sampled (the sampler reads a single
// column at it); on a frame one row high each x >= 2 reads the mean of
// columns x - 1 and x, and column 1, its box held at x >= 1 (0.5 .. 1),
// reads 0.75 of the way from column 0 to 1: (c0 4096 + c1 12288) >> 14;
// the edge columns repeat their neighbours. Row 0 of a taller frame and its
// top row, whose boxes the sampler holds otherwise, are not read here.
TEST(Smear, NarrowAndOneRowFramesSampleWithinTheFrame) {
  struct Case {
    int w, h;
  } cases[] = {{1, 6}, {6, 1}};
  auto level = [](int x, int y, int ch) { return ch == 3 ? 32767 : 1000 + 3001 * y + 2003 * x + 700 * ch; };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Smear(), c.w, c.h);
    fill_with(h.input(0), level);
    h.set_number("Smear", 0);
    ASSERT_EQ(h.render(0), 1);
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h);
    if (c.w == 1) {
      EXPECT_TRUE(region_is(h.output(), 0, 1, 0, c.h - 2,
                            [&](int, int y, int ch) { return (level(0, y - 1, ch) + level(0, y, ch)) >> 1; }))
          << what;
    } else {
      auto want = [&](int x, int ch) {
        if (x == 0) x = 1;
        if (x == c.w - 1) x = c.w - 2;
        if (x == 1) return (level(0, 0, ch) * 4096 + level(1, 0, ch) * 12288) >> 14;
        return (level(x - 1, 0, ch) + level(x, 0, ch)) >> 1;
      };
      EXPECT_TRUE(region_is(h.output(), 0, 0, c.w - 1, 0, [&](int x, int, int ch) { return want(x, ch); })) << what;
    }
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) EXPECT_EQ(v15(h.output(), x, y, 3), 32767) << what;
  }
}

TEST(Smear, ViewMapShowsTheClampedMapLevel) {
  // m = 1.5 (0.1 + 16384 x 0.3 / 32767 + 8192 x 0.5 / 32767 + 4096 x 0.2 / 32767)
  //   = 1.5 x 0.40000916 = 0.60001374; x 32767 = 19660.65.
  struct Case {
    bool invert;
    int level;
  } cases[] = {{false, 19660}, {true, 13106}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Smear(), 20, 12);
    fill_noise(h.input(0), 5);
    h.input(1).fill(host16(16384), host16(8192), host16(4096), host16(100));
    h.set_number("MapOffset", 10);
    h.set_number("MapScale", 1.5);
    h.set_bool("Invert", c.invert);
    h.set_bool("View Map", true);
    ASSERT_EQ(h.render(0), 1);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 20; ++x) {
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(out15(h, x, y, ch), c.level) << x << "," << y;
        ASSERT_TRUE(same_pixel(h, x, y, x, y, 8));
      }
  }
}

TEST(Smear, AMapShiftFillsTheUncoveredColumnsByEdgeMode) {
  // MapShift X 0.75 at width 8 moves the map 2 columns right.
  struct Case {
    int edge;  // 0-based list index
    int uncovered;
  } cases[] = {{0, 0}, {1, 32767}, {2, -1 /* column 0's own level */}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Smear(), 8, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) set15(h.input(0), x, y, 3000 * x + 1000, 3000 * x + 1000, 3000 * x + 1000, 32767);
    h.drop_input(1);  // the source is its own map
    h.set_number("MapShift_X", 0.75);
    h.set_option("Edge Mode: %s", c.edge);
    h.set_bool("View Map", true);
    ASSERT_EQ(h.render(0), 1);
    for (int y = 0; y < 4; ++y) {
      // Grey 1000 + 3000 x: m = (1000 + 3000 x) / 32767 within float rounding.
      const int col0 = out15(h, 2, y, 0);
      EXPECT_NEAR(col0, 1000, 1);
      for (int x = 0; x < 2; ++x) EXPECT_EQ(out15(h, x, y, 0), c.uncovered < 0 ? col0 : c.uncovered) << x;
      for (int x = 2; x < 8; ++x) EXPECT_NEAR(out15(h, x, y, 0), 3000 * (x - 2) + 1000, 1) << x;
    }
  }
}

// ---------------------------------------------------------------- Jitter

TEST(Jitter, NoRangeAndCentredCopiesTheInput) {
  EffectHarness h(zephrons_descriptor_Jitter(), 30, 20);
  fill_noise(h.input(0), 31);
  h.set_number("Rand All X", 0);
  h.set_number("Rand All Y", 0);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(output_is_input(h));
}

TEST(Jitter, TheCentreMovesThePictureByWholePixels) {
  // Width 8, Cent All_X 0.75: offset (0.5 - 0.75) x 8 = -2, so output x
  // reads x - 2: the picture moves 2 pixels right.
  EffectHarness h(zephrons_descriptor_Jitter(), 8, 6);
  fill_noise(h.input(0), 41);
  h.set_number("Rand All X", 0);
  h.set_number("Rand All Y", 0);
  h.set_number("Cent All_X", 0.75);
  ASSERT_EQ(h.render(0), 1);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(h.output().px(x, y)[c], 0) << x << "," << y;
    for (int x = 2; x < 8; ++x) EXPECT_TRUE(same_pixel(h, x, y, x - 2, y, 7));
    for (int x = 0; x < 8; ++x) EXPECT_TRUE(same_pixel(h, x, y, x, y, 8));
  }
}

TEST(Jitter, SplitChannelsMoveToTheirOwnCentres) {
  // 16 x 16: red centre X 0.625 -> (0.5 - 0.625) x 16 = -2, 2 pixels right;
  // green 0.375 -> 2 left; blue Y 0.625 -> 2 up (towards higher rows).
  const int N = 16;
  EffectHarness h(zephrons_descriptor_Jitter(), N, N);
  fill_noise(h.input(0), 43);
  h.set_bool("Split RGB", true);
  h.set_bool("Use Global", false);
  h.set_number("Cent R_X", 0.625);
  h.set_number("Cent G_X", 0.375);
  h.set_number("Cent B_Y", 0.625);
  for (const char* n : {"Rand R X", "Rand R Y", "Rand G X", "Rand G Y", "Rand B X", "Rand B Y"}) h.set_number(n, 0);
  ASSERT_EQ(h.render(0), 1);
  const int shift[3][2] = {{2, 0}, {-2, 0}, {0, 2}};
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const int sx = x - shift[c][0], sy = y - shift[c][1];
        const bool inside = sx >= 0 && sx < N && sy >= 0 && sy < N;
        ASSERT_EQ(h.output().px(x, y)[c], inside ? h.input(0).px(sx, sy)[c] : 0) << c << " " << x << "," << y;
      }
}

TEST(Jitter, EveryRenderDrawsFreshOffsets) {
  reset_default_random();
  EffectHarness h(zephrons_descriptor_Jitter(), 200, 150);
  fill_noise(h.input(0), 47);
  h.set_number("Rand All X", 40);
  h.set_number("Rand All Y", 40);
  ASSERT_EQ(h.render(3), 1);
  std::vector<unsigned short> first(h.output().img->data, h.output().img->data + 200 * 150 * 4);
  ASSERT_EQ(h.render(3), 1);
  EXPECT_FALSE(std::equal(first.begin(), first.end(), h.output().img->data));
}

TEST(Jitter, PerChannelControlsAreAvailableOnlyWithSplitRgb) {
  EffectHarness h(zephrons_descriptor_Jitter(), 8, 8);
  ASSERT_EQ(h.render(0), 1);  // the rules run before every frame
  EXPECT_FALSE(h.control("Rand R X")->is_enabled());
  EXPECT_FALSE(h.control("Use Global")->is_enabled());
  EXPECT_TRUE(h.control("Rand All X")->is_enabled());
  h.set_bool("Split RGB", true);
  EXPECT_TRUE(h.control("Cent B_Y")->is_enabled());
  EXPECT_TRUE(h.control("Rand All X")->is_enabled());
  h.set_bool("Use Global", false);
  EXPECT_FALSE(h.control("Rand All X")->is_enabled());
  EXPECT_FALSE(h.control("Cent All_Y")->is_enabled());
  h.set_bool("Split RGB", false);
  EXPECT_TRUE(h.control("Rand All X")->is_enabled());
  EXPECT_FALSE(h.control("Cent G_X")->is_enabled());
}

// ---------------------------------------------------------------- Displace

TEST(Displace, AZeroMapShiftsByHalfTheDisplacement) {
  // MapScale 0 makes every map value 0: x0 = 0.5 x DisplaceX + x - 0.5, a
  // box of no size; DisplaceX 1 reads the pixel itself, 3 the next one.
  struct Case {
    double displace_x;
    int shift;
  } cases[] = {{1, 0}, {3, 1}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Displace(), 720, 8);
    fill_noise(h.input(0), 51);
    h.set_number("MapScale", 0);
    h.set_number("Soften", 0);
    h.set_number("DisplaceX", c.displace_x);
    h.set_number("DisplaceY", 1);
    ASSERT_EQ(h.render(0), 1);
    // The sampler keeps its reads one pixel clear of the last column and row.
    for (int y = 0; y < 6; ++y)
      for (int x = 1; x < 718 - c.shift; ++x) ASSERT_TRUE(same_pixel(h, x, y, x + c.shift, y, 7)) << c.shift;
    for (int x = 0; x < 720; ++x)
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(h.output().px(x, 7)[ch], h.output().px(x, 6)[ch]) << "last row";
    for (int y = 0; y < 8; ++y)
      for (int ch = 0; ch < 3; ++ch) {
        ASSERT_EQ(h.output().px(0, y)[ch], h.output().px(1, y)[ch]);
        ASSERT_EQ(h.output().px(719, y)[ch], h.output().px(718, y)[ch]);
      }
  }
}

// A frame under 3 pixels wide has no inner column: every column is sampled.
// MapScale 0 makes every map value 0 (1 with Invert), so with Dx = Dy = 1
// (DisplaceX = DisplaceY = 720 / s = the frame width's share of 720) and no
// Soften each pixel reads the point (x, y), or (x - 1, y - 1) inverted;
// images of one or two columns are read at their first, and Duplicate
// holds row -1 at row 0. Rows up to H - 3 are read exactly; the last row
// repeats the one before; alpha is input A's own.
TEST(Displace, FramesUnderThreePixelsWideSampleEveryColumn) {
  struct Case {
    int w;
    bool invert;
    int row_shift;
  } cases[] = {{1, false, 0}, {2, false, 0}, {2, true, -1}};
  const int H = 6;
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Displace(), c.w, H);
    fill_with(h.input(0), [](int x, int y, int ch) { return 1000 + 3000 * y + 500 * ch + 200 * x; });
    h.drop_input(1);
    h.set_number("MapScale", 0);
    h.set_bool("Invert", c.invert);
    h.set_number("Soften", 0);
    h.set_number("DisplaceX", 720.0 / c.w);
    h.set_number("DisplaceY", 720.0 / c.w);
    ASSERT_EQ(h.render(0), 1);
    const std::string what = std::to_string(c.w) + "x6" + (c.invert ? " inverted" : "");
    EXPECT_TRUE(region_is(h.output(), 0, 0, c.w - 1, H - 3, [&](int, int y, int ch) {
      return 1000 + 3000 * std::max(y + c.row_shift, 0) + 500 * ch;
    })) << what;
    for (int x = 0; x < c.w; ++x) {
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(h.output().px(x, H - 1)[ch], h.output().px(x, H - 2)[ch]) << what;
      for (int y = 0; y < H; ++y) EXPECT_EQ(v15(h.output(), x, y, 3), v15(h.input(0), x, y, 3)) << what;
    }
  }
}

// ---------------------------------------------------------------- Dripping

TEST(Dripping, TheRunningZoneIsTheTruncatedMeanFromTheTop) {
  // Drip Start 0 runs the whole frame, Fade Start 100 with no Fade Area
  // shows no second input. Depth 0 is the top row (row H - 1). Width 1 also
  // writes Number of Dr back as 1.
  struct Column {
    int top_down[4];
    int expect[4];
  } columns[] = {
      {{1, 0, 2, 7}, {1, 0, 0, 1}},  // 1/2 -> 0, 2/3 -> 0, 7/4 -> 1
      {{1000, 0, 2001, 3001}, {1000, 500, 1000, 1500}},
  };
  for (const Column& col : columns) {
    EffectHarness h(zephrons_descriptor_Dripping(), 1, 4);
    for (int u = 0; u < 4; ++u) set15(h.input(0), 0, 3 - u, col.top_down[u], col.top_down[u], 5, 32767);
    h.input(1).fill(host16(30000), host16(30000), host16(30000), host16(30000));
    h.set_number("Drip Start", 0);
    h.set_number("Fade Start", 100);
    h.set_number("Fade Area", 0);
    ASSERT_EQ(h.render(0), 1);
    for (int u = 0; u < 4; ++u) {
      EXPECT_EQ(out15(h, 0, 3 - u, 0), col.expect[u]) << "depth " << u;
      EXPECT_EQ(out15(h, 0, 3 - u, 2), 5) << "depth " << u;
    }
    EXPECT_EQ(static_cast<CNumeric*>(h.control("Number of Dr"))->value(), 1);
  }
}

TEST(Dripping, DripStartAtTheTopLeavesEveryRowBelowItAsTheSource) {
  EffectHarness h(zephrons_descriptor_Dripping(), 40, 30);
  fill_noise(h.input(0), 61);
  fill_noise(h.input(1), 62);
  h.set_number("Drip Start", 100);
  ASSERT_EQ(h.render(0), 1);
  for (int y = 0; y < 29; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_TRUE(same_pixel(h, x, y, x, y));
}

TEST(Dripping, DripsDependOnTheSeedOnly) {
  auto render = [](int seed, double time) {
    EffectHarness h(zephrons_descriptor_Dripping(), 64, 48);
    fill_noise(h.input(0), 63);
    h.set_number("Random Seed", seed);
    h.set_number("Drip Start", 50);
    h.render(time);
    return std::vector<unsigned short>(h.output().img->data, h.output().img->data + 64 * 48 * 4);
  };
  EXPECT_EQ(render(5, 0), render(5, 9));
  EXPECT_NE(render(5, 0), render(6, 0));
}

TEST(Dripping, DraggingAnEndOfALineMovesItsControl) {
  // Viewer 200 x 100: Drip Start 80 has its handles at y 80, Fade Start 90
  // at y 90. Handles 1, 2 move Drip Start, 3, 4 Fade Start, to y / height.
  struct Case {
    float x, y;  // a handle
    const char* moved;
    const char* kept;
    double kept_value;
  } cases[] = {{0, 80, "Drip Start", "Fade Start", 90}, {200, 90, "Fade Start", "Drip Start", 80}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Dripping(), 200, 100);
    Dripping* e = static_cast<Dripping*>(h.node()->effect);
    e->width = 200;
    e->height = 100;
    e->draw();  // places the handles
    e->mouse(MOUSE_PRESS, c.x + 2, c.y - 2);
    EXPECT_EQ(e->handle_grabbed, 1) << c.moved;
    e->mouse(MOUSE_DRAG, c.x + 2, 35);
    e->mouse(MOUSE_RELEASE, c.x + 2, 35);
    EXPECT_NEAR(static_cast<CNumeric*>(h.control(c.moved))->value(), 35, 1e-4);
    EXPECT_EQ(static_cast<CNumeric*>(h.control(c.kept))->value(), c.kept_value);
    e->mouse(MOUSE_DRAG, c.x + 2, 60);  // released: nothing moves
    EXPECT_NEAR(static_cast<CNumeric*>(h.control(c.moved))->value(), 35, 1e-4);
  }
}

// ---------------------------------------------------------------- LumaRipple

TEST(LumaRipple, LevelsStayInsideTheNarrowRangeAndAlphaIsTheSources) {
  EffectHarness h(zephrons_descriptor_LumaRipple(), 50, 40);
  fill_noise(h.input(0), 71);
  for (int x = 0; x < 50; ++x) {
    set15(h.input(0), x, 0, 0, 0, 0, 123);
    set15(h.input(0), x, 39, 32767, 32767, 32767, 456);
  }
  ASSERT_EQ(h.render(13), 1);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_GE(out15(h, x, y, c), 2048) << x << "," << y;
        ASSERT_LE(out15(h, x, y, c), 30720) << x << "," << y;
      }
      ASSERT_TRUE(same_pixel(h, x, y, x, y, 8));
    }
  EXPECT_EQ(out15(h, 3, 0, 0), 2048);  // black (ripple x 0 changes nothing)
  EXPECT_EQ(out15(h, 3, 39, 1), 30720);
}

TEST(LumaRipple, TheCentreIsUnchangedAtTimeZero) {
  for (bool linear : {false, true}) {
    EffectHarness h(zephrons_descriptor_LumaRipple(), 51, 40);
    fill_noise(h.input(0), 73);
    set15(h.input(0), 25, 20, 12345, 3000, 30000, 9);
    h.set_bool("Linear", linear);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_TRUE(same_pixel(h, 25, 20, 25, 20));
  }
}

TEST(LumaRipple, TheRippleAtTheHalfDiagonalFollowsThePhase) {
  // 8 x 8: centre pixel (4, 4), half diagonal^2 = 32; pixel (0, 0) has
  // d^2 = 32, so w = sin(360 x Frequency x pi / 180 - t x Speed) with
  // Frequency 1, t = 1, Speed pi/6: w = sin(2 pi - pi / 6) = -0.5.
  // out = v (1 + w k) with k = 1 / (101 - Intensity).
  struct Case {
    double intensity;
    int expect;
  } cases[] = {{100, 5000}, {51, 9900}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_LumaRipple(), 8, 8);
    h.input(0).fill(host16(10000), host16(10000), host16(10000), host16(32767));
    h.set_number("Frequency", 1);
    h.set_number("Speed", 0.5235987755982988);
    h.set_number("Intensity", c.intensity);
    ASSERT_EQ(h.render(1), 1);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(out15(h, 0, 0, ch), c.expect, 1) << c.intensity;
  }
}

TEST(LumaRipple, FullBlendGivesTheSourceColours) {
  EffectHarness h(zephrons_descriptor_LumaRipple(), 30, 20);
  fill_noise(h.input(0), 79);
  h.set_number("Blend", 100);
  ASSERT_EQ(h.render(4), 1);
  EXPECT_TRUE(output_is_input(h));
}

}  // namespace
