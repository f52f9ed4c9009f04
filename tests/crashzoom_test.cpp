// CrashZoom: identity cases, flat fields, and pixels worked out from the
// Bresenham walk on a horizontal ramp.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_CrashZoom();

namespace {

TEST(CrashZoom, NoMovementGivesTheInputBack) {
  struct Case {
    double speed, clear;
    int sample;  // 0-based option index
  } cases[] = {{0, 0, 0}, {0, 0, 3}, {150, 10, 2}, {-80, 10, 1}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_CrashZoom(), 61, 37);
    fill_noise(h.input(0), 7);
    h.set_number("Speed", c.speed);
    h.set_number("Clear Radius", c.clear);
    h.set_option("Sample: %s", c.sample);
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << c.speed << " " << c.clear << " " << c.sample;
  }
}

TEST(CrashZoom, FlatStaysFlat) {
  EffectHarness h(zephrons_descriptor_CrashZoom(), 80, 50);
  h.input(0).fill(host16(1234), host16(20000), host16(32767), host16(5000));
  h.set_number("Speed", 60);
  h.set_number("Clear Radius", 0.1);
  h.set_option("Sample: %s", 3);
  h.set_number("Centre_X", 0.8);
  ASSERT_EQ(h.render(), 1);
  ASSERT_TRUE(every_pixel_is(h.output(), host16(1234), host16(20000), host16(32767), host16(5000)));
}

// Lines of more than 2^17 full-scale samples: the sums need 64 bits.
TEST(CrashZoom, LongLinesOnTheFinestGridStayFlat) {
  smp_set_threads(0);
  EffectHarness h(zephrons_descriptor_CrashZoom(), 3400, 1);
  h.input(0).fill(65535, 65535, 65535, 65535);
  h.set_number("Centre_X", -2.5);
  h.set_number("Clear Radius", 0);
  h.set_number("Speed", 200);
  h.set_option("Sample: %s", 3);
  ASSERT_EQ(h.render(), 1);
  for (int x = 0; x < 3400; x += 97) ASSERT_EQ(h.output().px(x, 0)[0], 65535) << x;
  EXPECT_EQ(h.output().px(3399, 0)[0], 65535);
}

TEST(CrashZoom, WalksTowardsOrAwayFromTheCentre) {
  // 100 x 100, centre (50, 50), no clear circle; red = 100 x column.
  struct Case {
    double speed;
    int sample, x;
    int red;
  } cases[] = {
      // 45 px out, 0.1 * 45 = 4.5 -> ceil(-4.5) = -4: columns 91..95.
      {10, 0, 95, 9300},
      // 44 px out: columns 90..94.
      {10, 0, 94, 9200},
      // Eight sub-steps: ceil(-35.2) = -35, sub-columns 717..752 (36 samples):
      // 3 x 89, 8 x 90..93, 1 x 94 -> 328900 / 36.
      {10, 3, 94, 9136},
      // Outwards: ceil(4.5) = 5, columns 95..100 with 100 clamped to 99.
      {-10, 0, 95, 9733},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_CrashZoom(), 100, 100);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        unsigned short* p = h.input(0).px(x, y);
        p[0] = host16(100 * x);
        p[1] = host16(1000);
        p[2] = host16(50 * y);
        p[3] = 65535;
      }
    h.set_number("Clear Radius", 0);
    h.set_number("Speed", c.speed);
    h.set_option("Sample: %s", c.sample);
    ASSERT_EQ(h.render(), 1);
    const unsigned short* p = h.output().px(c.x, 50);
    EXPECT_EQ(p[0], host16(c.red)) << c.speed << " " << c.sample << " " << c.x;
    EXPECT_EQ(p[1], host16(1000));
    EXPECT_EQ(p[2], host16(2500));
    EXPECT_EQ(p[3], 65535);
  }
}

}  // namespace
