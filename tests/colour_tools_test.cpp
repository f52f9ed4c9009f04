// The colour and compositing plug-ins: one table of the checks every such
// tool passes (support/tool_table.h), then values worked out by hand from
// the formulas, and handle drags through fxhost.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "colour/DFlicker/DFlicker.h"
#include "colour/Match/Match.h"
#include "colour/logic/logic_kernels.h"
#include "tool_table.h"

const PluginDescriptor& zephrons_descriptor_LogiOps();
const PluginDescriptor& zephrons_descriptor_LogiComp();
const PluginDescriptor& zephrons_descriptor_Match();
const PluginDescriptor& zephrons_descriptor_DFlicker();
const PluginDescriptor& zephrons_descriptor_Grader();
const PluginDescriptor& zephrons_descriptor_Tint();
const PluginDescriptor& zephrons_descriptor_Techno();
const PluginDescriptor& zephrons_descriptor_Antiband();
const PluginDescriptor& zephrons_descriptor_QuickCrop();
const PluginDescriptor& zephrons_descriptor_Channel();
const PluginDescriptor& zephrons_descriptor_Swap();
const PluginDescriptor& zephrons_descriptor_Boost();

namespace {

using tool_table::alpha_constant;
using tool_table::alpha_from;
using tool_table::identity;
using tool_table::tool_row;
using Named = std::vector<std::pair<std::string, double>>;

const std::vector<std::string> kLogicLists = {"Style: %s",        "CompMode: %s",    "Comp Option: %s",
                                              "Math Option: %s",  "Channel Opti: %s", "Swap Option: %s",
                                              "Swap Target: %s"};

std::vector<ToolRow> colour_rows() {
  std::vector<ToolRow> rows;
  // LogiOps: Swap "hsv" copies its target; the others work every sample.
  rows.push_back(identity(tool_row("LogiOpsSwapHsv", zephrons_descriptor_LogiOps, {{"Style: %s", 3}}, kLogicLists, 2)));
  ToolRow over = tool_row("LogiOpsPremultipliedOverByLuminance", zephrons_descriptor_LogiOps,
                          {{"Comp Option: %s", 4}, {"PreMultiply ", 1}, {"Dissolve", 60}}, kLogicLists, 2);
  over.row.out_of_range = {{{"Dissolve", 1e12}}, {{"Dissolve", -1e12}}};
  rows.push_back(over);
  rows.push_back(tool_row("LogiOpsOverlay", zephrons_descriptor_LogiOps, {{"Style: %s", 1}, {"Math Option: %s", 9}},
                          kLogicLists, 2));
  ToolRow hue = tool_row("LogiOpsHueOfB", zephrons_descriptor_LogiOps,
                         {{"Style: %s", 2}, {"Channel Opti: %s", 2}, {"Boost", 700}}, kLogicLists, 2);
  hue.row.out_of_range = {{{"Style: %s", 2}, {"Boost", 1e30}}};
  rows.push_back(hue);
  // LogiComp: its mattes from inputs 2 and 4.
  rows.push_back(tool_row("LogiCompAxorBByMattes", zephrons_descriptor_LogiComp, {{"CompMode: %s", 8}}, kLogicLists, 4));
  rows.push_back(tool_row("LogiCompLuminanceOfB", zephrons_descriptor_LogiComp,
                          {{"Style: %s", 2}, {"Boost", 1000}}, kLogicLists, 4));

  rows.push_back(identity(tool_row("MatchBlend100", zephrons_descriptor_Match, {{"Blend", 100}}, {}, 2)));
  ToolRow match = tool_row("MatchToB", zephrons_descriptor_Match, {{"Red Low", 40}, {"Blue High", 30}}, {}, 2);
  match.row.out_of_range = {{{"Red Low", 1e9}}, {{"Green High", -1e9}}, {{"Blend", 1e12}}};
  rows.push_back(match);

  ToolRow flicker = tool_row("DFlickerSaturationByMatte", zephrons_descriptor_DFlicker,
                             {{"Use Saturati", 1}, {"Use Matte", 1}, {"Eval Matte", 1}, {"Luminance", 60}},
                             {"Current Valu"}, 2);
  flicker.row.out_of_range = {{{"Centre_X", 1e12}}, {{"Width", -1e9}}, {{"Trim Low", 1e9}}, {{"Luminance", 1e30}}};
  rows.push_back(flicker);

  rows.push_back(identity(tool_row("GraderDensity0", zephrons_descriptor_Grader, {{"Density", 0}}, {": %s"})));
  ToolRow grader = tool_row("GraderPreTintAlongColumns", zephrons_descriptor_Grader,
                            {{": %s", 1}, {"Pre-Tint", 1}, {"Start", 20}, {"End", 70}}, {": %s"});
  grader.row.out_of_range = {{{"Start", 1e12}, {"End", -1e12}}, {{"Density", 1e9}}};
  rows.push_back(grader);

  ToolRow tint = tool_row("TintRegionalLocalMatte", zephrons_descriptor_Tint,
                          {{"Regional Boo", 1}, {"Range", 40}, {"Use Local Ma", 1}, {"Use Global C", 1},
                           {"Red Boost", 300}},
                          {}, 3);
  tint.row.out_of_range = {{{"Regional Boo", 1}, {"Range", 1e-30}}, {{"Intensity", 1e30}}, {{"Boost", -1e9}}};
  rows.push_back(tint);

  ToolRow techno = tool_row("TechnoMatteBlend", zephrons_descriptor_Techno,
                            {{"Blend", 40}, {"Use Matte", 1}, {"Cyan Density", 300}}, {"Component: %s"}, 2);
  techno.row.out_of_range = {{{"Cyan Density", 1e30}}, {{"Matte Densit", -1e9}, {"Use Matte", 1}}};
  rows.push_back(techno);

  rows.push_back(tool_row("AntibandNoise", zephrons_descriptor_Antiband, {{"Amplitude", 5}}, {"Mode: %s"}));
  // The generator's seed is minus the frame number, held inside the int range.
  ToolRow late = tool_row("AntibandNoiseAtFrame4e9", zephrons_descriptor_Antiband, {}, {"Mode: %s"});
  late.row.time = 4e9;
  rows.push_back(late);
  // On noise only the smallest window is flat enough to shuffle: the
  // offsets then reach across the fixed bands.
  ToolRow shuffle = tool_row("AntibandShuffle", zephrons_descriptor_Antiband,
                             {{"Mode: %s", 1}, {"Area Size", 3}, {"Tolerance", 255}}, {"Mode: %s"});
  shuffle.row.out_of_range = {{{"Mode: %s", 1}, {"Area Size", 1e12}}, {{"Amplitude", 1e30}}};
  rows.push_back(shuffle);

  rows.push_back(alpha_from(identity(tool_row("QuickCropDefaults", zephrons_descriptor_QuickCrop, {}, {"Fill: %s"})), 1));
  // Without a second input of its own B is A: the alpha is input B's.
  for (int fill = 0; fill < 4; ++fill) {
    static const char* const labels[4] = {"QuickCropColour", "QuickCropDup", "QuickCropWrap", "QuickCropBackground"};
    ToolRow crop = tool_row(labels[fill], zephrons_descriptor_QuickCrop,
                            {{"Fill: %s", fill}, {"Top", 0.3}, {"Bottom", 0.2}, {"Left", 0.25}, {"Right", 0.1}},
                            {"Fill: %s"}, 2);
    crop.row.out_of_range = {{{"Fill: %s", fill}, {"Left", 1e12}, {"Top", -1e12}}, {{"Right", 1e9}, {"Bottom", 1e9}}};
    rows.push_back(alpha_from(crop, 1));
  }

  rows.push_back(identity(tool_row("ChannelDefaults", zephrons_descriptor_Channel, {}, {})));
  rows.push_back(alpha_constant(
      tool_row("ChannelWhiteAlphaDivided", zephrons_descriptor_Channel,
               {{"Alpha: %s", 4}, {"Red Maths: %s", 1}, {"Green: %s", 6}, {"Invert Blue", 1}}, {}),
      32767));

  rows.push_back(identity(tool_row("SwapRgbToRgb", zephrons_descriptor_Swap, {{"Swap Order: %s", 5}}, {})));
  ToolRow swap = tool_row("SwapMatteBlend", zephrons_descriptor_Swap,
                          {{"Use Matte", 1}, {"Blend", 30}, {"Green Boost", 400}}, {}, 3);
  swap.row.out_of_range = {{{"Red Boost", 1e30}}, {{"Blend", -1e12}}};
  rows.push_back(swap);

  rows.push_back(identity(tool_row("BoostBy1", zephrons_descriptor_Boost, {}, {})));
  rows.push_back(tool_row("BoostDivide64", zephrons_descriptor_Boost, {{"Mode: %s", 1}, {"By: %s", 3}}, {}));
  return rows;
}

TOOL_TABLE(Colour, colour_rows());

// ---------------------------------------------------------------- helpers

// Renders a w x 1 frame whose pixel x is (a[x], a[x], a[x], alpha) over B
// pixels (b[x], ..., b alpha) and returns output red per pixel (15-bit).
std::vector<int> render_pairs(const PluginDescriptor& d, const Named& settings, const std::vector<int>& a,
                              const std::vector<int>& b, int a_alpha = 32767, int b_alpha = 32767, int channel = 0) {
  const int w = (int)a.size();
  EffectHarness h(d, w, 1);
  for (int x = 0; x < w; ++x) {
    set15(h.input(0), x, 0, a[x], a[x], a[x], a_alpha);
    set15(h.input(1), x, 0, b[x], b[x], b[x], b_alpha);
  }
  for (const auto& s : settings) h.set_number(s.first, s.second);
  EXPECT_EQ(h.render(0), 1);
  std::vector<int> out;
  for (int x = 0; x < w; ++x) out.push_back(out15(h, x, 0, channel));
  return out;
}

// ---------------------------------------------------------------- LogiOps

TEST(LogiOps, OverlayIsASoftLightCurve) {
  // a = 16384: t = 2 (32767 - a) b + 16384, u = ((t >> 15) + t) >> 15,
  // v = (u + a) a + 16384, ((v >> 15) + v) >> 15 gives 8192, 16384, 24576
  // for b = 0, 16384, 32767; a = 0 stays 0 and a = 32767 stays 32767.
  const Named overlay = {{"Style: %s", 1}, {"Math Option: %s", 9}};
  EXPECT_EQ(render_pairs(zephrons_descriptor_LogiOps(), overlay, {16384, 16384, 16384, 0, 0, 32767, 32767},
                         {0, 16384, 32767, 0, 32767, 0, 20000}),
            (std::vector<int>{8192, 16384, 24576, 0, 0, 32767, 32767}));
}

TEST(LogiOps, BlendAtDissolve100TakesOneFromA) {
  // k = 32767: (b (32767 - k) >> 15) + (a k >> 15) = a - 1 for a > 0.
  EXPECT_EQ(render_pairs(zephrons_descriptor_LogiOps(), {{"Style: %s", 1}, {"Math Option: %s", 12}},
                         {0, 1, 16384, 32767}, {30000, 30000, 5, 0}),
            (std::vector<int>{0, 0, 16383, 32766}));
}

TEST(LogiOps, AinBByOpaqueMattesIsA) {
  // fB = 32768: (fB a) >> 15 = a for colour and alpha.
  EffectHarness h(zephrons_descriptor_LogiOps(), 3, 1);
  const int a[3][4] = {{0, 5, 32767, 1}, {12345, 32767, 1, 20000}, {32767, 32767, 32767, 32767}};
  for (int x = 0; x < 3; ++x) {
    set15(h.input(0), x, 0, a[x][0], a[x][1], a[x][2], a[x][3]);
    set15(h.input(1), x, 0, 999, 31000, 7, 32767);
  }
  h.set_number("CompMode: %s", 2);
  ASSERT_EQ(h.render(0), 1);
  for (int x = 0; x < 3; ++x)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out15(h, x, 0, c), a[x][c]) << x << " " << c;
}

TEST(LogiOps, LuminanceWeightsSumTo255) {
  // White B weighs (76 + 150 + 29) 32767 >> 8 = 32639; white A becomes
  // 32767 x 32639 >> 15 = 32638.
  EXPECT_EQ(render_pairs(zephrons_descriptor_LogiOps(), {{"Style: %s", 2}}, {32767}, {32767}),
            (std::vector<int>{32638}));
}

TEST(LogiOps, TheMatteTableStepsUpAtTheSingleRoundingTie) {
  // i (1 + 2^-15) in single precision: 32736 + 0.9990234375 lies halfway
  // between two floats and rounds up to 32737.
  std::vector<int> table(kLogicMatteEntries);
  logic_build_matte_table(table.data());
  EXPECT_EQ(table[32735], 32735);
  EXPECT_EQ(table[32736], 32737);
  EXPECT_EQ(table[32767], 32768);
  EXPECT_EQ(table[0], 0);
}

TEST(LogiComp, InputOneAloneTakesBothMattesFromItsRed) {
  // Red 0: both mattes 0, AoverB gives B's colour, which is A's own pixel.
  EffectHarness h(zephrons_descriptor_LogiComp(), 2, 1);
  set15(h.input(0), 0, 0, 0, 12000, 30000, 32767);
  set15(h.input(0), 1, 0, 32767, 100, 200, 5000);
  for (int i = 1; i < 4; ++i) h.drop_input(i);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_EQ(out15(h, 0, 0, 0), 0);
  EXPECT_EQ(out15(h, 0, 0, 1), 12000);
  EXPECT_EQ(out15(h, 0, 0, 2), 30000);
  // Red 32767 (matte 32768): A over itself is A.
  EXPECT_EQ(out15(h, 1, 0, 0), 32767);
  EXPECT_EQ(out15(h, 1, 0, 1), 100);
}

// ---------------------------------------------------------------- the Parts' figures

TEST(Boost, ShiftsClipAtFullScale) {
  struct Case {
    int mode, by;  // 0-based options
    std::vector<int> in, out;
  } cases[] = {
      {0, 4, {127, 128, 0}, {32512, 32767, 0}},  // x 256
      {1, 4, {32767, 255, 256}, {127, 0, 1}},    // / 256
      {0, 1, {8191, 8192}, {32764, 32767}},      // x 4
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_pairs(zephrons_descriptor_Boost(), {{"Mode: %s", c.mode}, {"By: %s", c.by}}, c.in, c.in), c.out)
        << c.mode << " " << c.by;
  // x 4 then / 4: 8191 comes back, 8192 stays clipped at 8191.
  EXPECT_EQ(render_pairs(zephrons_descriptor_Boost(), {{"Mode: %s", 1}, {"By: %s", 1}}, {32764, 32767}, {0, 0}),
            (std::vector<int>{8191, 8191}));
}

TEST(Techno, NoDensityGivesWhiteAndEmptyLayers) {
  // h = o = u = 0: Result 32767 - 0; a lone layer (p, q, q) with p = 0 and
  // q = 32767 x 32767 >> 15 = 32766.
  const Named none = {{"Cyan Density", 0}, {"Magenta Dens", 0}, {"Yellow Densi", 0}};
  struct Case {
    int component;
    int rgb[3];
  } cases[] = {{4, {32767, 32767, 32767}}, {0, {0, 32766, 32766}}, {1, {32766, 0, 32766}}, {2, {32766, 32766, 0}}};
  for (const Case& c : cases) {
    Named s = none;
    s.push_back({"Component: %s", c.component});
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_EQ(render_pairs(zephrons_descriptor_Techno(), s, {9000, 32767}, {0, 0}, 32767, 32767, ch),
                (std::vector<int>{c.rgb[ch], c.rgb[ch]}))
          << "component " << c.component << " channel " << ch;
  }
}

TEST(QuickCrop, DefaultsCropTheHighestRowFromAThousandRows) {
  // Top -0.001: yT = trunc(1.001 H) is H for 999 rows (nothing filled) and
  // H + 1 > H for 1000, so yT = H - 1 and that row is filled with black.
  for (int rows : {999, 1000}) {
    EffectHarness h(zephrons_descriptor_QuickCrop(), 1, rows);
    fill15(h.input(0), 5000, 6000, 7000, 32767);
    ASSERT_EQ(h.render(0), 1);
    for (int y = 0; y < rows; ++y) {
      const bool filled = rows == 1000 && y == rows - 1;
      ASSERT_EQ(out15(h, 0, y, 0), filled ? 0 : 5000) << rows << " rows, row " << y;
      ASSERT_EQ(out15(h, 0, y, 2), filled ? 0 : 7000) << rows << " rows, row " << y;
    }
  }
}

TEST(DFlicker, HeightIsAFractionOfTheWidth) {
  // 720 x 576, Width = Height = 0.8: centre (360, 288), half sizes 288, so
  // columns 72..647 and rows 0..575. Grey 16384 inside, 8192 in the rows a
  // height fraction would leave out (0..57, 518..575), 32766 in the columns
  // just outside: the mean is (116 x 8192 + 460 x 16384) / 576.
  EffectHarness h(zephrons_descriptor_DFlicker(), 720, 576);
  fill_with(h.input(0), [](int x, int y, int c) {
    if (c == 3) return 32767;
    if (x < 72 || x >= 648) return 32766;
    return y < 58 || y >= 518 ? 8192 : 16384;
  });
  h.drop_input(1);
  h.press("Current Valu");
  ASSERT_EQ(h.render(0), 1);
  const double mean = (116.0 * 8192 + 460.0 * 16384) / 576;
  EXPECT_NEAR(static_cast<CNumeric*>(h.control("Luminance"))->value(), mean / 32767 * 100, 1e-4);
}

TEST(DFlicker, NoQualifyingPixelCorrectsNothingAndTheButtonWritesNothing) {
  // Trim Low 100 admits no value (tl = 32767 < v fails for every pixel).
  EffectHarness h(zephrons_descriptor_DFlicker(), 40, 30);
  fill_noise(h.input(0), 21);
  h.set_number("Trim Low", 100);
  h.set_number("Luminance", 70);
  h.press("Current Valu");
  ASSERT_EQ(h.render(3), 1);
  EXPECT_EQ(static_cast<CNumeric*>(h.control("Luminance"))->value(), 70);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(h.output().px(x, y)[c], host16(v15(h.input(0), x, y, c))) << x << "," << y;
}

TEST(Antiband, NoiseAtAmplitude0QuantisesTo8Bits) {
  EffectHarness h(zephrons_descriptor_Antiband(), 40, 30);
  fill_noise(h.input(0), 8);
  h.set_number("Amplitude", 0);
  ASSERT_EQ(h.render(17), 1);
  int off_grid = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) off_grid += out15(h, x, y, c) % 128 != 0;
  EXPECT_EQ(off_grid, 0);
}

TEST(Grader, TheDefaultRampGrowsUpFromTheBottomRow) {
  // 1 x 4: Start 100 puts full strength at row 4, End 0 none at row 0; w =
  // p / 4, smoothed to (3 - 2w) w^2 = 0, 0.15625, 0.5, 0.84375; k = trunc(w
  // 32767) = 0, 5119, 16383, 27647; white becomes 32767 (32768 - k) >> 15.
  EffectHarness h(zephrons_descriptor_Grader(), 1, 4);
  fill15(h.input(0), 32767, 32767, 32767, 32767);
  ASSERT_EQ(h.render(0), 1);
  const int want[4] = {32767, 27648, 16384, 5120};
  for (int y = 0; y < 4; ++y) EXPECT_EQ(out15(h, 0, y, 1), want[y]) << "row " << y;
}

TEST(Grader, StartAtEndIsAHardEdgeAtItsRow) {
  // Start = End = 50 on 10 rows: rows below 5 take the full grade, the rest none.
  EffectHarness h(zephrons_descriptor_Grader(), 1, 10);
  fill15(h.input(0), 20000, 20000, 20000, 32767);
  h.set_number("Start", 50);
  h.set_number("End", 50);
  ASSERT_EQ(h.render(0), 1);
  for (int y = 0; y < 10; ++y) EXPECT_EQ(out15(h, 0, y, 0), y < 5 ? 0 : 20000) << "row " << y;
}

// ---------------------------------------------------------------- panels

TEST(LogicCompositors, StylesGreyTheOtherStylesControls) {
  // After a change of Style (or, in LogiComp, of Source PreMult) with no
  // frame in between.
  struct Case {
    const PluginDescriptor& (*d)();
    Named changes;
    std::vector<std::string> off, on;
  } cases[] = {
      {zephrons_descriptor_LogiOps, {{"Style: %s", 1}}, {"CompMode: %s", "Dissolve", "Boost", "Swap Target: %s"},
       {"Math Option: %s"}},
      {zephrons_descriptor_LogiOps, {{"Style: %s", 2}}, {"Math Option: %s", "PreMultiply "}, {"Channel Opti: %s", "Boost"}},
      {zephrons_descriptor_LogiComp, {{"Style: %s", 3}}, {"Dissolve", "Boost"}, {"Swap Option: %s", "Swap Target: %s"}},
      {zephrons_descriptor_LogiComp, {{"Source PreMu", 1}}, {"PreMultiply "}, {"Source PreMu", "Dissolve"}},
      {zephrons_descriptor_LogiOps, {{"Source PreMu", 1}}, {}, {"PreMultiply "}},  // waits for the next frame
  };
  for (const Case& c : cases) {
    EffectHarness h(c.d(), 4, 4);
    for (const auto& s : c.changes) h.set_number(s.first, s.second);
    for (const std::string& name : c.off) EXPECT_FALSE(h.control(name)->is_enabled()) << name;
    for (const std::string& name : c.on) EXPECT_TRUE(h.control(name)->is_enabled()) << name;
  }
}

// ---------------------------------------------------------------- Match

TEST(Match, AFlatPictureMapsToTheInverseAtFullScale) {
  // A flat (11000, 22000, 3000): every cumulative entry from its level up is
  // 32767, so each channel maps to I[32767]. B is half 1000, half 30000 in
  // every channel: its cumulative table is 0, 16383, then 32767 from 30000,
  // and bisection meets 32767 first at 30719. The luminance fit gives
  // 30719 x 14900 / 30719 = 14900 (within rounding); blue, below its low
  // point 11 x 327.67 = 3604.37, bends to 3000 / 3604.37 x 30719 = 25568.
  EffectHarness h(zephrons_descriptor_Match(), 30, 20);
  fill15(h.input(0), 11000, 22000, 3000, 32767);
  fill_with(h.input(1), [](int x, int, int c) { return c == 3 ? 32767 : (x < 15 ? 1000 : 30000); });
  ASSERT_EQ(h.render(0), 1);
  const int want[3] = {14900, 14900, 25568};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(out15(h, x, y, c), want[c], 1) << x << "," << y << " channel " << c;
}

TEST(Match, APictureWithEveryLevelMatchedToItselfStaysClose) {
  // 256 x 128 greys, one pixel of each level 0..32767: each cumulative
  // entry is trunc((v + 1) x 32767 / 32768), within one of v, so the
  // inverse is the identity within one and the bends through it nearly so.
  EffectHarness h(zephrons_descriptor_Match(), 256, 128);
  fill_with(h.input(0), [](int x, int y, int c) { return c == 3 ? 32767 : y * 256 + x; });
  h.drop_input(1);
  ASSERT_EQ(h.render(0), 1);
  int worst = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(out15(h, x, y, c) - (y * 256 + x)));
  EXPECT_LE(worst, 3);
}

TEST(Match, TheInverseIsHeldAtZeroWhereTheSplineDips) {
  // A reference whose cumulative table is 0 up to level 59, 20000 at 60 and
  // full scale above: bisection finds the points (0, 31), (20000, 60) and
  // (32767, 16383). The first segment, with neighbours 2 and 16383, has
  // A = 8147, B = -8147, C = 29 and dips to about -1157 at two thirds of
  // its length (level 13333).
  std::vector<int> cumulative(Match::kLevels, 32767), inverse(Match::kLevels);
  std::fill(cumulative.begin(), cumulative.begin() + 60, 0);
  cumulative[60] = 20000;
  Match::inverse_table(cumulative.data(), inverse.data());
  const float xs[3] = {0, 20000, 32767}, ys[3] = {31, 60, 16383};
  EXPECT_NEAR(Match::catmull_rom_at(xs, ys, 3, 13333), -1156.7, 1);
  EXPECT_EQ(inverse[13333], 0);
  EXPECT_EQ(*std::min_element(inverse.begin(), inverse.end()), 0);
  EXPECT_EQ(inverse[0], 31);
  EXPECT_EQ(inverse[20000], 60);
  EXPECT_EQ(inverse[32767], 16383);
}

// ---------------------------------------------------------------- handles

using family_checks::HandleDrag;

// Drags through fxhost; viewer (X, Y) reaches the overlay as (X + 0.5,
// H - Y - 0.5). Drags past the frame are held to the control's range.
// - Match 200 x 100: Red Low 9 has its square at (18, 25); dragged to x 80:
//   40. Blue High 89 at (178, 75), dragged past the right edge: 100.
// - Grader 200 x 100: Start 100 has its handles at (0, 100) and (200, 100),
//   End 0 at (0, 0), (200, 0). Start dragged from its right end to y 30:
//   30. Along the columns ("Left to Right") End's lower end (0, 0) dragged
//   to x 150: 75; dragged left past the frame: 0.
// - QuickCrop 200 x 100 at Top 0.25: its handle at (100, 75), dragged to y
//   60: Top 0.4; Bottom -0.001 at (100, -0.1) dragged to y 20: 0.2; Right
//   -0.001 at (200.2, 50) dragged to x 150: 1 - 0.75. Left 0.1 at (20, 50)
//   dragged past the right edge: 1.
// - Dripping (its lines are the same handle) 200 x 100: Drip Start 80 at
//   (0, 80), dragged below the frame: 0.
// - DFlicker 200 x 100: the centre (100, 50) dragged to (50, 25); the
//   region's width handle at (100 + 80, 50) dragged to x 160: Width 0.6;
//   its corner at (180, 50 - 80) lies off the frame.
HANDLE_DRAGS(Colour,
             HandleDrag{"MatchRedLow", "Zephrons.Match", 200, 100, {},
                        "press 17.5 74.5; drag 79.5 74.5; release 79.5 74.5", {{1, 40}, {4, 91}}},
             HandleDrag{"MatchBlueHighHeldAt100", "Zephrons.Match", 200, 100, {},
                        "press 177.5 24.5; drag 400 24.5; release 400 24.5", {{6, 100}}},
             HandleDrag{"GraderStart", "Zephrons.Grader", 200, 100, {},
                        "press 199.5 -0.5; drag 199.5 69.5; release 199.5 69.5", {{0, 30}, {1, 0}}},
             HandleDrag{"GraderEndAlongColumns", "Zephrons.Grader", 200, 100, {"--set", ": %s=2"},
                        "press -0.5 99.5; drag 149.5 99.5; release 149.5 99.5", {{1, 75}, {0, 100}}},
             HandleDrag{"GraderEndHeldAt0", "Zephrons.Grader", 200, 100, {"--set", ": %s=2", "--set", "End=50"},
                        "press 99.5 99.5; drag -300 99.5; release -300 99.5", {{1, 0}}},
             HandleDrag{"QuickCropEdges", "Zephrons.QuickCrop", 200, 100, {"--set", "Top=0.25"},
                        "press 99.5 24.5; drag 99.5 39.5; release 99.5 39.5; "
                        "press 99.5 99.5; drag 99.5 79.5; release 99.5 79.5; "
                        "press 199.5 49.5; drag 149.5 49.5; release 149.5 49.5",
                        {{0, 0.4}, {1, 0.2}, {3, 0.25}, {2, -0.001}}},
             HandleDrag{"QuickCropLeftHeldAt1", "Zephrons.QuickCrop", 200, 100, {"--set", "Left=0.1"},
                        "press 19.5 49.5; drag 900 49.5; release 900 49.5", {{2, 1}}},
             HandleDrag{"DrippingDripStartHeldAt0", "Zephrons.Dripping", 200, 100, {},
                        "press -0.5 19.5; drag -0.5 300; release -0.5 300", {{3, 0}, {4, 90}}},
             HandleDrag{"DFlickerCentre", "Zephrons.DFlicker", 200, 100, {},
                        "press 99.5 49.5; drag 49.5 74.5; release 49.5 74.5", {{6, 0.25}, {7, 0.25}}},
             HandleDrag{"DFlickerRegionWidth", "Zephrons.DFlicker", 200, 100, {},
                        "press 179.5 49.5; drag 159.5 49.5; release 159.5 49.5", {{8, 0.6}, {9, 0.8}}});

// The region's box shows the measured region: its height handle lies
// Height x width / 2 above the centre, not Height x height / 2; dragging
// it writes that back as a fraction of the width.
TEST(DFlicker, TheRegionHeightHandleMovesHeightAsAFractionOfTheWidth) {
  // 200 x 100, Height 0.3: 30 pixels below the centre (100, 50), at (100,
  // 20). Dragged to y 10 (40 below): Height 2 x 40 / 200 = 0.4.
  const std::vector<double> saved = family_checks::saved_after_mouse(
      "Zephrons.DFlicker", 200, 100, {"--set", "Height=0.3"}, "press 99.5 79.5; drag 99.5 89.5; release 99.5 89.5");
  ASSERT_GT(saved.size(), 9u);
  EXPECT_NEAR(saved[9], 0.4, 1e-6);
  EXPECT_NEAR(saved[8], 0.8, 1e-6);
}

}  // namespace
