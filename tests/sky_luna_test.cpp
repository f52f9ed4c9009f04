// Luna: the Moon's age from a date, the terminator on a synthetic picture,
// the blend, presets and panel rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "sky/Luna/Luna.h"
#include "sky/Luna/moon_phase.h"

const PluginDescriptor& zephrons_descriptor_Luna();

namespace {

LunaDate date_of(const char* text) {
  LunaDate d{0, 0, 0, 0, 0};
  EXPECT_TRUE(parse_luna_date(text, &d)) << text;
  return d;
}

TEST(LunaDate, PhaseOfKnownDates) {
  // Full and new Moons of 2000 and 2024 (21 Jan 2000 04:40 full, 6 Jan 2000
  // 18:14 new, 25 Jan 2024 17:54 full, 8 Apr 2024 18:21 new, the eclipse).
  struct Case {
    const char* text;
    double phase;
  } cases[] = {{" 19/03/1972/06/00", 14.607},
               {"21/01/2000/04/40", 49.997},
               {"6/1/2000/18/14", 99.967},
               {"08/04/2024/18/21", 99.998},
               {" 25/ 01/ 2024/ 17/ 54", 49.992}};
  for (const auto& c : cases) EXPECT_NEAR(phase_percent(date_of(c.text)), c.phase, 0.0015) << c.text;
  EXPECT_DOUBLE_EQ(julian_date(date_of(" 19/03/1972/06/00")), 2441395.75);
  EXPECT_DOUBLE_EQ(julian_date(date_of("1/1/2000/12/0")), 2451545.0);
  double days = 0;
  moon_phase(julian_date(date_of(" 19/03/1972/06/00")), &days);
  EXPECT_NEAR(days, 4.31, 0.005);
}

TEST(LunaDate, DayCountIsGregorianThroughout) {
  struct Case {
    const char *later, *earlier;
    int days;
  } cases[] = {{"15/10/1582/0/0", "4/10/1582/0/0", 11},
               {"1/3/2001/0/0", "28/2/2001/0/0", 1},
               {"1/3/2000/0/0", "28/2/2000/0/0", 2},
               {"1/2/2024/0/0", "32/1/2024/0/0", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(julian_day_number(date_of(c.later)) - julian_day_number(date_of(c.earlier)), c.days) << c.later;
  EXPECT_EQ(julian_day_number(date_of("1/1/2000/0/0")), 2451545);
}

TEST(LunaDate, ShortOrHugeTextsAreSafe) {
  LunaDate d{7, 7, 7, 7, 7};
  for (const char* bad : {"12/05/2020", "", "12-05-2020-06-00", "a/b/c/d/e", "1/2/3/4/"})
    EXPECT_FALSE(parse_luna_date(bad, &d)) << bad;
  EXPECT_EQ(d.day, 7);
  // Years far beyond 32 bits: the day count is held in 64 bits.
  const double p = phase_percent(date_of("1/1/99999999999999999999/0/0"));
  EXPECT_TRUE(p >= 0 && p < 100) << p;
  EXPECT_EQ(julian_day_number(date_of("1/3/3999999/0/0")) - julian_day_number(date_of("1/3/3999998/0/0")), 365);
  EXPECT_EQ(julian_day_number(date_of("1/3/4000000/0/0")) - julian_day_number(date_of("1/3/3999999/0/0")), 366);

  // Through the panel: a short text leaves Phase alone, a full one sets it.
  EffectHarness h(zephrons_descriptor_Luna(), 16, 16);
  CWidget* text = nullptr;
  for (int i = 0; i < h.node()->num_controls(); ++i)
    if (h.node()->control(i)->name() == "Date:dd/mm/y") {
      text = h.node()->control(i);
      break;
    }
  ASSERT_NE(text, nullptr);
  auto type = [&](const char* t) {
    static_cast<CText*>(text)->set_text(t, std::strlen(t));
    h.node()->notify_control_changed(text, 2, 0);
  };
  type("12/05/2020");
  EXPECT_EQ(static_cast<CNumeric*>(h.control("Phase"))->value(), 40);
  type("21/01/2000/04/40");
  EXPECT_NEAR(static_cast<CNumeric*>(h.control("Phase"))->value(), 49.997, 0.0015);
}

// A synthetic Moon: grey 200 (25600 in the layer) on the whole disc.
std::vector<unsigned char> flat_moon() {
  std::vector<unsigned char> m(600 * 600, 0);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 600; ++x)
      if ((x - 300) * (x - 300) + (y - 300) * (y - 300) <= 297 * 297) m[(size_t)y * 600 + x] = 200;
  return m;
}

struct FlatMoon {
  std::vector<unsigned char> bytes = flat_moon();
  EffectHarness h{zephrons_descriptor_Luna(), 64, 64};
  FlatMoon() {
    static_cast<Luna*>(h.node()->effect)->moon_bytes = bytes.data();
    h.set_number("Moon Radius", 0.8);  // r = 25.6 about (32, 32)
    h.set_number("Phase Soft", 0);
    h.set_bool("Do Glow", false);
    h.set_bool("Do Ring", false);
    h.set_colour("Sky Colour", 0, 0, 0, 1);
    h.set_number("Dark", 50);
  }
};

TEST(LunaRender, TerminatorDarkensTheSideThePhaseGives) {
  // Over a black sky the composite is (layer x 32767) >> 15: lit 25599,
  // dark trunc(25600 x 0.5) - 1 = 12799. Phase 25 puts the terminator on
  // the centre column, lit on the right; 75 lit on the left; 50 nothing
  // dark; 0 and 100 everything.
  struct Case {
    double phase;
    int left, right;
  } cases[] = {{25, 12799, 25599}, {75, 25599, 12799}, {50, 25599, 25599}, {0, 12799, 12799}, {100, 12799, 12799}};
  for (const auto& c : cases) {
    FlatMoon m;
    m.h.set_number("Phase", c.phase);
    ASSERT_EQ(m.h.render(), 1);
    for (int y = 12; y <= 52; ++y)
      for (int x = 12; x <= 52; ++x) {
        if (x == 32 || (x - 32) * (x - 32) + (y - 32) * (y - 32) > 21 * 21) continue;
        const int want = x < 32 ? c.left : c.right;
        ASSERT_EQ(out15(m.h, x, y, 0), want) << "phase " << c.phase << " at (" << x << ", " << y << ")";
        ASSERT_EQ(out15(m.h, x, y, 2), want);
      }
    EXPECT_EQ(out15(m.h, 1, 1, 0), 0);  // the sky
  }
}

TEST(LunaRender, TurnedTerminatorMatchesTheDirectOneTurned) {
  // Phase 25 with the terminator turned by 180 degrees: lit on the left.
  // The mask scales every pixel, (25600 x m) >> 15: lit (m 32767) 25599,
  // dark (m = trunc(0.5 x 32767) = 16383) 12799; then the composite takes
  // one more off each.
  FlatMoon m;
  m.h.set_number("Phase", 25);
  m.h.set_number("Phase Angle", 180);
  ASSERT_EQ(m.h.render(), 1);
  EXPECT_EQ(out15(m.h, 20, 32, 0), 25598);
  EXPECT_EQ(out15(m.h, 44, 32, 0), 12798);
  EXPECT_EQ(out15(m.h, 22, 40, 1), 25598);
  EXPECT_EQ(out15(m.h, 42, 24, 1), 12798);
}

TEST(LunaRender, FullBlendGivesTheSkyOrTheInput) {
  FlatMoon m;
  fill_noise(m.h.input(0), 9);
  m.h.set_colour("Sky Colour", 0.25, 0.5, 1, 1);
  m.h.set_number("Blend", 100);
  ASSERT_EQ(m.h.render(), 1);
  EXPECT_TRUE(m.h.output().px(32, 32)[0] == host16(8191) && m.h.output().px(32, 32)[2] == host16(32767));
  EXPECT_EQ(m.h.output().px(5, 40)[3], m.h.input(0).px(5, 40)[3]);
  m.h.set_bool("Use Sky Colo", false);
  ASSERT_EQ(m.h.render(), 1);
  EXPECT_TRUE(same_pixels(m.h.output(), m.h.input(0)));
}

TEST(LunaRender, SameFrameOnOneAndFifteenThreads) {
  auto render = [](int threads) {
    ThreadsGuard g(threads);
    EffectHarness h(zephrons_descriptor_Luna(), 96, 72);
    fill_noise(h.input(0), 4);
    h.set_option("Demos: %s", 10);  // turned terminator, glow, smoothing
    h.set_bool("Do Ring", true);
    h.set_bool("Split Ring", true);
    EXPECT_EQ(h.render(), 1);
    return std::vector<unsigned short>(h.output().img->data, h.output().img->data + 96 * 72 * 4);
  };
  EXPECT_EQ(render(1), render(15));
}

TEST(LunaPanel, PresetsAndColourModeRules) {
  EffectHarness h(zephrons_descriptor_Luna(), 16, 16);
  Luna* e = static_cast<Luna*>(h.node()->effect);
  h.set_number("Moon Red", 77);
  h.set_option("Demos: %s", 7);  // Golden
  EXPECT_TRUE(e->tint_moon.value);
  EXPECT_FALSE(e->colour_moon.value);
  EXPECT_EQ(e->moon_red.value, 77);
  EXPECT_EQ(e->tint_blue.value, 78);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(e->moon_red.disabled);
  EXPECT_FALSE(e->tint_red.disabled);
  h.set_option("Demos: %s", 10);  // Full, by daylight
  EXPECT_TRUE(e->daylight.value);
  h.set_option("Demos: %s", 0);  // Warm Cresent clears it again
  EXPECT_FALSE(e->daylight.value);
  h.set_bool("Colour Moon", false);
  h.set_bool("Tint Moon", false);
  EXPECT_TRUE(e->moon_red.disabled);
  EXPECT_TRUE(e->tint_red.disabled);
}

}  // namespace
