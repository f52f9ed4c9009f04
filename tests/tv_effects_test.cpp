// The television effects through their nodes: TV's chain, panel, presets
// and aerial, and VRoll, HzWrap, HzHold, Record, FastF, Ghosts, TVSnow,
// Edges, Gun, WhiteDot and Scan.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "family_checks.h"
#include "host_pixels.h"

// Puts small synthetic pictures through the television effect nodes and compares what comes out
// with values worked out by hand. A rendering test builds an EffectHarness from a descriptor,
// fills its input, applies settings in list order, renders a frame number and reads the output
// back. The panel tests skip the rendering and look at control values, greying and the node's
// count of forwarded changes. Settings are order-sensitive, because writing a preset or the aerial
// angle writes other controls in turn. Some effects carry a random stream from frame to frame, so
// comparisons between renders start from fresh harnesses. The tables near the end feed the thread
// test and the shared family checks.
const PluginDescriptor& zephrons_descriptor_TV();
const PluginDescriptor& zephrons_descriptor_VRoll();
const PluginDescriptor& zephrons_descriptor_HzWrap();
const PluginDescriptor& zephrons_descriptor_HzHold();
const PluginDescriptor& zephrons_descriptor_Record();
const PluginDescriptor& zephrons_descriptor_FastF();
const PluginDescriptor& zephrons_descriptor_Ghosts();
const PluginDescriptor& zephrons_descriptor_TVSnow();
const PluginDescriptor& zephrons_descriptor_Edges();
const PluginDescriptor& zephrons_descriptor_Gun();
const PluginDescriptor& zephrons_descriptor_WhiteDot();
const PluginDescriptor& zephrons_descriptor_Scan();

namespace {

// TV's host controls (0-based creation order).
enum {
  // The values are positions, so a control inserted or moved in the node shifts every later entry
  // here. The TV handle drag at the end of the file uses the bare numbers 27 and 28, which are
  // kPosX and kPosY, and has to move along with them.
  kDemos = 0, kBwTv, kColourTv, kTvDefault, kContrast, kLift, kBrightness, kColour, kRed, kGreen, kBlue,
  kSnow, kSnowBright, kSnowDensity, kSnowStyling, kFuzzy, kSnowDefault,
  kGhosts, kGhostCount, kGhostOffset, kGhostBright, kNegative, kGhostsDefault,
  kEdges, kEdgeWidth, kEdgeDepth, kEdgesDefault, kPosX, kPosY, kAngle,
  kHold, kScale1, kScale2, kPhase1, kPhase2, kRoll1, kRoll2, kShift, kWave, kHoldDefault,
  kWrap, kCoarse, kFine, kWrapDefault, kVRoll, kVSpeed, kVOffset, kVRollDefault,
  kGun, kRedGun, kGreenGun, kBlueGun, kGunDefault, kScan, kScanWidth, kScanBright, kScanDefault,
  kRoll, kRollSpeed, kRollWidth, kRollDim, kRollOffset, kRollDefault,
  kFastForward, kFFSpeed, kFFSmear, kWithBars, kFFDefault, kWhiteDot, kDotSize, kBlurRate, kDotDefault
};

// A list of pairs rather than a map, because the order of writes counts: a preset has to come
// before the controls that override it.
typedef std::vector<std::pair<int, double>> Settings;
typedef std::vector<std::pair<std::string, double>> Named;

// Writes by index, in list order. The writes reach the node's change handling, which is what lets
// the panel tests set kDemos or kAngle and then read the controls those have written.
void set_all(EffectHarness& h, const Settings& s) {
  for (const auto& kv : s) family_checks::set_control(h, kv.first, kv.second);
}
// The same by control name, for tables that mix several effects and so cannot share one set of
// indices.
void set_all(EffectHarness& h, const Named& s) {
  for (const auto& kv : s) h.set_number(kv.first, kv.second);
}
// Reads the first component of the control's current value, which is enough for the scalar
// controls and switches looked at here.
double value(EffectHarness& h, int index) { return h.node()->control(index)->current().v[0]; }

// TV with every stage off and the colour picture kept.
const Settings kAllOff = {{kBwTv, 0}, {kSnow, 0}, {kHold, 0}};

// The weights 5, 8 and 3 add up to 16, so the shift by 4 divides by their sum and a grey sample
// keeps its value: 32767 in all three channels gives 32767 again. The shift drops the fraction, so
// red 17 alone gives 85 >> 4 = 5.
int grey_of(const int* in) { return (5 * in[0] + 8 * in[1] + 3 * in[2]) >> 4; }

// Every sample of the output against want(x, y, channel, input samples).
::testing::AssertionResult output_is(EffectHarness& h,
                                     const std::function<int(int x, int y, int c, const int* in)>& want) {
  // Walks the output's size but reads the input at the same coordinates, so the two must be
  // equally large. It stops at the first wrong sample and reports that one alone.
  for (int y = 0; y < h.output().img->height; ++y)
    for (int x = 0; x < h.output().img->width; ++x) {
      int in[4];
      // All four input samples are collected before any channel is judged, because an expected
      // value such as the luma depends on more than its own channel.
      for (int c = 0; c < 4; ++c) in[c] = v15(h.input(0), x, y, c);
      for (int c = 0; c < 4; ++c) {
        const int w = want(x, y, c, in);
        // Exact equality without a tolerance, so the expected value has to reproduce the effect's
        // own rounding.
        if (v15(h.output(), x, y, c) != w)
          return ::testing::AssertionFailure()
                 << "(" << x << ", " << y << ") channel " << c << " is " << v15(h.output(), x, y, c) << ", not " << w;
      }
    }
  return ::testing::AssertionSuccess();
}

// The expectation for a neutral setting. It covers channel 3 as well, so an effect that disturbs
// alpha fails too.
int unchanged(int, int, int c, const int* in) { return in[c]; }

// Returns a copy, because a later render of the same harness may change the output that img refers
// to. The count takes the rows as lying back to back without padding, and the cast makes the
// product size_t before it can overflow an int.
std::vector<unsigned short> pixels_of(HostImage& img) {
  return std::vector<unsigned short>(img.img->data,
                                     img.img->data + (size_t)img.img->width * img.img->height * img.img->channels);
}

// ---------------------------------------------------------------- TV's chain

TEST(TvChain, StagesAtTheirNeutralSettings) {
  // Each case holds only its difference from kAllOff. A case with a stage switched on but set to
  // neutral values shows that the stage runs without altering the picture, not merely that it is
  // skipped by its switch.
  struct Case {
    const char* what;
    Settings set;
    std::function<int(int, int, int, const int*)> want;
  } cases[] = {
      {"every stage off", {}, unchanged},
      {"BW TV alone: the luma", {{kBwTv, 1}}, [](int, int, int c, const int* in) { return c == 3 ? in[3] : grey_of(in); }},
      {"snow density 0", {{kSnow, 1}, {kSnowDensity, 0}}, unchanged},
      {"ghost count 0", {{kGhosts, 1}, {kGhostCount, 0}}, unchanged},
      {"guns at 100", {{kGun, 1}, {kRedGun, 100}, {kGreenGun, 100}, {kBlueGun, 100}}, unchanged},
      {"scan width 1", {{kScan, 1}, {kScanWidth, 1}, {kScanBright, 50}}, unchanged},
      {"white dot 1", {{kWhiteDot, 1}, {kDotSize, 1}, {kBlurRate, 50}}, unchanged},
      {"hold scales and shift 0", {{kHold, 1}, {kScale1, 0}, {kScale2, 0}, {kShift, 0}, {kRoll1, 9}}, unchanged},
      {"wrap with L = W", {{kWrap, 1}, {kCoarse, 100}, {kFine, 0}}, unchanged},
      {"roll speed and offset 0", {{kVRoll, 1}, {kVSpeed, 0}, {kVOffset, 0}}, unchanged},
      {"roll bar dim 0", {{kRoll, 1}, {kRollDim, 0}}, unchanged},
      {"fast forward, smear 0, no bars", {{kFastForward, 1}, {kFFSmear, 0}, {kWithBars, 0}}, unchanged},
      {"white dot 0: black", {{kWhiteDot, 1}, {kDotSize, 0}}, [](int, int, int c, const int* in) { return c == 3 ? in[3] : 0; }},
  };
  for (const Case& c : cases) {
    // A new harness for each case, so no setting or stream is left over from the one before.
    EffectHarness h(zephrons_descriptor_TV(), 40, 30);
    fill_noise(h.input(0), 21);
    // The base comes first and the case second, since the later write wins where both name a
    // control, as with kBwTv, kSnow and kHold.
    set_all(h, kAllOff);
    set_all(h, c.set);
    ASSERT_EQ(h.render(7), 1) << c.what;
    EXPECT_TRUE(output_is(h, c.want)) << c.what;
  }
  // Wrap with L = 0 (Coarse 0, Fine 0): every row repeats row 0.
  EffectHarness h(zephrons_descriptor_TV(), 40, 30);
  fill_noise(h.input(0), 22);
  set_all(h, kAllOff);
  set_all(h, {{kWrap, 1}, {kCoarse, 0}, {kFine, 0}});
  ASSERT_EQ(h.render(7), 1);
  // The colour comes from row 0 of the same column, while alpha stays with its own pixel and does
  // not take part in the wrap.
  EXPECT_TRUE(output_is(h, [&](int x, int, int c, const int* in) { return c == 3 ? in[3] : v15(h.input(0), x, 0, c); }));
}

TEST(TvChain, ARollOffsetOfTheHeightStartsWithTheBlackBand) {
  // 720 wide: a 50-row band; offset H = 60 shifts by 60 rows, E = 109.
  // Rows 0..49 read rows 60..109, all past the picture; row y >= 50 reads
  // (y + 60) mod 109 = y - 49.
  EffectHarness h(zephrons_descriptor_TV(), 720, 60);
  fill_noise(h.input(0), 23);
  set_all(h, kAllOff);
  set_all(h, {{kVRoll, 1}, {kVSpeed, 0}, {kVOffset, 60}});
  ASSERT_EQ(h.render(0), 1);
  // E is the 60 picture rows plus the 50 band rows less 1. Row 49 reaches 109 itself and is still
  // expected black; row 50 reaches 110, which becomes 1, so the picture resumes with its row 1,
  // and row 59 shows row 10.
  EXPECT_TRUE(output_is(h, [&](int x, int y, int c, const int* in) {
    if (c == 3) return in[3];
    return y < 50 ? 0 : v15(h.input(0), x, y - 49, c);
  }));
}

TEST(TvChain, AfterRepairOnlyTheEdgesChangeThePicture) {
  EffectHarness h(zephrons_descriptor_TV(), 48, 36);
  fill_noise(h.input(0), 24);
  // The preset stays in force for both renders and only the Edges switch changes between them. The
  // first render must differ from the input, or the second would not show that the edges were the
  // cause.
  set_all(h, {{kDemos, 7}});
  ASSERT_EQ(h.render(5), 1);
  EXPECT_FALSE(output_is(h, unchanged)) << "the edges add a faint edge image";
  set_all(h, {{kEdges, 0}});
  ASSERT_EQ(h.render(6), 1);
  EXPECT_TRUE(output_is(h, unchanged));
}

TEST(TvChain, ARenderedFrameDrawsOnFromTheFramesBefore) {
  // Snow, fast forward and the snow effect carry their streams on.
  struct Case {
    const PluginDescriptor& (*descriptor)();
    Named set;
  } cases[] = {{zephrons_descriptor_TV, {}},
               {zephrons_descriptor_FastF, {}},
               {zephrons_descriptor_TVSnow, {}}};
  for (const Case& c : cases) {
    EffectHarness h(c.descriptor(), 40, 30);
    fill_noise(h.input(0), 25);
    // Both renders ask for frame 4 with the same input and settings, so a difference can only come
    // from state the node carried over from the first.
    ASSERT_EQ(h.render(4), 1);
    const std::vector<unsigned short> first = pixels_of(h.output());
    ASSERT_EQ(h.render(4), 1);
    // For the same reason the family rows of these three effects are marked as not deterministic,
    // and the thread test builds a new node for each thread count.
    EXPECT_FALSE(pixels_of(h.output()) == first) << c.descriptor().type_name;
  }
}

// ---------------------------------------------------------------- TV's panel

TEST(TvPanel, PresetsAssignOnlyTheirControls) {
  struct Case {
    int preset;  // 0-based list index
    // Mixes controls the preset writes with controls it must leave alone. In preset 4, for
    // instance, the position moves to -0.23 while Scale 1 keeps the 12 of a fresh node.
    std::vector<std::pair<int, double>> after;
  } cases[] = {
      // Fast Fix switches stages off and leaves their parameters.
      {3, {{kGhostCount, 4}, {kScale2, 37}, {kSnow, 0}, {kHold, 0}, {kBwTv, 0}, {kColourTv, 1}}},
      // The aerial presets write the aerial alone: its faults stay as set.
      {4, {{kScale1, 12}, {kPhase1, 55}, {kSnowDensity, 100}, {kPosX, -0.23}, {kAngle, 40}}},
      {5, {{kScale1, 12}, {kCoarse, 100}, {kFine, 8}, {kAngle, 270}}},
      // Overload's own hold values survive its centred aerial.
      {6, {{kScale1, 20}, {kScale2, 10}, {kShift, 10}, {kGhostCount, 2}, {kSnowDensity, 100}, {kRollDim, 200}}},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_TV(), 16, 12);
    // Taken just before the preset is chosen, so that changes forwarded earlier do not count.
    const int before = h.node()->forwarded_changes;
    set_all(h, {{kDemos, c.preset}});
    // Fast Fix writes 20 controls; the list itself is not passed on.
    if (c.preset == 3) {
      EXPECT_EQ(h.node()->forwarded_changes - before, 20);
    }
    for (const auto& kv : c.after) EXPECT_NEAR(value(h, kv.first), kv.second, 1e-9) << c.preset << " control " << kv.first;
  }
}

TEST(TvPanel, TheTvDefaultResetsTheColourControlsOnlyInColour) {
  // Both modes get the same starting values, all away from the defaults, so a control that the
  // button skips can be told from one it has reset.
  for (bool colour_tv : {false, true}) {
    EffectHarness h(zephrons_descriptor_TV(), 16, 12);
    set_all(h, {{kColourTv, colour_tv ? 1.0 : 0.0}, {kContrast, 50}, {kLift, 10}, {kBrightness, 50}, {kColour, 150},
              {kRed, 150}, {kBlue, 20}});
    // Read after the setup writes, so that the difference below belongs to the button alone.
    const int before = h.node()->forwarded_changes;
    // The button is pressed by handing the node a change notice for it, not by writing a value as
    // set_all does.
    h.node()->notify_control_changed(h.node()->control(kTvDefault), 2, 0);
    // Its writes are passed on, the button itself is not.
    EXPECT_EQ(h.node()->forwarded_changes - before, colour_tv ? 7 : 3);
    // Contrast, lift and brightness are reset in both modes and make up the 3 writes counted
    // without colour. The colour mode adds four more, which gives 7.
    EXPECT_EQ(value(h, kContrast), 100);
    EXPECT_EQ(value(h, kLift), 0);
    EXPECT_EQ(value(h, kBrightness), 100);
    // Without colour, the 150 written above must still be there after the press. The same goes for
    // red at 150 and blue at 20.
    EXPECT_EQ(value(h, kColour), colour_tv ? 100 : 150);
    EXPECT_EQ(value(h, kRed), colour_tv ? 100 : 150);
    EXPECT_EQ(value(h, kBlue), colour_tv ? 100 : 20);
  }
}

TEST(TvPanel, GroupSwitchesGreyTheirControlsAndDefaultsResetThem) {
  EffectHarness h(zephrons_descriptor_TV(), 16, 12);
  // The count, offset and negative switch are moved off their defaults, so that the reset further
  // down has something visible to undo.
  set_all(h, {{kGhosts, 1}, {kGhostCount, 7}, {kGhostOffset, -3}, {kNegative, 1}});
  // Off comes first and on second, which leaves the group enabled for the press of its Default
  // button below.
  for (bool on : {false, true}) {
    set_all(h, {{kGhosts, on ? 1.0 : 0.0}});
    for (int i : {kGhostCount, kGhostOffset, kGhostBright, kNegative, kGhostsDefault})
      EXPECT_EQ(h.node()->control(i)->is_enabled(), on) << i;
  }
  // The 7 has outlasted the switching off and on again: greying a control must not touch its
  // value.
  EXPECT_EQ(value(h, kGhostCount), 7);
  const int before = h.node()->forwarded_changes;
  h.node()->notify_control_changed(h.node()->control(kGhostsDefault), 2, 0);
  EXPECT_EQ(h.node()->forwarded_changes - before, 4) << "the four writes, not the button";
  EXPECT_EQ(value(h, kGhostCount), 4);
  EXPECT_EQ(value(h, kGhostOffset), 12);
  EXPECT_EQ(value(h, kNegative), 0);
  // The Default button resets the parameters of its group but leaves the group's own switch on.
  EXPECT_EQ(value(h, kGhosts), 1);
}

TEST(TvPanel, TheAerialSetsTheReceptionFaults) {
  // (0.5, 0.5), angle 0: a clean picture. (0, 0.5), angle 90: u = -1
  // (squared with its sign), v = 0, a = 0.25: Scale 1 150, Scale 2 75,
  // Phase 1 15, Shift -150, Fine trunc(10 - 8) = 2, Snow Brightn 62.5,
  // Snow Styling 1.25, Snow Density 100 (0.125 + 0.25); u < 0 leaves the
  // ghost count.
  struct Case {
    // The position as fractions of the frame, and the angle in the control's own units, written in
    // that order by the loop.
    double x, y, angle;
    std::vector<std::pair<int, double>> want;
  } cases[] = {
      {0.5, 0.5, 0,
       {{kScale1, 0}, {kScale2, 0}, {kPhase1, 0}, {kPhase2, 0}, {kShift, 0}, {kGhostCount, 0}, {kCoarse, 100},
        {kFine, 0}, {kVOffset, 0}, {kEdgeWidth, 0.01}, {kEdgeDepth, 10}, {kSnowDensity, 0}, {kSnowBright, 0}}},
      {0, 0.5, 90,
       {{kScale1, 150}, {kScale2, 75}, {kPhase1, 15}, {kPhase2, 0}, {kShift, -150}, {kGhostCount, 4}, {kCoarse, 100},
        {kFine, 2}, {kVOffset, 0}, {kEdgeWidth, 0.01}, {kEdgeDepth, 10}, {kSnowBright, 62.5}, {kSnowStyling, 1.25},
        {kSnowDensity, 37.5}}},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_TV(), 16, 12);
    // The position is written before the angle because the angle write is what works out the
    // faults here. The check that follows relies on this: Scale 1 still has its starting 12 until
    // the angle arrives.
    set_all(h, {{kGhosts, 1}, {kEdges, 1}, {kWrap, 1}, {kVRoll, 1}, {kPosX, c.x}, {kPosY, c.y}});
    EXPECT_EQ(value(h, kScale1), 12) << "the position alone only stores its value";
    set_all(h, {{kAngle, c.angle}});
    // The tolerance leaves room for the rounding of the computed faults, so they need not match
    // the decimal figures in the table bit for bit.
    for (const auto& kv : c.want) EXPECT_NEAR(value(h, kv.first), kv.second, 1e-5) << c.x << " control " << kv.first;
  }
}

TEST(TvPanel, LoadedGhostCountsBeyondTenRenderAsTen) {
  struct Case {
    const PluginDescriptor& (*descriptor)();
    // An index into the effect's own controls. TV uses the enum above, while Ghosts has its own
    // numbering, in which 2 is the control under test and 3 is set alongside it.
    int control;
    Settings also;
  } cases[] = {{zephrons_descriptor_TV, kGhostCount, {{kGhosts, 1}, {kGhostOffset, 3}, {kSnow, 0}}},
               {zephrons_descriptor_Ghosts, 2, {{3, 3}}}};
  for (const Case& c : cases) {
    std::vector<unsigned short> frames[2];
    // Pass 0 asks for 1000 and pass 1 for 10. Each has its own node and the same noise, so the
    // count is the only difference and identical frames mean that the larger one was limited to
    // 10.
    for (int k = 0; k < 2; ++k) {
      EffectHarness h(c.descriptor(), 50, 20);
      fill_noise(h.input(0), 26);
      set_all(h, c.also);
      set_all(h, {{c.control, k == 0 ? 1000.0 : 10.0}});
      ASSERT_EQ(h.render(2), 1);
      frames[k] = pixels_of(h.output());
    }
    EXPECT_TRUE(frames[0] == frames[1]) << c.descriptor().type_name;
  }
}

// ---------------------------------------------------------------- frames too small to move in, long shots

TEST(TvSync, OnePixelLinesAndOneRowFramesPassThePicture) {
  struct Case {
    const char* what;
    const PluginDescriptor& (*descriptor)();
    // With one column, a sideways move has no other pixel to fetch, so even a Shift of 1500 must
    // give back the input. With one row the same holds for vertical moves, while TV's shift and
    // scales are set to 0 because its line is 4 pixels wide and could still move sideways.
    int w, h;
    Named set;
  } cases[] = {
      {"TV hold, wrap and roll, 1 wide", zephrons_descriptor_TV, 1, 5,
       {{"BW TV", 0}, {"Snow", 0}, {"Shift", 1500}, {"HzWrap", 1}, {"Fine", 0}, {"V Roll", 1}}},
      {"TV hold, wrap and roll, 1 row", zephrons_descriptor_TV, 4, 1,
       {{"BW TV", 0}, {"Snow", 0}, {"Shift", 0}, {"Scale 1", 0}, {"Scale 2", 0}, {"HzWrap", 1}, {"V Roll", 1}}},
      {"VRoll, 1 row", zephrons_descriptor_VRoll, 4, 1, {}},
      {"VRoll split, 1 row", zephrons_descriptor_VRoll, 4, 1, {{"RGBSplit", 1}, {"Red Offset", 400}}},
      {"HzHold, 1 wide", zephrons_descriptor_HzHold, 1, 5, {{"Shift", 1500}}},
      {"HzWrap, 1 row", zephrons_descriptor_HzWrap, 6, 1, {}},
  };
  for (const Case& c : cases) {
    EffectHarness h(c.descriptor(), c.w, c.h);
    fill_noise(h.input(0), 27);
    set_all(h, c.set);
    ASSERT_EQ(h.render(3), 1) << c.what;
    // A modulo by a size of 1, or by a size less 1, is the risk in such frames; the render has to
    // succeed and return the input exactly.
    EXPECT_TRUE(output_is(h, unchanged)) << c.what;
  }
}

TEST(TvSync, LongShotsKeepRollingInSixtyFourBits) {
  // VRoll at 720 x 40, frame 2e9, speed 2: n = 4e9, E = 89, 4e9 mod 89 =
  // 20: rows 0..19 show rows 20..39, rows 20..39 are the band.
  EffectHarness v(zephrons_descriptor_VRoll(), 720, 40);
  fill_noise(v.input(0), 28);
  set_all(v, Named{{"Roll Speed", 2}, {"Roll Offset", 0}});
  // The product 4e9 lies beyond the 2147483647 of a signed 32-bit integer, so a narrower row count
  // would land on some other offset than 20.
  ASSERT_EQ(v.render(2e9), 1);
  EXPECT_TRUE(output_is(v, [&](int x, int y, int c, const int* in) {
    if (c == 3) return in[3];
    // Row 19 shows row 39, the last of the picture. From row 20 on, the source row is 40 or more,
    // which lies in the band, so the colour is black to the bottom of the frame.
    return y < 20 ? v15(v.input(0), x, y + 20, c) : 0;
  }));
  // HzHold at frame 1e9, "Roll 1" 3: trunc(3 x 1e9) = 512 modulo 1024, the
  // table index of frame 512 at "Roll 1" 1.
  std::vector<unsigned short> frames[2];
  // 3e9 is 2929687 x 1024 + 512, so both passes should arrive at table index 512.
  const double times[2] = {1e9, 512};
  const double rolls[2] = {3, 1};
  for (int k = 0; k < 2; ++k) {
    EffectHarness h(zephrons_descriptor_HzHold(), 720, 20);
    fill_noise(h.input(0), 29);
    // Scale 2 at 0 takes the second wave out, which leaves Roll 1 as the setting that moves the
    // lines. The two frames can then agree although their times differ so widely.
    set_all(h, Named{{"Roll 1", rolls[k]}, {"Scale 2", 0}, {"Scale 1", 100}});
    ASSERT_EQ(h.render(times[k]), 1);
    frames[k] = pixels_of(h.output());
  }
  EXPECT_TRUE(frames[0] == frames[1]);
}

// ---------------------------------------------------------------- Record and FastF

// Rows of a flat frame that the band changed.
std::vector<int> banded_rows(EffectHarness& h, int grey) {
  // Looks at the red sample of column 0 only, which is enough for a flat frame and a band that
  // runs across the full width. It relies on the band changing the value in its outermost rows
  // too.
  std::vector<int> rows;
  for (int y = 0; y < h.output().img->height; ++y)
    if (v15(h.output(), 0, y, 0) != grey) rows.push_back(y);
  return rows;
}
// Both ends are included, so span(491, 547) holds 57 rows. A first greater than last gives an
// empty list.
std::vector<int> span(int first, int last) {
  std::vector<int> v;
  for (int y = first; y <= last; ++y) v.push_back(y);
  return v;
}

TEST(Record, TheBandRollsAndComesBack) {
  // H 576, defaults: speed 57, band 57, period 633. Frame 0: centre 576
  // (rows 548..575); frame 1: 519 (491..547); frame 11: 627 wraps to -6,
  // centre 582 (554..575); frame 2e9: 1.14e11 mod 633 = 462, centre 114.
  // "Roll Speed" -10 (speed -57): frame 1 re-enters at centre 0 (0..28),
  // frame 11 is at 570 (542..575), frame 12 back at -6 (0..22).
  struct Case {
    // The table picks the moments where the centre wraps or the band is cut by the frame's edge.
    // At frame 1 the whole band fits: 519 - 28 = 491 up to 519 + 28 = 547.
    Named set;
    double frame;
    std::vector<int> rows;
  } cases[] = {
      {{}, 0, span(548, 575)},        {{}, 1, span(491, 547)},
      {{}, 11, span(554, 575)},       {{}, 2e9, span(86, 142)},
      {{{"Roll Speed", -10}}, 1, span(0, 28)},
      {{{"Roll Speed", -10}}, 11, span(542, 575)},
      {{{"Roll Speed", -10}}, 12, span(0, 22)},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Record(), 4, 576);
    // A flat grey makes the band the only reason for a row to differ from 20000.
    fill15(h.input(0), 20000, 20000, 20000, 32767);
    set_all(h, c.set);
    ASSERT_EQ(h.render(c.frame), 1);
    EXPECT_EQ(banded_rows(h, 20000), c.rows) << "frame " << c.frame;
  }
  // "Roll Dim" 200 at frame 1: black where t = (y - 490.5) / 57 lies in
  // 0.125 .. 0.625, rows 498..526.
  EffectHarness h(zephrons_descriptor_Record(), 4, 576);
  fill15(h.input(0), 20000, 20000, 20000, 32767);
  // The 490.5 is the centre 519 less half the band, 28.5. Row 497 has t = 0.114 and row 527 has t
  // = 0.640, both outside the black stretch, while 498 at 0.132 and 526 at 0.623 are inside.
  set_all(h, Named{{"Roll Dim", 200}});
  ASSERT_EQ(h.render(1), 1);
  std::vector<int> black;
  for (int y = 0; y < 576; ++y)
    if (v15(h.output(), 2, y, 1) == 0) black.push_back(y);
  EXPECT_EQ(black, span(498, 526));
}

TEST(FastF, NoSmearAndNoBarsIsTheInputAndBarsLeaveOtherRowsUnshifted) {
  EffectHarness h(zephrons_descriptor_FastF(), 40, 576);
  fill_noise(h.input(0), 30);
  // The smear stays at 0 for the second render too. Otherwise the rows outside the bars would be
  // shifted and could not be compared with the input.
  set_all(h, Named{{"FF Smear", 0}, {"Add Bars", 0}});
  ASSERT_EQ(h.render(1), 1);
  EXPECT_TRUE(output_is(h, unchanged));
  // With bars the rows outside them are still the input; bar rows hold
  // grey speckle or black.
  h.set_number("Add Bars", 1);
  ASSERT_EQ(h.render(2), 1);
  int same_rows = 0, bar_rows = 0;
  for (int y = 0; y < 576; ++y) {
    // A row counts as the input only if all four channels match along its whole length. The grey
    // test compares green and blue with red and leaves alpha out, and it accepts black as well.
    bool same = true, grey = true;
    for (int x = 0; x < 40; ++x) {
      for (int c = 0; c < 4; ++c) same = same && v15(h.output(), x, y, c) == v15(h.input(0), x, y, c);
      for (int c = 1; c < 3; ++c) grey = grey && v15(h.output(), x, y, c) == v15(h.output(), x, y, 0);
    }
    same_rows += same;
    bar_rows += !same;
    // Each row has to be one or the other. A row that is partly shifted picture keeps the coloured
    // noise and fails both tests.
    EXPECT_TRUE(same || grey) << "row " << y;
  }
  EXPECT_GT(bar_rows, 0);
  // Limits instead of exact rows, because the bars come from a random stream. Of the 576 rows, at
  // most 175 may be changed.
  EXPECT_GT(same_rows, 400);
}

// ---------------------------------------------------------------- Ghosts

TEST(Ghosts, NoGhostsScaleThePicture) {
  // Count 0: one pass with weight 1 over a cleared output.
  struct Case {
    double negative;
    // The factor is applied to the sample and the fraction cut off. At 1.66 the result passes the
    // top of the range from sample 19740 on, which is why the expectation stops at 32767.
    double scale;
  } cases[] = {{0, 0.66}, {1, 1.66}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Ghosts(), 30, 8);
    fill_noise(h.input(0), 31);
    set_all(h, Named{{"Ghosts", 0}, {"Negative Gho", c.negative}});
    ASSERT_EQ(h.render(0), 1);
    EXPECT_TRUE(output_is(h, [&](int, int, int ch, const int* in) {
      return ch == 3 ? in[3] : std::min(32767, (int)(c.scale * in[ch]));
    })) << c.negative;
  }
}

// ---------------------------------------------------------------- Edges, Gun, WhiteDot, Scan

TEST(Edges, FlatAreasKeepTheirValueAndTheSidesAreBlack) {
  // Width 3, depth 3: taps 1280 and six of -128, summing to 512 exactly.
  EffectHarness h(zephrons_descriptor_Edges(), 20, 5);
  // Three different colours and a fourth value for alpha, so that a mix-up of channels would show
  // even on a flat frame.
  fill15(h.input(0), 12000, 8000, 4000, 30000);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(output_is(h, [](int x, int, int c, const int* in) {
    if (c == 3) return in[3];
    // Three taps on each side do not fit at columns 0 to 2 and 17 to 19 of the 20, and those
    // columns are expected black. Inside, the taps sum to the divisor, so a flat colour returns
    // unchanged.
    return x < 3 || x > 16 ? 0 : in[c];
  }));
}

TEST(Gun, AHalfRedGunPutsRedInTheMiddleHalf) {
  // 8 x 8, red at 0.5: positions -4 + 2 y, rounded by (int)(p + 0.5):
  // rows and columns 2..5 read 0, 2, 4, 6; the others are black in red.
  EffectHarness h(zephrons_descriptor_Gun(), 8, 8);
  fill_noise(h.input(0), 32);
  // Green and blue stay at 100, where a gun leaves its channel alone, so they must match the input
  // while red shrinks.
  set_all(h, Named{{"Red Gun", 50}, {"Green Gun", 100}, {"Blue Gun", 100}});
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(output_is(h, [&](int x, int y, int c, const int* in) {
    if (c != 0) return in[c];
    const bool inside = x >= 2 && x <= 5 && y >= 2 && y <= 5;
    // Row 2 reads 2 x 2 - 4 = 0 and row 5 reads 6. Row 1 would read -2 and row 6 would read 8,
    // both outside the 8 rows, hence the black border in red.
    return inside ? v15(h.input(0), 2 * x - 4, 2 * y - 4, 0) : 0;
  }));
}

TEST(WhiteDot, AHalfDotLiftsBlackWithinItsRadius) {
  // 80 x 60, D 0.5: radius 20 about (40, 30); k = 16383.5, so black comes
  // out 16383 within 16 pixels and black beyond 20.
  EffectHarness h(zephrons_descriptor_WhiteDot(), 80, 60);
  fill15(h.input(0), 0, 0, 0, 32767);
  set_all(h, Named{{"White Dot", 0.5}});
  ASSERT_EQ(h.render(0), 1);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      // The distance is taken from the middle of the frame. Pixels between 15.9 and 20.1 are not
      // checked: that is the soft edge, and the margins of 0.1 keep rounding at its two limits out
      // of the test.
      const double d = std::hypot(x - 40.0, y - 30.0);
      if (d < 15.9) {
        // ASSERT leaves the test at the first wrong pixel, which avoids up to 4800 messages from
        // one fault.
        ASSERT_EQ(v15(h.output(), x, y, 1), 16383) << x << " " << y;
      }
      if (d > 20.1) {
        ASSERT_EQ(v15(h.output(), x, y, 1), 0) << x << " " << y;
      }
    }
}

TEST(Scan, BandGainsAndBlackFrames) {
  struct Case {
    const char* what;
    // The height belongs to the case because it changes the result: a scan width of 1 gives a
    // black frame on 480 lines, but on 576 lines it leaves only the brightness gain, 20000 x 1.10
    // = 22000.
    int rows;
    Named set;
    std::function<int(int y)> want;  // of a flat 20000
  } cases[] = {
      {"width 2 on 576 lines", 576, {}, [](int y) { return y % 2 ? 20000 : 10000; }},
      {"Brightness -100", 576, {{"Brightness", -100}}, [](int) { return 0; }},
      {"width 1 on 480 lines", 480, {{"Scan Width", 1}}, [](int) { return 0; }},
      {"width 1 on 576 lines", 576, {{"Scan Width", 1}, {"Brightness", 10}}, [](int) { return 22000; }},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Scan(), 3, c.rows);
    fill15(h.input(0), 20000, 20000, 20000, 25000);
    set_all(h, c.set);
    ASSERT_EQ(h.render(0), 1);
    // Alpha is expected at the input's 25000 even where the colour goes to black.
    EXPECT_TRUE(output_is(h, [&](int, int y, int ch, const int* in) { return ch == 3 ? in[3] : c.want(y); })) << c.what;
  }
}

// ---------------------------------------------------------------- VRoll and HzWrap split

TEST(SplitModes, ZeroChannelShiftsAndRedSamples) {
  struct Case {
    const char* what;
    const PluginDescriptor& (*descriptor)();
    Named set;
    // Set where all three colour channels should be taken from the input's red. With no shift in
    // any channel, the output is then a grey picture made of the red samples.
    bool red_only;
  } cases[] = {
      {"VRoll split at 0", zephrons_descriptor_VRoll, {{"RGBSplit", 1}}, false},
      {"VRoll split BW", zephrons_descriptor_VRoll, {{"RGBSplit", 1}, {"BW Input", 1}}, true},
      {"HzWrap split, Fine 0",
       zephrons_descriptor_HzWrap,
       {{"RGB Split", 1}, {"Red Fine", 0}, {"Blue Fine", 0}},
       false},
      {"HzWrap split mono",
       zephrons_descriptor_HzWrap,
       {{"RGB Split", 1}, {"Red Fine", 0}, {"Blue Fine", 0}, {"Monochrome", 1}},
       true},
      {"HzWrap Coarse 100, Fine 0", zephrons_descriptor_HzWrap, {{"Fine", 0}}, false},
  };
  for (const Case& c : cases) {
    EffectHarness h(c.descriptor(), 30, 20);
    fill_noise(h.input(0), 33);
    set_all(h, c.set);
    // Frame 6 and not 0, so that a channel speed other than zero would already have moved the
    // VRoll picture.
    ASSERT_EQ(h.render(6), 1) << c.what;
    EXPECT_TRUE(output_is(h, [&](int, int, int ch, const int* in) { return c.red_only && ch < 3 ? in[0] : in[ch]; }))
        << c.what;
  }
  // Turning the split on frees the channel controls and greys the common ones.
  EffectHarness h(zephrons_descriptor_VRoll(), 8, 8);
  // Switches on first and then off, so the greying is checked in both directions. The common
  // controls must come back once the split is gone.
  for (bool on : {true, false}) {
    h.set_bool("RGBSplit", on);
    EXPECT_EQ(h.control("Red Speed")->is_enabled(), on);
    EXPECT_EQ(h.control("Roll Speed")->is_enabled(), !on);
  }
}

// ---------------------------------------------------------------- threads

struct EffectRow {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // characters GoogleTest accepts there.
  const char* label;
  // A function pointer, so that building the table does not yet ask for a descriptor; the test
  // calls it when it runs.
  const PluginDescriptor& (*descriptor)();
  Named set;
};

// Lets GoogleTest print the label for a failing row in place of the raw bytes of the struct. It
// sits in the same namespace as EffectRow so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const EffectRow& r) { return os << r.label; }

// The table is built on the first call, so it is ready whenever the test registration asks for it.
// The order within a row counts: preset 5 writes the aerial angle itself, so the 200 has to follow
// it to remain.
const std::vector<EffectRow>& effect_rows() {
  static const std::vector<EffectRow> rows = {
      {"TVOverload", zephrons_descriptor_TV, {{"Demos: %s", 6}}},
      {"TVColourAerial", zephrons_descriptor_TV, {{"Demos: %s", 5}, {"Aerial Angle", 200}}},
      {"VRoll", zephrons_descriptor_VRoll, {{"RGBSplit", 1}, {"Red Speed", 7}, {"Blue Offset", 30}}},
      {"HzWrap", zephrons_descriptor_HzWrap, {{"RGB Split", 1}}},
      {"HzHold", zephrons_descriptor_HzHold, {{"Roll 1", 40}, {"Wave", 20}}},
      {"Record", zephrons_descriptor_Record, {{"Roll Width", 60}}},
      {"FastF", zephrons_descriptor_FastF, {{"FF Speed", 20}}},
      {"Ghosts", zephrons_descriptor_Ghosts, {{"Ghosts", 10}}},
      {"TVSnow", zephrons_descriptor_TVSnow, {{"Fuzzy Snow", 3}, {"Snow Density", 40}}},
      {"Edges", zephrons_descriptor_Edges, {{"Edge Width", 10}}},
      {"Gun", zephrons_descriptor_Gun, {{"Red Gun", 60}, {"Blue Gun", 170}}},
      {"WhiteDot", zephrons_descriptor_WhiteDot, {{"White Dot", 0.7}}},
      {"Scan", zephrons_descriptor_Scan, {{"Scan Width", 40}}},
  };
  return rows;
}

class TvThreads : public ::testing::TestWithParam<EffectRow> {};

TEST_P(TvThreads, FreshNodesGiveTheSameFrameOnOneThreeAndFifteenThreads) {
  const EffectRow& row = GetParam();
  std::vector<unsigned short> first;
  // The frame made on one thread is the reference for the other two. Effects with a random stream
  // must therefore draw the same values however the work is divided.
  for (int threads : {1, 3, 15}) {
    ThreadsGuard guard(threads);
    // The node is new in each pass, since a second render of TV, FastF or TVSnow would differ by
    // its carried stream alone. Neither 61 nor 43 divides by 3 or 15, so an even split of rows or
    // columns is not possible.
    EffectHarness h(row.descriptor(), 61, 43);
    fill_noise(h.input(0), 34);
    set_all(h, row.set);
    ASSERT_EQ(h.render(3), 1);
    const std::vector<unsigned short> got = pixels_of(h.output());
    if (first.empty()) first = got;
    EXPECT_TRUE(got == first) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Effects, TvThreads, ::testing::ValuesIn(effect_rows()),
                         [](const ::testing::TestParamInfo<EffectRow>& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------- the family table

std::vector<FamilyRow> tv_rows() {
  // TV, FastF and TVSnow draw on from frame to frame.
  FamilyRow tv{"TV", zephrons_descriptor_TV, {}, {}, 0, false};
  // These are controls whose change writes other controls: the preset list, a Default button and
  // the aerial angle.
  tv.presets = {"Demos: %s", "Default", "Aerial Angle"};
  // Rendering the same frame twice on one node gives two pictures, as the chain test above shows,
  // so a check for repeatable output cannot apply.
  tv.deterministic = false;
  tv.named = {{"Demos: %s", 6}};
  // Several sets begin with preset 6, so that its stages are running before the extreme values
  // arrive. The value 1e12 does not fit a 32-bit integer, so a conversion without a limit would
  // show up here.
  tv.out_of_range = {{{"Shift", 1e12}, {"Scale 1", -1e12}, {"Roll 1", 1e12}},
                     {{"Demos: %s", 6}, {"Fine", 1e12}, {"Coarse", 1e12}, {"Roll Offset", 1e12}, {"Speed", 1e12}},
                     {{"Demos: %s", 6}, {"Scan Width", -1e9}, {"Blur Rate", 1e12}, {"Roll Width", 1e12}},
                     {{"Fuzzy Snow", 1e12}, {"Snow Styling", 1e12}, {"Edge Width", 1e12}}};
  FamilyRow vroll{"VRoll", zephrons_descriptor_VRoll, {}, {}, 0, false};
  // The roll grows as speed times frame, so at frame 0 the speed would have no influence on the
  // picture. HzHold and Record get a later frame for the same reason.
  vroll.time = 9;
  // Extremes of both signs, once for the common roll and once for the separate channels, which
  // take their values from other controls.
  vroll.out_of_range = {{{"Roll Speed", 1e12}, {"Roll Offset", -1e12}},
                        {{"RGBSplit", 1}, {"Red Speed", -1e12}, {"Blue Offset", 1e12}}};
  FamilyRow wrap{"HzWrap", zephrons_descriptor_HzWrap, {}, {}, 0, true};
  wrap.out_of_range = {{{"Coarse", 1e12}, {"Fine", -1e12}}, {{"RGB Split", 1}, {"Red Coarse", 1e12}}};
  FamilyRow hold{"HzHold", zephrons_descriptor_HzHold, {}, {}, 0, false};
  hold.time = 4;
  hold.out_of_range = {{{"Shift", 1e12}, {"Roll 1", 1e12}, {"Phase 1", 1e12}}};
  FamilyRow record{"Record", zephrons_descriptor_Record, {}, {}, 0, false};
  record.time = 3;
  record.out_of_range = {{{"Roll Speed", 1e12}, {"Roll Width", 1e12}}, {{"Roll Speed", -1e12}, {"Roll Dim", -1e9}}};
  FamilyRow fastf{"FastF", zephrons_descriptor_FastF, {}, {}, 0, false};
  // The bars and smear draw on from one render to the next, as they do in TV.
  fastf.deterministic = false;
  fastf.out_of_range = {{{"FF Speed", 1e12}, {"FF Smear", 1e12}}};
  FamilyRow ghosts{"Ghosts", zephrons_descriptor_Ghosts, {}, {}, 0, false};
  ghosts.presets = {"Demos: %s"};
  ghosts.out_of_range = {{{"Ghosts", 1e9}, {"Ghost Offset", 1e12}, {"Ghost Bright", -1e12}}};
  FamilyRow snow{"TVSnow", zephrons_descriptor_TVSnow, {}, {}, 0, false};
  snow.deterministic = false;
  snow.out_of_range = {{{"Fuzzy Snow", 1e12}, {"Snow Brightn", 1e12}, {"Snow Styling", -1e12}}};
  FamilyRow edges{"Edges", zephrons_descriptor_Edges, {}, {}, 10, true};
  edges.out_of_range = {{{"Edge Width", 1e12}, {"Edge Depth", 1e12}}};
  FamilyRow gun{"Gun", zephrons_descriptor_Gun, {}, {}, 0, true};
  gun.out_of_range = {{{"Red Gun", 1e12}, {"Green Gun", -1e12}}};
  FamilyRow dot{"WhiteDot", zephrons_descriptor_WhiteDot, {}, {}, 0, false};
  // Two sets, because one control cannot be far below and far above its range at once.
  dot.out_of_range = {{{"White Dot", -1e9}}, {{"White Dot", 1e9}}};
  FamilyRow scan{"Scan", zephrons_descriptor_Scan, {}, {}, 0, false};
  scan.out_of_range = {{{"Scan Width", 1e12}, {"Brightness", 1e12}}};
  return {tv, vroll, wrap, hold, record, fastf, ghosts, snow, edges, gun, dot, scan};
}

FAMILY_CHECKS(Tv, tv_rows());
FAMILY_EXTRA_CHECKS(Tv)

// The white dot's and the aerial's handles.
using family_checks::HandleDrag;

// Viewer pixel (X, Y) reaches the overlay as (X + 0.5, H - Y - 0.5); the
// frames are 200 x 120.
HANDLE_DRAGS(Tv,
             // The dot's handle at its radius, 0.4 x 100 = 40 right of the
             // centre; dragged to 50: "White Dot" 0.5.
             HandleDrag{"WhiteDotCircle",
                        "Zephrons.WhiteDot",
                        200,
                        120,
                        {},
                        "press 139.5 59.5; drag 149.5 59.5; release 149.5 59.5",
                        {{1, 0.5}}},
             // TV: the aerial's base from the middle to (50, 30) of the
             // viewer, i.e. (0.25, 0.75) of the frame.
             HandleDrag{"TVAerialBase",
                        "Zephrons.TV",
                        200,
                        120,
                        {},
                        "press 99.5 59.5; drag 49.5 29.5; release 49.5 29.5",
                        {{27, 0.25}, {28, 0.75}}});

}  // namespace
