// The diffraction flare elements and the two effects over them: Flare2
// (one point light, single precision) and Flare (the lights of a picture,
// double precision).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Flare/Flare.h"
#include "Flare2/Flare2.h"
#include "effect_harness.h"
#include "host_pixels.h"
#include "warning_lines.h"

// Checks the flare code at two depths. The element tests call FlareElements directly and compare
// its tables, halo sizes and accumulation planes with values worked out by hand, mostly in both
// precisions. The effect tests go through EffectHarness: they set host controls, render, and
// compare the output bit for bit with input A or B, or stop earlier and inspect the light image
// from build_flare_source. The last ones cover presets, greyed controls, limit warnings and the
// two-way link between levels and swatches. Stages called without a render need fetch_all or
// prepare_frame first.
const PluginDescriptor& zephrons_descriptor_Flare2();
const PluginDescriptor& zephrons_descriptor_Flare();

namespace {

::testing::AssertionResult output_is_input(EffectHarness& h, int input, int channels = 4) {
  // Compares exactly, without tolerance, and stops at the first difference, so a failure names one
  // pixel and channel. All four channels count by default, alpha included.
  for (int y = 0; y < h.output().img->height; ++y)
    for (int x = 0; x < h.output().img->width; ++x)
      for (int c = 0; c < channels; ++c)
        if (h.output().px(x, y)[c] != h.input(input).px(x, y)[c])
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") channel " << c << " is " << h.output().px(x, y)[c] << ", not "
                 << h.input(input).px(x, y)[c];
  return ::testing::AssertionSuccess();
}

// The cast is unchecked: the name must belong to a numeric control.
double numeric_value(EffectHarness& h, const std::string& name) {
  return static_cast<CNumeric*>(h.control(name))->value();
}

TEST(FlareElements, ContrastTableInBothPrecisions) {
  // Entry i = min(32767, trunc((i / 159999)^(1/c) 32767 + 0.5)): linear at
  // c = 1; at 1.35, 0.500003^(1/1.35) 32767 = 19609.2 and
  // 0.250002^(1/1.35) 32767 = 11734.9.
  struct Case {
    // Entry 80000 at c = 1 is 0.500003 x 32767 = 16383.6; adding 0.5 and truncating gives 16384.
    // The last index gives a ratio of exactly 1, so it must reach 32767 without passing it.
    double c;
    int i, entry;
  } cases[] = {{1, 0, 0}, {1, 80000, 16384}, {1, 159999, 32767}, {1.35, 80000, 19609}, {1.35, 40000, 11735}};
  // A generic lambda, so the float and double instantiations answer to the same expected integers.
  // The table is rebuilt for every case, which keeps the cases independent of their order.
  auto check = [&](auto& e, const char* precision) {
    for (const Case& k : cases) {
      e.build_contrast_table(k.c);
      EXPECT_EQ(e.contrast[k.i], k.entry) << precision << " c " << k.c << " entry " << k.i;
    }
  };
  auto* f = new FlareElements<float>;
  auto* d = new FlareElements<double>;
  check(*f, "single");
  check(*d, "double");
  delete f;
  delete d;
}

// The count is one more than the truncated thousandths of a degree: 10.03 gives 11, 1069.6 gives
// 1070, 1.0027 gives 2. At D = 45 the angle is 0.89 thousandths, which truncates to 0 and leaves
// the single centre entry.
TEST(FlareElements, HaloEntryCountsAndLimits) {
  // n = 1 + trunc(1000 asin(7e-7 / (D 0.001)) in degrees): D = 4 gives
  // 0.0100268 degrees, D = 0.0375 (0.1 at 1920) 1.0696, D = 40 0.0010027.
  EXPECT_EQ(FlareElements<double>::halo_entry_count(4.0), 11);
  EXPECT_EQ(FlareElements<double>::halo_entry_count(0.0375), 1070);
  EXPECT_EQ(FlareElements<float>::halo_entry_count(0.0375f), 1070);
  EXPECT_EQ(FlareElements<double>::halo_entry_count(40.0), 2);
  EXPECT_EQ(FlareElements<double>::halo_entry_count(45.0), 1);
  // Half the D of the 1920 case doubles the angle to about 2.14 degrees, some 2140 entries, which
  // has to land above the limit.
  EXPECT_GT(FlareElements<double>::halo_entry_count(0.01875), kFlareMaxHaloHalfSize) << "0.1 at 3840";
  // Here the argument of asin is 7e-7 / 1e-12 = 700000, far outside its domain. The count must
  // still compare as too large, not come out as a converted NaN.
  EXPECT_GT(FlareElements<double>::halo_entry_count(1e-9), kFlareMaxHaloHalfSize) << "past the first fringe";
}

// A one-entry halo (a wide aperture on a small frame) is all black; its
// fringes start and end on one entry, and none may leave a NaN behind.
template <class T>
void fringes_of_a_one_entry_halo() {
  CLRQ7 colour;
  auto* e = new FlareElements<T>;
  // 50 gives 0.80 thousandths of a degree, so halo_entry_count yields 1.
  const T D = (T)50;
  FlareRamp<T>* ramp = e->make_streak_ramp(&colour, D, D, 1, (T)0.0008, 1, (T)10);
  ASSERT_NE(ramp, nullptr);
  // The radial table is built in the ramp that was passed in: the same pointer comes back with its
  // layout changed to 2. There is therefore one ramp to free, and the fringes are cut from the
  // converted form.
  ASSERT_EQ(e->make_radial_table(ramp), ramp);
  ASSERT_EQ(ramp->layout, 2);
  e->seed = -1;
  e->cut_halo_fringes(ramp, 200, (T)1);
  for (int i = 0; i < 9; ++i) {
    const FlareRampEntry<T>& v = ramp->entries[i];
    // The spare field is checked as well as the colours, since a 0 / 0 over a fringe of no length
    // could leave a NaN there while r, g and b still read 0.
    EXPECT_TRUE(std::isfinite(v.spare)) << "entry " << i << " spare " << v.spare;
    EXPECT_EQ(v.r, 0) << i;
    EXPECT_EQ(v.g, 0) << i;
    EXPECT_EQ(v.b, 0) << i;
  }
  free_flare_ramp(ramp);
  delete e;
}

TEST(FlareElements, FringesOfAOneEntryHaloDrawNothing) {
  fringes_of_a_one_entry_halo<float>();
  fringes_of_a_one_entry_halo<double>();
}

TEST(FlareElements, PlanesPastTwoToThe31MapToTheLastEntry) {
  // 1000 streak pairs of strength 100 from a 9 x 9 white box: the box's
  // middle gathers well over 2^31, which must read the last table entry
  // (full white) rather than wrap an integer.
  CLRQ7 colour;
  auto* e = new FlareElements<float>;
  FlareSettings<float> s;
  s.aperture_mm = 60;  // one-entry halo
  s.streak_count = 1000;
  s.streak_length = 12;
  s.streak_strength = 100;
  s.glow_radius = 0.01f;
  // With no glow and a linear contrast table, the large sums have to come from the streaks.
  s.glow_strength = 0;
  s.contrast = 1;
  ASSERT_EQ(e->begin_frame(&colour, s, 33, 33, 1.0, nullptr), kFlareReady);
  RgbaImage src(33, 33), b(33, 33), out(33, 33);
  src.fill(0, 0, 0, 0);
  b.fill(0, 0, 0, 0);
  for (int y = 12; y <= 20; ++y)
    for (int x = 12; x <= 20; ++x) src.at(x, y) = RgbaPixel{32767, 32767, 32767, 0};
  ASSERT_EQ(e->spread(&src, &b, &out, nullptr), kFlareReady);
  float most = 0;
  for (int i = 0; i < 33 * 33; ++i) most = std::max(most, e->plane_r[i]);
  // Guards the test itself: 2^31 is about 2.147e9, so a smaller peak would let the white-pixel
  // check below pass without ever reaching the overflow range. The planes are read before
  // release_frame ends the frame.
  EXPECT_GT(most, 2.2e9f) << "the case must reach past 2^31";
  EXPECT_EQ(out.at(16, 16).r, 32767);
  EXPECT_EQ(out.at(16, 16).a, 32767);
  e->release_frame();
  delete e;
}

TEST(Flare2, NoLightPixelGivesInputB) {
  // A source outside the frame, or a clip colour of black under the box:
  // every plane stays 0 and the table maps 0 to 0.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, double>> set;
  } cases[] = {
      {"source left of the frame", {{"Source_X", -0.5}, {"Reflections", 5}}},
      {"black clip under the box", {{"Colour From: %s", 1}, {"Boost", 5}}},
  };
  // B is noise, so any stray light or rounding in the blend shows up as a changed pixel. A is
  // black, so a colour taken from the clip adds nothing.
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Flare2(), 40, 30);
    fill_noise(h.input(1), 3);
    fill15(h.input(0), 0, 0, 0, 32767);
    for (const auto& s : c.set) h.set_number(s.first, s.second);
    ASSERT_EQ(h.render(), 1) << c.what;
    EXPECT_TRUE(output_is_input(h, 1)) << c.what;
  }
  // Flare: an empty region with the light map off.
  EffectHarness h(zephrons_descriptor_Flare(), 40, 30);
  // Noise in A means that B coming through untouched is due to the region lying outside the frame,
  // not to an empty picture.
  fill_noise(h.input(0), 4);
  fill_noise(h.input(1), 5);
  h.set_bool("Light Map On", false);
  h.set_number("Centre_X", -1);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(output_is_input(h, 1)) << "Flare, region outside the frame";
}

TEST(Flare2, BoostBoxes) {
  // Odd b: b x b; even b: b + 1 columns by b - 1 rows, about (10, 10).
  struct Case {
    // Put as half sizes, the box reaches b / 2 columns and (b - 1) / 2 rows from the centre, both
    // truncated. Boost 4 gives 2 and 1: columns 8 to 12, rows 9 to 11.
    int boost, x0, x1, y0, y1;
  } cases[] = {{1, 10, 10, 10, 10}, {2, 9, 11, 10, 10}, {4, 8, 12, 9, 11}, {9, 6, 14, 6, 14}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Flare2(), 20, 20);
    h.set_number("Boost", c.boost);
    h.set_number("Source_X", 0.5);
    h.set_number("Source_Y", 0.5);
    auto* fx = static_cast<Flare2*>(h.node()->effect);
    // build_flare_source is called here without a render, so the host's control values must first
    // be fetched into the effect's own fields. The image it returns belongs to the caller, who
    // deletes it.
    h.node()->fetch_all();
    RgbaImage a(20, 20);
    a.fill(0, 0, 0, 0);
    RgbaImage* src = fx->build_flare_source(&a);
    ASSERT_NE(src, nullptr);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
        EXPECT_EQ(src->at(x, y).r, inside ? fx->colour.r : 0) << "Boost " << c.boost << " at " << x << "," << y;
        EXPECT_EQ(src->at(x, y).b, inside ? fx->colour.b : 0) << "Boost " << c.boost << " at " << x << "," << y;
      }
    delete src;
  }
}

TEST(Flare2, ReflectionsMirrorThroughTheReflectPoint) {
  // W = H = 21, light at (14, 14), R = (10, 10): A = B = 4 / 20, and the
  // k-th reflection lies at trunc(-(k / N) scale 0.2 x 21 + 10) with
  // weight min(rho, 1) / (k + 1).
  struct Case {
    // Second case traced: rho is 0.5 and N is 2. For k = 1, 10 - 2.1 = 7.9 truncates to 7 with
    // weight 0.5 / 2, value 8191; for k = 2, 10 - 4.2 = 5.8 truncates to 5 with weight 0.5 / 3,
    // value 5461.
    double scale;
    int count;
    double reflectivity;
    std::vector<std::pair<int, int>> at;  // position, value
  } cases[] = {
      {1, 1, 100, {{5, 16383}}},              // -4.2 + 10
      {1, 2, 50, {{7, 8191}, {5, 5461}}},     // -2.1 + 10, weights 1/4, 1/6
      {-0.5, 1, 100, {{12, 16383}}},          // the same side: 2.1 + 10
      {2.5, 1, 100, {{0, 16383}}},            // -10.5 + 10 = -0.5: truncated to column 0
      {3, 1, 100, {}},                        // -12.6 + 10: off the frame
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Flare2(), 21, 21);
    // The half pixel keeps the product near 14.5, so float rounding cannot truncate it to 13. The
    // reflect point is set the same way.
    h.set_number("Source_X", 14.5 / 21);
    h.set_number("Source_Y", 14.5 / 21);
    h.set_number("Reflect_X", 10.5 / 21);
    h.set_number("Reflect_Y", 10.5 / 21);
    // With a white light each expected value is simply the weight times 32767, truncated.
    h.set_colour("", 1, 1, 1, 0);
    h.set_number("Reflections", c.count);
    h.set_number("Reflectivity", c.reflectivity);
    h.set_number("Refl Scale", c.scale);
    auto* fx = static_cast<Flare2*>(h.node()->effect);
    h.node()->fetch_all();
    RgbaImage a(21, 21);
    a.fill(0, 0, 0, 0);
    RgbaImage* src = fx->build_flare_source(&a);
    ASSERT_NE(src, nullptr);
    std::map<int, int> want;
    for (const auto& p : c.at) want[p.first] = p.second;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 21; ++x) {
        int v = 0;
        if (x == 14 && y == 14) v = 32767;
        // Light and reflect point both lie on the diagonal, so every reflection does too, and one
        // coordinate is enough as the map's key. Anything off the diagonal must stay black.
        if (x == y && want.count(x)) v = want[x];
        EXPECT_EQ(src->at(x, y).g, v) << "scale " << c.scale << " count " << c.count << " at " << x << "," << y;
      }
    delete src;
  }
  // One column or one row: no reflections, only the light itself.
  for (auto size : {std::make_pair(1, 12), std::make_pair(12, 1)}) {
    // The offsets A and B are divided by the size less one (4 / 20 at 21 pixels), which would be 0
    // along a side of one pixel. Many reflections at a large scale must still leave exactly one
    // lit pixel.
    EffectHarness h(zephrons_descriptor_Flare2(), size.first, size.second);
    h.set_number("Reflections", 20);
    h.set_number("Refl Scale", -10);
    auto* fx = static_cast<Flare2*>(h.node()->effect);
    h.node()->fetch_all();
    RgbaImage a(size.first, size.second);
    a.fill(0, 0, 0, 0);
    RgbaImage* src = fx->build_flare_source(&a);
    ASSERT_NE(src, nullptr);
    int lit = 0;
    for (int y = 0; y < size.second; ++y)
      for (int x = 0; x < size.first; ++x) lit += src->at(x, y).r != 0;
    EXPECT_EQ(lit, 1) << size.first << "x" << size.second;
    delete src;
  }
}

TEST(Flare2, APresetWritesOnlyItsValues) {
  struct Case {
    const char* list;
    int entry;  // 0-based
    std::map<std::string, double> values;
  } cases[] = {
      {"Halo: %s", 0, {{"Aperture", 4}, {"Halo Fringes", 100}, {"Halo Str", 1}, {"Halo FrnStr", 50}}},
      {"Halo: %s", 2, {{"Aperture", 0.2}, {"Halo Fringes", 150}, {"Halo Str", 4}, {"Halo FrnStr", 100}}},
      {"Streak: %s",
       1,
       {{"Streaks", 23}, {"Mono Streak", 0}, {"Streak Lengt", 175}, {"Streak Rot", 90}, {"Streak Str", 2}}},
      {"Streak: %s",
       2,
       {{"Streaks", 300}, {"Mono Streak", 5}, {"Streak Lengt", 220}, {"Streak Rot", 180}, {"Streak Str", 8}}},
      {"Glow: %s", 0, {{"Glow Radius", 10}, {"Glow Strengt", 10}}},
      {"Glow: %s", 2, {{"Glow Radius", 100}, {"Glow Strengt", 200}}},
      {"Reflection: %s", 0, {{"Reflections", 0}}},
      {"Reflection: %s", 1, {{"Reflections", 5}, {"Reflectivity", 50}, {"Refl Scale", 1}}},
      {"Reflection: %s", 2, {{"Reflections", 10}, {"Reflectivity", 100}, {"Refl Scale", 2.5}}},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Flare2(), 8, 8);
    NodeQ7* node = h.node();
    // Every numeric first moved to a value no preset writes.
    std::map<std::string, double> before;
    for (int i = 0; i < node->num_controls(); ++i) {
      CWidget* w = node->control(i);
      if (w->kind() != CK_NUMERIC) continue;
      auto* n = static_cast<CNumeric*>(w);
      // 37 per cent of the way through each control's own range, so the value is legal whatever
      // its limits. It is read back after setting, so the later comparison uses what the control
      // really stored.
      const double v = n->min + 0.37 * (n->max - n->min);
      h.set_number(w->name(), v);
      before[w->name()] = n->value();
    }
    h.set_option(c.list, c.entry);
    for (int i = 0; i < node->num_controls(); ++i) {
      CWidget* w = node->control(i);
      if (w->kind() != CK_NUMERIC) continue;
      const double got = static_cast<CNumeric*>(w)->value();
      const auto it = c.values.find(w->name());
      // Runs over every numeric control, so it proves both halves: listed controls take the
      // preset's value, and the others keep exactly what they held before.
      EXPECT_DOUBLE_EQ(got, it != c.values.end() ? it->second : before[w->name()])
          << c.list << " entry " << c.entry << ": " << w->name();
    }
  }
}

TEST(Flare2, PanelRulesFollowReflectionsAndColourFrom) {
  EffectHarness h(zephrons_descriptor_Flare2(), 8, 8);
  auto* fx = static_cast<Flare2*>(h.node()->effect);
  // Runs the panel rules once for the default settings; the later checks rely on control changes
  // alone to run them.
  fx->prepare_frame();
  EXPECT_TRUE(fx->reflectivity.disabled);
  EXPECT_TRUE(fx->reflect.disabled);
  EXPECT_FALSE(fx->colour.disabled);
  h.set_option("Reflection: %s", 1);
  EXPECT_FALSE(fx->reflectivity.disabled) << "the preset's Reflections 5 runs the rule";
  EXPECT_FALSE(fx->reflect_scale.disabled);
  h.set_option("Colour From: %s", 1);
  EXPECT_TRUE(fx->colour.disabled);
}

TEST(FlareLimits, BeyondThemWarnOnceAndPassInputBThrough) {
  struct Case {
    const char* what;
    const PluginDescriptor& (*effect)();
    int w, h;
    std::vector<std::pair<std::string, double>> set;
  } cases[] = {
      {"Flare2 halo at 3840", zephrons_descriptor_Flare2, 3840, 2, {{"Aperture", 0.1}}},
      {"Flare2 glow at 3840", zephrons_descriptor_Flare2, 3840, 2, {{"Glow Radius", 500}}},
      {"Flare halo at 3840", zephrons_descriptor_Flare, 3840, 2, {{"Aperture (mm", 0.1}, {"Light Map On", 0}}},
      {"Flare, the whole frame as lights",
       zephrons_descriptor_Flare,
       800,
       500,
       {{"Aperture (mm", 0.1}, {"Light Map On", 0}, {"Low Light", 0}}},
  };
  for (const Case& c : cases) {
    // Must exist before the first render to collect its warnings, and is made anew for each case
    // so that counts do not add up across cases.
    WarningLines warnings;
    EffectHarness h(c.effect(), c.w, c.h);
    fill_noise(h.input(0), 8);
    fill_noise(h.input(1), 9);
    for (const auto& s : c.set) h.set_number(s.first, s.second);
    // The second frame meets the same limit again: it must still succeed and hand on B, but add no
    // second warning to the one counted below.
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_EQ(h.render(frame), 1) << c.what;
      EXPECT_TRUE(output_is_input(h, 1)) << c.what << ", frame " << frame;
    }
    EXPECT_EQ(warnings.lines.size(), 1u) << c.what;
  }
}

TEST(Flare, TheWholeLevelRangeShowsInputA) {
  // Two different noise pictures, so a match with A cannot also be a match with B.
  EffectHarness h(zephrons_descriptor_Flare(), 30, 20);
  fill_noise(h.input(0), 21);
  fill_noise(h.input(1), 22);
  h.set_number("Low Light", 0);
  h.set_number("High Light", 100);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(output_is_input(h, 0));
}

TEST(Flare, DefaultLevelsKeepMeansFrom29490) {
  // low = trunc(90 x 327.67) = 29490; the default region about (8, 12) on
  // 40 x 40 keeps 4 < x < 13, 8 < y < 17.
  struct Case {
    int x, y, r, g, b;
    bool kept;
  } cases[] = {
      {8, 12, 29490, 29490, 29490, true},  {9, 12, 29489, 29489, 29489, false},
      {10, 12, 29491, 29490, 29489, true}, {11, 12, 29490, 29490, 29488, false},
      {5, 9, 32767, 32767, 32767, true},   {4, 9, 32767, 32767, 32767, false},
      {12, 17, 32767, 32767, 32767, false},
  };
  EffectHarness h(zephrons_descriptor_Flare(), 40, 40);
  fill15(h.input(0), 0, 0, 0, 32767);
  for (const Case& c : cases) set15(h.input(0), c.x, c.y, c.r, c.g, c.b, 32767);
  ASSERT_EQ(h.render(), 1);
  for (const Case& c : cases) {
    EXPECT_EQ(out15(h, c.x, c.y, 0), c.kept ? c.r : 0) << c.x << "," << c.y;
    EXPECT_EQ(out15(h, c.x, c.y, 2), c.kept ? c.b : 0) << c.x << "," << c.y;
  }
}

TEST(Flare, LevelsAndSwatchesFollowEachOtherOnce) {
  EffectHarness h(zephrons_descriptor_Flare(), 8, 8);
  auto* fx = static_cast<Flare*>(h.node()->effect);
  // The swatch as the wrapper reads it back from the host.
  auto swatch = [&](const char* name) {
    h.node()->fetch_all();
    const ColourControlQ7& c = std::string(name) == "Low" ? fx->low : fx->high;
    return std::vector<int>{c.r, c.g, c.b};
  };
  // Level and swatch write to each other, and suppress_once marks a control whose next change is
  // to be ignored as an echo. Each flag must be clear again once an edit has run its course, or
  // the next real edit would be swallowed.
  auto settled = [&] {
    return !fx->low.suppress_once && !fx->low_light.suppress_once && !fx->high.suppress_once &&
           !fx->high_light.suppress_once;
  };
  // Pure red: grey trunc(32767 / 3 + 0.5) = 10922, level 10922 / 32767 x 100.
  h.set_colour("Low", 1, 0, 0, 0);
  EXPECT_NEAR(numeric_value(h, "Low Light"), 33.332316, 1e-6);
  // The swatch does not keep the red it was given: it is rewritten as the grey that matches the
  // level.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(swatch("Low")[c], 10922) << c;
  EXPECT_TRUE(settled());
  // Level 50: trunc(50 x 327.67) = 16383.
  h.set_number("Low Light", 50);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(swatch("Low")[c], 16383) << c;
  // An echo from the swatch would recompute the level as 16383 / 32767 x 100 = 49.9985, so an
  // exact 50 shows that the loop stopped after one step.
  EXPECT_DOUBLE_EQ(numeric_value(h, "Low Light"), 50) << "no echo back";
  EXPECT_TRUE(settled());
  // A later change still reacts: nothing was left swallowed.
  h.set_number("High Light", 40);
  // 40 x 327.67 = 13106.8, truncated. The high pair is driven from the level first and then from
  // the swatch, the reverse of the low pair.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(swatch("High")[c], 13106) << c;
  h.set_colour("High", 0, 1, 0, 0);
  EXPECT_NEAR(numeric_value(h, "High Light"), 33.332316, 1e-6);
  EXPECT_TRUE(settled());
}

}  // namespace
