// Movie through its node: the stages chained over the grade, the "Demos"
// looks, the panel's availability and the scratch sets it keeps.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "family_checks.h"
#include "film_frames.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_Movie();

namespace {

using film_frames::grey_of;
using film_frames::output_is;
using film_frames::pixels_of;

// Controls by their number in the table (1-based, as `fxhost controls`
// and "#34" count them): several labels are shared.
void set_nth(EffectHarness& h, int number, double value) {
  CWidget* w = h.node()->control(number - 1);
  ControlValue v;
  v.v[0] = value;
  w->set_static(v);
  h.node()->notify_control_changed(w, 1, 0);
}
double nth(EffectHarness& h, int number) { return h.node()->control(number - 1)->static_value().v[0]; }

typedef std::vector<std::pair<int, double>> Numbered;
void set_all(EffectHarness& h, const Numbered& s) {
  for (const auto& kv : s) set_nth(h, kv.first, kv.second);
}

// "Demos: %s" entries, 0-based as the list holds them.
enum { kNoChange, kAllOff, kSepia, k1897, k1921, k1951 };
void choose(EffectHarness& h, int demo) { set_nth(h, 1, demo); }


// Table numbers of the controls the tests name.
enum {
  kGrain = 11,
  kGrainFocus = 12,
  kGrainRed = 13,
  kDefocus = 9,
  kDirtSpread = 27,
  kScratchOne = 29,
  kMaxLife1 = 35,
  kHowMany1 = 34,
  kNewSet1 = 36,
  kScratchTwo = 37,
  kHowMany2 = 42,
  kColourFilm = 50,
  kBwFilm = 51,
  kTintFilm = 52,
  kContrast = 53,
  kBrightness = 54,
  kSaturation = 55,
  kRed = 56,
  kTintRed = 59,
  kControls = 65,
};

TEST(Movie, AllStagesOffGiveTheGradedInput) {
  struct Case {
    const char* what;
    Numbered set;  // after "All Off"
    std::function<int(const int*, int)> want;
  } cases[] = {
      {"neutral grade", {}, [](const int* in, int c) { return in[c]; }},
      // v x 0.5, truncated.
      {"Brightness 50", {{kBrightness, 50}}, [](const int* in, int c) { return c == 3 ? in[3] : in[c] / 2; }},
      {"BW Film", {{kBwFilm, 1}}, [](const int* in, int c) { return c == 3 ? in[3] : grey_of(in); }},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Movie(), 64, 40);
    fill_noise(h.input(0), 3);
    // Amounts the stages would use if they ran.
    set_all(h, {{kGrainRed, 80}, {kHowMany1, 60}, {kScratchTwo, 1}});
    choose(h, kAllOff);
    set_all(h, c.set);
    for (double t : {0.0, 1.0, 5.0}) {
      ASSERT_EQ(h.render(t), 1);
      EXPECT_TRUE(output_is(h, c.want)) << c.what << " at " << t;
    }
  }
}

TEST(Movie, LooksWriteOnlyTheirOwnControls) {
  // Every control first moved off its default (so a preset that left it
  // would show), then a look chosen: the listed controls take the look's
  // values, every other one keeps its own.
  struct Case {
    const char* what;
    int demo;
    std::map<int, double> writes;
  } cases[] = {
      {"No Change", kNoChange, {}},
      {"Sepia Tones: film boxes and grade only",
       kSepia,
       {{kColourFilm, 0}, {kBwFilm, 0}, {kTintFilm, 1}, {kContrast, -15}, {kBrightness, 200}, {59, 121}, {60, 109},
        {61, 104}}},
      {"1951 keeps the tints",
       k1951,
       {{2, 0}, {5, 0}, {6, 0}, {kDefocus, 0}, {kGrain, 1}, {13, 11}, {14, 16}, {15, 13}, {16, 1}, {17, 0}, {24, 0},
        {kScratchOne, 0}, {kScratchTwo, 0}, {45, 0}, {kColourFilm, 1}, {kBwFilm, 0}, {kTintFilm, 0}, {kContrast, 5},
        {kBrightness, 100}, {kSaturation, 124}, {56, 100}, {57, 100}, {58, 100}}},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Movie(), 16, 12);
    std::vector<double> before(kControls + 1, 0);
    for (int n = 2; n <= kControls - 4; ++n) {
      const CWidget* w = h.node()->control(n - 1);
      double v = nth(h, n);
      if (w->kind() == CK_BOOLEAN) v = 1 - v;
      if (w->kind() == CK_NUMERIC) {
        const CNumeric* num = static_cast<const CNumeric*>(w);
        v = num->min + (num->max - num->min) * 0.37;
      }
      if (w->kind() == CK_OPTION) v = v == 0 ? 1 : 0;
      set_nth(h, n, v);
      before[n] = nth(h, n);
    }
    choose(h, c.demo);
    for (int n = 2; n <= kControls - 4; ++n) {
      const auto it = c.writes.find(n);
      EXPECT_EQ(nth(h, n), it == c.writes.end() ? before[n] : it->second) << c.what << ", control #" << n;
    }
  }
}

TEST(Movie, TheGrainTablesAreDrawnWithTheGrainOff) {
  // The frames' later draws (the scratch sets here) follow the grain
  // tables whatever "Grain" is: scratches alone with the grain off equal
  // them with the grain on at strength 0.
  const Numbered cases[2] = {{{kGrain, 0}}, {{kGrain, 1}, {13, 0}, {14, 0}, {15, 0}}};
  std::vector<unsigned short> frames[2][4];
  for (int k = 0; k < 2; ++k) {
    EffectHarness h(zephrons_descriptor_Movie(), 80, 50);
    fill_noise(h.input(0), 11);
    choose(h, kAllOff);
    set_all(h, {{kScratchOne, 1}, {kMaxLife1, 1000}});
    set_all(h, cases[k]);
    for (int f = 0; f < 4; ++f) {
      ASSERT_EQ(h.render(f), 1);
      frames[k][f] = pixels_of(h.output());
    }
    EXPECT_FALSE(output_is(h, [](const int* in, int c) { return in[c]; })) << "the scratches show";
  }
  for (int f = 0; f < 4; ++f) EXPECT_TRUE(frames[0][f] == frames[1][f]) << "frame " << f;
}

TEST(Movie, GrainFocusNeedsGrainAndDefocus) {
  struct Case {
    bool grain, defocus, available;
  } cases[] = {{true, false, false}, {true, true, true}, {false, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Movie(), 8, 8);
    set_nth(h, kGrain, c.grain);
    set_nth(h, kDefocus, c.defocus);
    EXPECT_EQ(h.node()->control(kGrainFocus - 1)->is_enabled(), c.available) << c.grain << c.defocus;
    // The same after a frame, whose preparation brings the panel up to date.
    ASSERT_EQ(h.render(0), 1);
    EXPECT_EQ(h.node()->control(kGrainFocus - 1)->is_enabled(), c.available) << c.grain << c.defocus;
  }
}

TEST(Movie, AKeptSetDrawsOnlyTheRecordsItWasMadeWith) {
  // Frame 1 makes 20 records, frame 2 a new set of 5; frame 3 keeps that
  // set and asks for 20: the 15 records beyond the 5 were not made with it
  // (they are frame 1's), so the frame equals the one asking for 5.
  std::vector<unsigned short> frames[2];
  for (int k = 0; k < 2; ++k) {
    EffectHarness h(zephrons_descriptor_Movie(), 80, 50);
    fill_noise(h.input(0), 4);
    choose(h, kAllOff);
    set_all(h, {{kScratchOne, 1}, {kMaxLife1, 1000}, {kHowMany1, 20}});
    ASSERT_EQ(h.render(1), 1);
    set_nth(h, kHowMany1, 5);
    ASSERT_EQ(h.render(2), 1);
    set_all(h, {{kNewSet1, 0}, {kHowMany1, k == 0 ? 20 : 5}});
    ASSERT_EQ(h.render(3), 1);
    frames[k] = pixels_of(h.output());
  }
  EXPECT_TRUE(frames[0] == frames[1]);
}

TEST(Movie, LoadedCountsBeyondTheRangeRenderAsItsEnd) {
  // "HowMany" 150 makes the 100 records a set holds; the dirt "Spread"
  // #27 walks as far as 500 allows.
  struct Case {
    int control;
    double loaded, end;
    Numbered also;
  } cases[] = {
      {kHowMany1, 150, 100, {{33, 200}}},
      {kHowMany2, 1e9, 100, {{kScratchTwo, 1}, {44, 1}}},
      {kDirtSpread, 1e9, 500, {}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned short> frames[2];
    for (int k = 0; k < 2; ++k) {
      EffectHarness h(zephrons_descriptor_Movie(), 64, 40);
      fill_noise(h.input(0), 17);
      set_all(h, c.also);
      set_nth(h, c.control, k == 0 ? c.loaded : c.end);
      ASSERT_EQ(h.render(9), 1);
      frames[k] = pixels_of(h.output());
    }
    EXPECT_TRUE(frames[0] == frames[1]) << "#" << c.control << " " << c.loaded;
  }
}

// ---------------------------------------------------------------- the family table

std::vector<FamilyRow> movie_rows() {
  const std::vector<std::string> lists = {"Demos: %s", "Mouldy: %s", "Dirty: %s", "Scratch: %s", "Mode: %s"};
  FamilyRow defaults{"Movie", zephrons_descriptor_Movie, {}, lists, 0, false};
  defaults.deterministic = false;  // the stages' stream runs on
  defaults.time = 3;
  defaults.out_of_range = {{{"HowMany", 1e9}, {"MaxLife", 1e12}, {"MaxDepth", 1e12}},
                           {{"Quantity", 1e9}, {"Spread", 1e9}, {"Intensity", 1e12}},
                           {{"Mould", 1}, {"Mouldiness", 1e9}, {"Mould Spread", 1e12}, {"Mould Densit", -1e9}},
                           {{"Hair Size", 1e9}, {"New Hair", 7}},
                           {{"Defocus", 1}, {"Image Focus", 1e6}, {"Grain Focus", 1e6}, {"Grain Red", 1e12}},
                           {{"Wear & Weave", 1}, {"Sprocket Wea", 1e12}, {"Dim", -1e9}, {"Auto Flicker", 1}}};
  FamilyRow look = defaults;
  look.label = "Movie1897";
  look.settings = {{0, k1897}};
  look.out_of_range = {};
  return {defaults, look};
}

FAMILY_CHECKS(Movie, movie_rows());
FAMILY_EXTRA_CHECKS(Movie)

using family_checks::HandleDrag;

// 200 x 120: the hot spot's handle 0.9 x 100 right of the centre, dragged
// to 50 ("Radius" 0.5); set one's left marker from 70 to 100 ("Drift" #31
// 0.5), which takes its right one to 190, dragged to 140 ("Spread" #32
// 0.2); the mould crosshair from (80, 48) to the middle.
HANDLE_DRAGS(Movie,
             HandleDrag{"HotSpotAndScratchOne",
                        "Zephrons.Movie",
                        200,
                        120,
                        {},
                        "press 189.5 59.5; drag 149.5 59.5; release 149.5 59.5; "
                        "press 69.5 59.5; drag 99.5 59.5; release 99.5 59.5; "
                        "press 189.5 59.5; drag 139.5 59.5; release 139.5 59.5",
                        {{3, 0.5}, {30, 0.5}, {31, 0.2}}},
             HandleDrag{"MouldCentre",
                        "Zephrons.Movie",
                        200,
                        120,
                        {"--set", "Mould=1", "--set", "Projection=0"},
                        "press 79.5 71.5; drag 99.5 59.5; release 99.5 59.5",
                        {{18, 0.5}, {19, 0.5}}});

}  // namespace
