// The film effects through their nodes: Projection, Grainy, Scratch, Dirt,
// Mould and Hair, over the shared grade group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "family_checks.h"
#include "film_frames.h"
#include "film/Hair/Hair.h"
#include "fxhost_run.h"
#include "host_pixels.h"
#include "imagelib/noise_table.h"

// Declared at global scope on purpose of linkage: inside the unnamed namespace below, these names
// would be new internal functions and would not link to the effects' own.
const PluginDescriptor& zephrons_descriptor_Projection();
const PluginDescriptor& zephrons_descriptor_Grainy();
const PluginDescriptor& zephrons_descriptor_Scratch();
const PluginDescriptor& zephrons_descriptor_Dirt();
const PluginDescriptor& zephrons_descriptor_Mould();
const PluginDescriptor& zephrons_descriptor_Hair();

namespace {

using namespace film_frames;

// ---------------------------------------------------------------- the grade group

struct StageOff {
  const char* label;
  const PluginDescriptor& (*descriptor)();
  Settings off;  // the effect's own stage switched off
};

// The test framework finds this through the type's namespace and prints a failing parameter by its
// label instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const StageOff& s) { return os << s.label; }

// One row per effect, with the settings that stop it drawing anything of its own. What remains is
// the grade, so the same expected pixels hold for all six.
const StageOff kStageOff[] = {
    {"Projection", zephrons_descriptor_Projection, {{"Projection", 0}, {"Sprocket Wea", 0}, {"Film Weave", 0}}},
    {"Grainy", zephrons_descriptor_Grainy, {{"Grain", 0}}},
    {"Scratch", zephrons_descriptor_Scratch, {{"Scratch1: %s", 0}, {"Scratch2: %s", 0}}},
    {"Dirt", zephrons_descriptor_Dirt, {{"Quantity", 0}}},
    {"Mould", zephrons_descriptor_Mould, {{"Mouldiness", 0}}},
    {"Hair", zephrons_descriptor_Hair, {{"Hair Visible", 0}}},
};

class FilmGrade : public ::testing::TestWithParam<StageOff> {};

TEST_P(FilmGrade, FilmTypesGradeTheInput) {
  // Samples up to 16384, so the grey stays at most 16384 and the tint's
  // additions never clamp.
  struct Case {
    const char* what;
    Settings set;
    // Takes the four input samples of a pixel and a channel index and returns the expected output.
    // Channel 3 is alpha, which the grade must leave alone.
    std::function<int(const int*, int)> want;
  } cases[] = {
      {"defaults copy", {}, [](const int* in, int c) { return in[c]; }},
      {"BW Film: the grey", {{"BW Film", 1}}, [](const int* in, int c) { return c == 3 ? in[3] : grey_of(in); }},
      // (1.5 - 1) x 32767 = 16383.5, (1.25 - 1) x 32767 = 8191.75, 0.
      {"Tint Film",
       {{"Tint Film", 1}, {"Tint Red", 150}, {"Tint Green", 125}, {"Tint Blue", 100}},
       [](const int* in, int c) {
         // The additions are the products cut to whole numbers. The brightest grey, 16384, plus
         // 16383 is 32767, exactly the top of the range.
         const int add[4] = {16383, 8191, 0, 0};
         return c == 3 ? in[3] : grey_of(in) + add[c];
       }},
      // No box on: colour film until a box has been on.
      {"no box from the start", {{"Colour Film", 0}}, [](const int* in, int c) { return in[c]; }},
  };
  const StageOff& e = GetParam();
  for (const Case& c : cases) {
    // Each case needs a new node, because a node remembers the last film type chosen and the last
    // case depends on none having been chosen.
    EffectHarness h(e.descriptor(), 23, 17);
    fill_with(h.input(0), [](int x, int y, int ch) { return (x * 977 + y * 613 + ch * 3331) % 16385; });
    set_all(h, e.off);
    // Applied after the stage is switched off, so a case's own settings win over those of the row.
    set_all(h, c.set);
    ASSERT_EQ(h.render(3), 1) << c.what;
    EXPECT_TRUE(output_is(h, c.want)) << c.what;
  }
  // Every box off after black and white: the type stays black and white.
  EffectHarness h(e.descriptor(), 23, 17);
  fill_with(h.input(0), [](int x, int y, int ch) { return (x * 977 + y * 613 + ch * 3331) % 16385; });
  set_all(h, e.off);
  h.set_number("BW Film", 1);
  ASSERT_EQ(h.render(3), 1);
  // The same node is kept for this second frame: the film type is remembered from the render
  // before, and a new node would start as colour film.
  set_all(h, {{"BW Film", 0}, {"Colour Film", 0}});
  ASSERT_EQ(h.render(4), 1);
  EXPECT_TRUE(output_is(h, [](const int* in, int c) { return c == 3 ? in[3] : grey_of(in); })) << "the last type stays";
}

TEST_P(FilmGrade, TheFilmBoxesGreyTheControlsOfOtherTypes) {
  const StageOff& e = GetParam();
  EffectHarness h(e.descriptor(), 8, 8);
  const char* colour_only[] = {"Red", "Green", "Blue", "Saturation"};
  const char* tint_only[] = {"Tint Red", "Tint Green", "Tint Blue"};
  struct Case {
    Settings set;
    bool colour, tint;
  } cases[] = {{{{"Colour Film", 1}}, true, false},
               {{{"BW Film", 1}}, false, false},
               {{{"Tint Film", 1}}, false, true},
               {{{"BW Film", 0}}, false, true},
               {{{"Tint Film", 0}, {"Colour Film", 1}}, true, false}};
  // The cases share one node and run in order. The fourth only clears \"BW Film\" and expects the
  // tint controls to stay enabled from the third, so the rows cannot be reordered freely.
  for (const Case& c : cases) {
    set_all(h, c.set);
    for (const char* n : colour_only) EXPECT_EQ(h.control(n)->is_enabled(), c.colour) << n;
    for (const char* n : tint_only) EXPECT_EQ(h.control(n)->is_enabled(), c.tint) << n;
  }
}

// The label becomes the end of each test's name, so it must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Effects, FilmGrade, ::testing::ValuesIn(kStageOff),
                         [](const ::testing::TestParamInfo<StageOff>& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------- the family table

std::vector<FamilyRow> film_rows() {
  // Rows whose second render differs carry state between frames: Grainy's
  // first deviates, Mould's jitter, Hair's pose.
  FamilyRow projection{"Projection", zephrons_descriptor_Projection, {}, {}, 0, false};
  // The second list puts \"Sprocket Wea\" at 0, so the huge \"Film Weave\" is the only shift at
  // work in it.
  projection.out_of_range = {{{"Sprocket Wea", 1e12}},
                             {{"Film Weave", -1e12}, {"Sprocket Wea", 0}},
                             {{"Dim", 1e9}, {"Radius", -1e9}},
                             {{"Auto Flicker", 1}, {"Dim", -1e9}}};
  FamilyRow grainy{"Grainy", zephrons_descriptor_Grainy, {}, {}, 0, false};
  // This concerns repeated renders of one node. Two new nodes rendered at the same frame do agree,
  // and the Grainy tests below depend on that.
  grainy.deterministic = false;
  grainy.named = {{"Defocus", 1}, {"Image Focus", 3}, {"Luminance Bi", 1}};
  grainy.out_of_range = {{{"Grain Red", 1e12}, {"Grain Green", -1e12}},
                         {{"Defocus", 1}, {"Image Focus", 1e6}, {"Grain Focus", 1e6}}};
  FamilyRow scratch{"Scratch", zephrons_descriptor_Scratch, {}, {"Scratch1: %s", "Scratch2: %s", ""}, 0, false};
  scratch.named = {{"Scratch2: %s", 2}};
  scratch.time = 5;
  scratch.out_of_range = {{{"HowMany", 1e9}, {"MaxLife", 1e12}, {"MaxDepth", 1e12}},
                          {{"Drift", 1e12}, {"Spread", -1e12}},
                          {{"Drift", -1e12}}};
  FamilyRow dirt{"Dirt", zephrons_descriptor_Dirt, {}, {"Dirty: %s"}, 0, false};
  dirt.time = 2;
  dirt.out_of_range = {{{"Quantity", 1e9}, {"Spread", 1e9}}, {{"Intensity", 1e12}}};
  FamilyRow mould{"Mould", zephrons_descriptor_Mould, {}, {"Mouldy: %s"}, 0, false};
  mould.deterministic = false;
  mould.out_of_range = {
      {{"Mouldiness", 1e9}}, {{"Mould Spread", 1e12}, {"Mould Densit", 1e12}}, {{"Mould_X", 1e12}, {"Mould_Y", -1e12}}};
  FamilyRow hair{"Hair", zephrons_descriptor_Hair, {}, {"Mode: %s"}, 0, false};
  hair.deterministic = false;
  hair.out_of_range = {{{"Hair Size", 1e9}}, {{"Hair Size", -1e9}, {"New Hair", 7}}};
  return {projection, grainy, scratch, dirt, mould, hair};
}

FAMILY_CHECKS(Film, film_rows());
FAMILY_EXTRA_CHECKS(Film)

// Loaded values beyond a range that sizes work render as the range's end.
TEST(FilmRanges, LoadedValuesBeyondTheRangeRenderAsItsEnd) {
  struct Case {
    const PluginDescriptor& (*descriptor)();
    const char* control;
    double loaded, end;
    Settings also;
  } cases[] = {
      // Without the bound a set writes past its 100 records.
      {zephrons_descriptor_Scratch, "HowMany", 150, 100, {{"MaxDepth", 200}}},
      {zephrons_descriptor_Dirt, "Quantity", 1e9, 100, {}},
      {zephrons_descriptor_Dirt, "Spread", 1e9, 500, {}},
      {zephrons_descriptor_Mould, "Mouldiness", 1e9, 20, {{"Mould Spread", 0.05}}},
      {zephrons_descriptor_Hair, "Hair Size", 1e9, 150, {}},
  };
  // Each control is rendered twice on new nodes, first with the value beyond the range and then
  // with the range's end. Input noise, frame and the other settings are the same, so equal pixels
  // mean that the value was held to the end.
  for (const Case& c : cases) {
    std::vector<unsigned short> frames[2];
    for (int k = 0; k < 2; ++k) {
      // A node must not be shared between the two renders: Mould and Hair carry state from frame
      // to frame, and the second picture would differ for that reason alone.
      EffectHarness h(c.descriptor(), 64, 40);
      fill_noise(h.input(0), 17);
      set_all(h, c.also);
      h.set_number(c.control, k == 0 ? c.loaded : c.end);
      ASSERT_EQ(h.render(9), 1) << c.control;
      frames[k] = pixels_of(h.output());
    }
    EXPECT_TRUE(frames[0] == frames[1]) << c.control << " " << c.loaded;
  }
}

// ---------------------------------------------------------------- Projection

TEST(Projection, LampGainsOnFlatGrey) {
  // 200 x 120, centre (100, 60); radius 0.9 x 100 = 90 pixels. Default "Dim"
  // 80: D = 0.2, lamp lift l = 0.08: the centre 1.08, the edge D + l = 0.28.
  // "Dim" 100: D = 0, l = 0.1: the centre 1.1, nothing at the edge.
  struct Case {
    const char* what;
    Settings set;
    int centre, at_radius, corner;
  } cases[] = {
      {"defaults", {}, 10800, 2800, 2800},
      {"Dim 100", {{"Dim", 100}}, 11000, 0, 0},
      {"Radius 0", {{"Radius", 0}}, 2800, 2800, 2800},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Projection(), 200, 120);
    fill15(h.input(0), 10000, 10000, 10000, 32767);
    // The shifts have to be off even on a flat picture, because a moved frame brings in black at
    // its borders and the corner sample could read 0.
    set_all(h, {{"Sprocket Wea", 0}, {"Film Weave", 0}});
    set_all(h, c.set);
    ASSERT_EQ(h.render(0), 1);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(v15(h.output(), 100, 60, ch), c.centre, 1) << c.what;
      // Pixel 190 is 100 + 90, exactly on the default radius, where the lamp's gain has fallen to
      // its edge value: 10000 x 0.28 = 2800.
      EXPECT_NEAR(v15(h.output(), 190, 60, ch), c.at_radius, 1) << c.what;
      EXPECT_NEAR(v15(h.output(), 0, 0, ch), c.corner, 1) << c.what;
    }
  }
}

TEST(Projection, SprocketWeaveIsAWholePixelShiftRepeatingEvery12Frames) {
  // Unit u = 200 x 0.01 = 2; "Sprocket Wea" 5: frame 3 shifts by
  // trunc(T[3] u 5), trunc(T[15] u 5); frame 15 the same (15 mod 12 = 3).
  const float* T = shared_noise_table();
  const int dx = (int)(T[3] * 2.0f * 5.0f), dy = (int)(T[15] * 2.0f * 5.0f);
  // If both shifts were cut to 0, the comparison below would pass on an unmoved picture and prove
  // nothing.
  ASSERT_TRUE(dx != 0 || dy != 0);
  std::vector<unsigned short> frames[3];
  const double times[3] = {3, 15, 4};
  for (int k = 0; k < 3; ++k) {
    EffectHarness h(zephrons_descriptor_Projection(), 200, 120);
    fill_noise(h.input(0), 31);
    // The lamp is off so that samples move without changing their value and can be compared
    // exactly.
    set_all(h, {{"Projection", 0}, {"Sprocket Wea", 5}, {"Film Weave", 0}});
    ASSERT_EQ(h.render(times[k]), 1);
    frames[k] = pixels_of(h.output());
    // Only frame 3 is compared with the input pixel by pixel. Frames 15 and 4 serve the
    // whole-frame comparisons at the end.
    if (k > 0) continue;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 200; ++x) {
        // The output looks back by the shift: with dx = 3, column 10 shows input column 7, and
        // column 2 would need column -1, which is outside and so black.
        const int sx = x - dx, sy = y - dy;
        const bool inside = sx >= 0 && sx < 200 && sy >= 0 && sy < 120;
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(v15(h.output(), x, y, ch), inside ? v15(h.input(0), sx, sy, ch) : 0) << x << " " << y;
        // Alpha is not shifted with the colours; it stays at its own pixel, also where the colours
        // are black.
        ASSERT_EQ(v15(h.output(), x, y, 3), v15(h.input(0), x, y, 3));
      }
  }
  EXPECT_TRUE(frames[0] == frames[1]);
  EXPECT_FALSE(frames[0] == frames[2]);
}

TEST(Projection, ProjectionOffGreysTheLampControls) {
  EffectHarness h(zephrons_descriptor_Projection(), 8, 8);
  for (bool on : {false, true}) {
    h.set_bool("Projection", on);
    for (const char* n : {"Dim", "Radius", "Auto Flicker"}) EXPECT_EQ(h.control(n)->is_enabled(), on) << n;
  }
}

// ---------------------------------------------------------------- Grainy

TEST(Grainy, GrainOnlyLightensAndIsTheSameOnAnyThreadCount) {
  // 50 rows: sixteen bands of 3 rows, the last of 5.
  std::vector<unsigned short> first;
  // The bands depend on the height and not on the thread count: 50 / 16 gives 3 rows, 15 x 3 = 45,
  // and the last band takes the other 5. That is what lets one, three and fifteen threads give the
  // same grain.
  for (int threads : {1, 3, 15}) {
    ThreadsGuard guard(threads);
    // A new node for each thread count, since the grain of a node changes from one render to the
    // next.
    EffectHarness h(zephrons_descriptor_Grainy(), 61, 50);
    fill_noise(h.input(0), 8);
    ASSERT_EQ(h.render(6), 1);
    const std::vector<unsigned short> got = pixels_of(h.output());
    // The first thread count supplies the reference and is checked against the input; the later
    // ones only have to equal it.
    if (first.empty()) {
      first = got;
      int lighter = 0;
      for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 61; ++x)
          for (int c = 0; c < 3; ++c) {
            ASSERT_GE(v15(h.output(), x, y, c), v15(h.input(0), x, y, c));
            lighter += v15(h.output(), x, y, c) > v15(h.input(0), x, y, c);
          }
      // Rules out a picture without grain, which would also pass the check above: more than 3050
      // of the 9150 colour samples must have become lighter.
      EXPECT_GT(lighter, 61 * 50);
    }
    EXPECT_TRUE(got == first) << threads << " threads";
  }
}

TEST(Grainy, LuminanceBiasScalesTheGrainBySquaredDarkness) {
  // A flat grey g takes (32768 - g)^2 >> 15 / 32768 of the grain: all of it
  // on black, a quarter (8192) on 16384, none on white.
  for (int grey : {0, 16384, 32767}) {
    EffectHarness plain(zephrons_descriptor_Grainy(), 40, 30), biased(zephrons_descriptor_Grainy(), 40, 30);
    fill15(plain.input(0), grey, grey, grey, 32767);
    fill15(biased.input(0), grey, grey, grey, 32767);
    biased.set_bool("Luminance Bi", true);
    ASSERT_EQ(plain.render(2), 1);
    ASSERT_EQ(biased.render(2), 1);
    // For grey 16384 this is 2^28 >> 15 = 8192, a quarter of 32768; for white it is 1 >> 15 = 0.
    // The largest square, 2^30 on black, still fits an int.
    const int k = ((32768 - grey) * (32768 - grey)) >> 15;
    int grained = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        for (int c = 0; c < 3; ++c) {
          // The unbiased node shows the full grain at this sample. Both nodes are new and render
          // the same frame, so the biased one starts from the same grain.
          const int full = v15(plain.output(), x, y, c);
          if (full == 32767) continue;  // clamped: the grain is not known
          // On grey 16384 a full result of 16784 is a grain of 400; 400 x 8192 >> 15 = 100, so the
          // biased sample must be 16484.
          const int want = grey + (((full - grey) * k) >> 15);
          ASSERT_EQ(v15(biased.output(), x, y, c), want) << grey << " at " << x << " " << y;
          grained += want > grey;
        }
    // White is left out because the plain result is already at the top there, every sample is
    // skipped and the count stays 0.
    if (grey < 32767) {
      EXPECT_GT(grained, 100) << grey;
    }
  }
}

TEST(Grainy, BlackAndWhiteFilmGivesGreyGrain) {
  EffectHarness h(zephrons_descriptor_Grainy(), 40, 30);
  fill_noise(h.input(0), 4);
  h.set_bool("BW Film", true);
  ASSERT_EQ(h.render(1), 1);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // The input is coloured noise, so equal channels need both steps: the picture turned grey,
      // and one grain value shared by red, green and blue.
      ASSERT_EQ(v15(h.output(), x, y, 0), v15(h.output(), x, y, 1));
      ASSERT_EQ(v15(h.output(), x, y, 0), v15(h.output(), x, y, 2));
    }
}

TEST(Grainy, DefocusAndGrainGreyTheirControls) {
  EffectHarness h(zephrons_descriptor_Grainy(), 8, 8);
  for (bool on : {true, false}) {
    h.set_bool("Defocus", on);
    h.set_bool("Grain", on);
    // Both boxes are switched together in this loop, so it does not show which of the two governs
    // which control.
    for (const char* n : {"Image Focus", "Grain Focus"}) EXPECT_EQ(h.control(n)->is_enabled(), on) << n;
    for (const char* n : {"Grain Red", "Grain Green", "Grain Blue"}) EXPECT_EQ(h.control(n)->is_enabled(), on) << n;
    EXPECT_TRUE(h.control("Luminance Bi")->is_enabled());
  }
}

// ---------------------------------------------------------------- Scratch

TEST(Scratch, AFrameIsTheSameEachTimeItIsRendered) {
  EffectHarness h(zephrons_descriptor_Scratch(), 64, 40);
  fill_noise(h.input(0), 2);
  ASSERT_EQ(h.render(7), 1);
  const std::vector<unsigned short> first = pixels_of(h.output());
  // Another frame is rendered in between, so that frame 7 has to be made anew and cannot depend on
  // what the node drew last.
  ASSERT_EQ(h.render(8), 1);
  ASSERT_EQ(h.render(7), 1);
  EXPECT_TRUE(pixels_of(h.output()) == first);
  // With no depth the scratches vanish. If the frame then still equalled the first one, there had
  // been no scratches and the comparison above would have been empty.
  h.set_number("MaxDepth", 0);
  ASSERT_EQ(h.render(7), 1);
  EXPECT_FALSE(pixels_of(h.output()) == first) << "the frame had scratches";
}

TEST(Scratch, SetsThatDrawNothing) {
  struct Case {
    const char* what;
    Settings set;
    // Empty for the first case, which so renders its second frame with the same settings.
    Settings then;  // before a second frame
  } cases[] = {
      // Every death frame is trunc(u + f) = f: no scratch lives on its frame.
      {"MaxLife 1", {{"MaxLife", 1}}, {}},
      // Made while Off and kept: still invisible once switched to Print.
      {"made while Off", {{"NewSet", 0}, {"Scratch1: %s", 0}}, {{"Scratch1: %s", 1}}},
  };
  // With \"MaxLife\" 1 and u below 1, frame 4 gives for instance trunc(0.7 + 4) = 4, so the
  // scratch dies on the frame it was made for. The second case keeps its set from frame 4 and
  // switches to Print before frame 5.
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Scratch(), 64, 40);
    fill_noise(h.input(0), 3);
    set_all(h, c.set);
    ASSERT_EQ(h.render(4), 1);
    EXPECT_TRUE(output_is(h, [](const int* in, int ch) { return in[ch]; })) << c.what;
    set_all(h, c.then);
    ASSERT_EQ(h.render(5), 1);
    EXPECT_TRUE(output_is(h, [](const int* in, int ch) { return in[ch]; })) << c.what << ", next frame";
  }
  // The same kept set made as Print does show.
  EffectHarness h(zephrons_descriptor_Scratch(), 64, 40);
  fill_noise(h.input(0), 3);
  // The counterpart to the second case: the set is kept in the same way but made as Print, so an
  // untouched picture above comes from the Off state and not from keeping the set.
  set_all(h, {{"NewSet", 0}});
  ASSERT_EQ(h.render(4), 1);
  ASSERT_EQ(h.render(5), 1);
  EXPECT_FALSE(output_is(h, [](const int* in, int ch) { return in[ch]; }));
}

TEST(Scratch, LongShotsAndASavedNodeOutsideTheRanges) {
  // Frame 2 000 000 on 200 x 120: (f + 1) x y wraps 32 bits; a saved node
  // with "HowMany" 150 and a negative "Spread" (set 1, #4 and #6).
  fxhost_run::Scratch dir;
  // At the last pixel the product is 2000001 x 199 x 119, about 4.7 x 10^10, far beyond 2^32. The
  // run must still end with status 0; the picture itself is not compared.
  fxhost_run::Result r = fxhost_run::run(dir, {"render", "Zephrons.Scratch", "--size", "200x120", "--frames", "2000000",
                                               "-o", dir / "long.####.png", "--save", dir / "node.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string saved = fxhost_run::read_all(dir / "node.txt");
  // The search text starts with a line break and the control's number, so it can only match at the
  // start of a line and not a name inside another entry.
  for (const auto& edit :
       {std::make_pair("\n3 numeric Spread ", "-0.15"), std::make_pair("\n5 numeric HowMany ", "150")}) {
    const size_t at = saved.find(edit.first);
    ASSERT_NE(at, std::string::npos) << saved;
    const size_t value = at + std::strlen(edit.first);
    // Replaces what stands between the prefix and the end of the line, whatever its length, and
    // leaves the other lines as they were saved.
    saved.replace(value, saved.find('\n', value) - value, edit.second);
  }
  fxhost_run::write_all(dir / "wild.txt", saved);
  // Loads the edited node, renders it and saves it again at once, so the second file shows which
  // values the load really kept.
  r = fxhost_run::run(dir, {"render", "Zephrons.Scratch", "--size", "200x120", "--load", dir / "wild.txt", "--frames",
                            "3", "-o", dir / "wild.png", "--save", dir / "again.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Restored within the range: "HowMany" as its end, 100; the handle's
  // "Spread" as it was saved.
  const std::string again = fxhost_run::read_all(dir / "again.txt");
  EXPECT_NE(again.find("\n5 numeric HowMany 100\n"), std::string::npos) << again;
  // The double nearest to -0.15, written with 17 significant digits, reads -0.14999999999999999.
  // It is the value that was put in, still negative and not pulled into a range.
  EXPECT_NE(again.find("\n3 numeric Spread -0.14999999999999999\n"), std::string::npos) << again;
}

// ---------------------------------------------------------------- Dirt

TEST(Dirt, PrintDarkensNegativeLightens) {
  struct Case {
    Settings set;
    // Whether at least one pixel must be darker or lighter than the flat grey. False means that
    // none may be.
    bool darker, lighter;
  } cases[] = {
      {{{"Dirty: %s", 0}}, true, false},
      {{{"Dirty: %s", 1}}, false, true},
      {{}, true, true},  // Print&Neg
      {{{"Intensity", 0}}, false, false},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Dirt(), 120, 80);
    // On a flat grey any sample other than 16000 comes from the dirt, so counting above and below
    // it separates the two kinds.
    fill15(h.input(0), 16000, 16000, 16000, 32767);
    set_all(h, c.set);
    ASSERT_EQ(h.render(11), 1);
    int darker = 0, lighter = 0;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 120; ++x) {
        const int v = v15(h.output(), x, y, 0);
        darker += v < 16000;
        lighter += v > 16000;
        // The input has equal red and green, so a difference here would mean that the dirt had a
        // colour.
        ASSERT_EQ(v, v15(h.output(), x, y, 1));
      }
    EXPECT_EQ(darker > 0, c.darker) << darker;
    EXPECT_EQ(lighter > 0, c.lighter) << lighter;
  }
}

// ---------------------------------------------------------------- Mould

TEST(Mould, TheFirstBlobPeaksAtTheHandle) {
  // 100 x 50 at (0.4, 0.4): the cone's peak 32767 at (40, 20) takes
  // 32767 x 0.6 = 19660.2 off 30000: 10339, the darkest pixel.
  EffectHarness h(zephrons_descriptor_Mould(), 100, 50);
  fill15(h.input(0), 30000, 30000, 30000, 32767);
  // A single blob, so no second one can overlap the first and move or deepen the darkest pixel.
  set_all(h, {{"Mouldy: %s", 0}, {"Mouldiness", 1}});
  ASSERT_EQ(h.render(12), 1);
  // The handle at (0.4, 0.4) falls on pixel (0.4 x 100, 0.4 x 50). The remainder 30000 - 19660.2 =
  // 10339.8 is cut to 10339.
  EXPECT_EQ(v15(h.output(), 40, 20, 0), 10339);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x)
      if (x != 40 || y != 20) {
        // Strictly greater, so the peak must be a single pixel; a flat or shifted top would fail
        // here.
        ASSERT_GT(v15(h.output(), x, y, 0), 10339) << x << " " << y;
      }
  // "Mould Densit" 0 leaves the picture.
  EffectHarness none(zephrons_descriptor_Mould(), 100, 50);
  fill_noise(none.input(0), 5);
  none.set_number("Mould Densit", 0);
  ASSERT_EQ(none.render(12), 1);
  EXPECT_TRUE(output_is(none, [](const int* in, int c) { return in[c]; }));
}

TEST(Mould, APixelAspectOf2StretchesTheBlobUpright) {
  // The pixel aspect belongs to the host and outlives the test. The destructor sets it back to 1
  // even when a failed ASSERT leaves the function early; otherwise later tests would run with 2.
  struct AspectGuard {
    explicit AspectGuard(double a) { host_set_pixel_aspect(a); }
    ~AspectGuard() { host_set_pixel_aspect(1.0); }
  } guard(2.0);
  EffectHarness h(zephrons_descriptor_Mould(), 100, 80);
  fill15(h.input(0), 30000, 30000, 30000, 32767);
  set_all(h, {{"Mouldy: %s", 0}, {"Mouldiness", 1}, {"Mould Spread", 0.2}});
  ASSERT_EQ(h.render(0), 1);
  // Through the centre (40, 32): darkened columns and rows.
  int across = 0, up = 0;
  // Counts the darkened pixels along one row and one column through the centre, which measures the
  // width and the height of the blob.
  for (int x = 0; x < 100; ++x) across += v15(h.output(), x, 32, 0) < 30000;
  for (int y = 0; y < 80; ++y) up += v15(h.output(), 40, y, 0) < 30000;
  // Needed for the check below: with nothing drawn, both counts would be 0 and would pass as a
  // ratio of two.
  EXPECT_GT(across, 4);
  // Both extents are whole pixels that include the centre, so the height can miss twice the width
  // by a little; 3 pixels allow for that.
  EXPECT_NEAR(up, 2 * across, 3) << across << " across, " << up << " up";
}

// ---------------------------------------------------------------- Hair

TEST(Hair, TheStrandOnlyDarkensTheColours) {
  EffectHarness h(zephrons_descriptor_Hair(), 200, 120);
  fill_noise(h.input(0), 12);
  h.set_number("New Hair", 1);
  int fallen = 0;
  // All six frames come from one node, so the check covers the strand in the poses it passes
  // through and not only in its first.
  for (int f = 0; f < 6; ++f) {
    ASSERT_EQ(h.render(f), 1);
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 200; ++x)
        for (int c = 0; c < 3; ++c) {
          const int in = v15(h.input(0), x, y, c), out = v15(h.output(), x, y, c);
          ASSERT_LE(out, in);
          // The darkest hair takes off 255 x 128 = 32640, a little less than the full 32767.
          ASSERT_LE(in - out, 255 * 128);
          fallen += out < in;
        }
  }
  // Without this a hair that was never drawn would satisfy both checks above. The count runs over
  // all frames and channels.
  EXPECT_GT(fallen, 100);
}

TEST(Hair, TheAngleStaysOnItsSide) {
  struct Case {
    int side;  // 0-based option
    float lo, hi;
  } cases[] = {{0, 0, 180}, {1, -180, 0}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Hair(), 48, 32);
    fill_noise(h.input(0), 1);
    h.set_option("Mode: %s", c.side);
    // The cast holds because the node was made from Hair's own descriptor. It gives the test the
    // strand's state, which the pixels alone would not show.
    const Hair* e = static_cast<const Hair*>(h.node()->effect);
    // The pose carries over from frame to frame on this one node, so a drift out of the allowed
    // half turn would have a hundred frames to show itself.
    for (int f = 0; f < 100; ++f) {
      ASSERT_EQ(h.render(f), 1);
      // Checked first, because the angle and root read below describe a strand only when there is
      // one.
      ASSERT_TRUE(e->hair.has_strand());
      ASSERT_GE(e->hair.theta, c.lo) << "frame " << f;
      ASSERT_LE(e->hair.theta, c.hi) << "frame " << f;
      // The root lies one thickness outside the frame: left of column 0 for option 0, or beyond
      // the width of 48 for option 1, so the hair enters from its side.
      ASSERT_EQ(e->hair.root_x, c.side == 0 ? -e->hair.thickness : 48 + e->hair.thickness);
    }
  }
}

TEST(Hair, AStrandTooShortForTheFrameDrawsNoHair) {
  // 16 x 5 = 80: the strand's length trunc(80 x 0.01) is 0.
  EffectHarness h(zephrons_descriptor_Hair(), 16, 12);
  fill_noise(h.input(0), 6);
  // The product 80 x 0.01 is 0.8, which is cut to 0. The effect then has to succeed and pass the
  // picture through unchanged, rather than work with a strand of no length.
  h.set_number("Hair Size", 5);
  // Several frames, as the pose changes between renders and each of them has to cope with the
  // empty strand.
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(h.render(f), 1);
    EXPECT_TRUE(output_is(h, [](const int* in, int c) { return in[c]; }));
  }
}

// ---------------------------------------------------------------- handles

using family_checks::HandleDrag;

// Viewer pixel (X, Y) reaches the overlay as (X + 0.5, H - Y - 0.5); every
// frame here is 200 x 120.
HANDLE_DRAGS(Film,
             // The circle's handle at the radius, 0.9 x 100 right of the
             // centre; dragged to 50 pixels: "Radius" 0.5.
             HandleDrag{"ProjectionRadius",
                        "Zephrons.Projection",
                        200,
                        120,
                        {},
                        "press 189.5 59.5; drag 149.5 59.5; release 149.5 59.5",
                        {{2, 0.5}}},
             // Markers at 80 and 120 (set 1), 20 and 60 (set 2 at "Drift"
             // 0.1); each drag redraws the others where they now stand.
             HandleDrag{"ScratchMarkers",
                        "Zephrons.Scratch",
                        200,
                        120,
                        {"--set", "Scratch2=Print", "--set", "#11=0.1"},
                        "press 79.5 59.5; drag 99.5 59.5; release 99.5 59.5; "
                        "press 139.5 59.5; drag 74.5 59.5; release 74.5 59.5; "
                        "press 19.5 59.5; drag 24.5 59.5; release 24.5 59.5; "
                        "press 64.5 59.5; drag 49.5 59.5; release 49.5 59.5",
                        {{2, 0.5}, {3, -0.125}, {10, 0.125}, {11, 0.125}}},
             // The crosshair from (80, 48) to the middle, then the circle's
             // handle, 50 pixels right of it, to 25: "Mould Spread" 0.25.
             HandleDrag{"MouldCrosshairAndCircle",
                        "Zephrons.Mould",
                        200,
                        120,
                        {},
                        "press 79.5 71.5; drag 99.5 59.5; release 99.5 59.5; "
                        "press 149.5 59.5; drag 124.5 59.5; release 124.5 59.5",
                        {{1, 0.5}, {2, 0.5}, {4, 0.25}}});

}  // namespace
