// PixFly: a still picture stays put without forces, how particles on one
// pixel combine, the time matte's release order and cap, the demos, the
// enable rules and repeatability across thread counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect_harness.h"
#include "flock/PixFly/PixFly.h"
#include "host_pixels.h"
#include "overlay_events.h"
#include "simulation_frames.h"

const PluginDescriptor& zephrons_descriptor_PixFly();

namespace {

PixFly* effect_of(EffectHarness& h) { return static_cast<PixFly*>(h.node()->effect); }

// The n-th control (0-based) of that panel name: "Gravity" is a switch and
// a number.
CWidget* nth(EffectHarness& h, const std::string& name, int n) {
  for (int i = 0; i < h.node()->num_controls(); ++i)
    if (h.node()->control(i)->name() == name && n-- == 0) return h.node()->control(i);
  ADD_FAILURE() << "no control " << name;
  return nullptr;
}

void set_nth(EffectHarness& h, const std::string& name, int n, double v) {
  CWidget* w = nth(h, name, n);
  ControlValue cv;
  cv.v[0] = v;
  w->set_static(cv);
  h.node()->notify_control_changed(w, 1, h.node()->current_time());
}

// Every force off.
void still(EffectHarness& h) {
  h.set_bool("Gravity", false);
  h.set_bool("Turbulence", false);
  h.set_bool("Wind", false);
  h.set_bool("Sink", false);
}

void set_pixel(HostImage& img, int x, int y, int r, int g, int b, int a) {
  unsigned short* p = img.px(x, y);
  p[0] = host16(r);
  p[1] = host16(g);
  p[2] = host16(b);
  p[3] = host16(a);
}

void expect_pixel(HostImage& img, int x, int y, int r, int g, int b, int a) {
  const unsigned short* p = img.px(x, y);
  EXPECT_EQ(p[0], host16(r)) << x << "," << y;
  EXPECT_EQ(p[1], host16(g)) << x << "," << y;
  EXPECT_EQ(p[2], host16(b)) << x << "," << y;
  EXPECT_EQ(p[3], host16(a)) << x << "," << y;
}

TEST(PixFly, WithoutForcesThePixelLookGivesInputA) {
  EffectHarness h(zephrons_descriptor_PixFly(), 37, 23);
  fill_noise(h.input(0), 7);
  still(h);
  const std::vector<unsigned short> a = frame_samples(h.input(0));
  for (int f = 0; f < 30; ++f) {
    ASSERT_EQ(h.render(f), 1);
    ASSERT_EQ(frame_samples(h.output()), a) << "frame " << f;
  }
}

TEST(PixFly, PixelAveragesAndSingleKeepsTheLaterParticle) {
  const struct {
    const char* look;
    int want[4];
  } cases[] = {
      // (1000 + 3001) / 2 and so on, integer division
      {"Pixel", {2000, 10000, 16383, 24000}},
      {"Single", {3001, 20000, 32767, 32767}},  // particle 1 comes later
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.look);
    EffectHarness h(zephrons_descriptor_PixFly(), 4, 2);
    h.input(0).fill(0, 0, 0, 65535);
    set_pixel(h.input(0), 0, 0, 1000, 0, 0, 15233);
    set_pixel(h.input(0), 1, 0, 3001, 20000, 32767, 32767);
    still(h);
    h.set_option("Particle: %s", c.look == std::string("Pixel") ? 0 : 2);
    ASSERT_EQ(h.render(0), 1);
    // Particle 0 (home 0, 0) now lies on pixel (1, 0).
    PixFly* e = effect_of(h);
    e->px[0] = 1.5f;
    e->py[0] = 0.25f;
    ASSERT_EQ(h.render(1), 1);
    const int* w = c.want;
    // The alpha is always input A's.
    expect_pixel(h.output(), 1, 0, w[0], w[1], w[2], 32767);
    expect_pixel(h.output(), 0, 0, 0, 0, 0, 15233);  // emptied
    expect_pixel(h.output(), 2, 0, 0, 0, 0, 32767);
  }
}

TEST(PixFly, SumsHoldManyBrightParticlesOnOnePixel) {
  // 300 x 240 = 72000 white particles on one pixel: 72000 x 32767 is past
  // the int range, and the average must still be white.
  EffectHarness h(zephrons_descriptor_PixFly(), 300, 240);
  h.input(0).fill(65535, 65535, 65535, 65535);
  still(h);
  ASSERT_EQ(h.render(0), 1);
  PixFly* e = effect_of(h);
  for (int k = 0; k < 300 * 240; ++k) {
    e->px[k] = 10.5f;
    e->py[k] = 20.5f;
  }
  ASSERT_EQ(h.render(1), 1);
  expect_pixel(h.output(), 10, 20, 32767, 32767, 32767, 32767);
  expect_pixel(h.output(), 11, 20, 0, 0, 0, 32767);
}

// Input B in three columns of grey: level 0, 16000 and 30000.
void three_levels(EffectHarness& h) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const int v = x < 2 ? 0 : (x < 4 ? 16000 : 30000);
      set_pixel(h.input(1), x, y, v, v, v, 32767);
    }
}

TEST(PixFly, TheTimeMatteReleasesInLevelOrderAndTheFixedLevelCapsIt) {
  // Gravity alone (no friction); with "TM Jitter" 0 a pixel's release
  // level is its luma. Step t releases levels up to trunc(t x 32767 / F);
  // "TM Fixed" caps that at trunc(50 x 327.67) = 16383.
  const struct {
    double full_range;
    bool fixed;
    int steps;           // frames rendered: steps 0 .. steps - 1
    bool moved[3];       // per column group after those steps
  } cases[] = {
      {25, false, 1, {true, false, false}},   // step 0: level 0 only
      {25, false, 14, {true, true, false}},   // step 13: 17039
      {25, false, 24, {true, true, true}},    // step 23: 30145
      {1, false, 2, {true, true, true}},      // step 1: 32767
      {1, true, 6, {true, true, false}},      // capped at 16383
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.full_range) + (c.fixed ? " fixed" : "") + " " + std::to_string(c.steps));
    EffectHarness h(zephrons_descriptor_PixFly(), 6, 4);
    fill_noise(h.input(0), 3);
    three_levels(h);
    still(h);
    h.set_bool("Gravity", true);
    h.set_bool("Friction", false);
    h.set_bool("Use Time Mat", true);
    h.set_number("TM Jitter", 0);
    h.set_number("TMFullRangeF", c.full_range);
    h.set_bool("TM Fixed", c.fixed);
    h.set_number("TM Fixed Fro", 50);
    for (int f = 0; f < c.steps; ++f) ASSERT_EQ(h.render(f), 1);
    PixFly* e = effect_of(h);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        const int k = y * 6 + x;
        const bool moved = c.moved[x / 2];
        // Gravity 270 degrees pulls released particles down; the others
        // wait on their home pixels.
        EXPECT_EQ(e->pvy[k] < 0, moved) << x << "," << y;
        EXPECT_EQ((e->flags[k] & kPixWaiting) == 0, moved) << x << "," << y;
        if (!moved) {
          EXPECT_EQ((int)e->py[k], y);
        }
      }
  }
}

TEST(PixFly, EveryDemoRestartsAndSetsItsControls) {
  // Demo, its look, "PreRoll", "Vel Jitter", "Sink", "Use Time Mat",
  // "Wind", "Back Image: %s".
  const struct {
    int index;  // 0-based
    int look;
    double preroll, jitter;
    bool sink, time_matte, wind;
    int back;
  } cases[] = {
      {0, 1, 25, 10, false, false, false, 1}, {1, 1, 25, 10, false, false, true, 1},
      {2, 1, 25, 10, true, false, false, 1},  {3, 1, 25, 10, true, false, true, 1},
      {4, 1, 5, 100, true, false, false, 1},  {5, 1, 5, 100, false, true, false, 1},
      {6, 4, 5, 100, false, true, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EffectHarness h(zephrons_descriptor_PixFly(), 40, 30);
    fill_noise(h.input(0), 11);
    // Default gravity and swirl scatter the picture first.
    for (int f = 0; f < 6; ++f) ASSERT_EQ(h.render(f), 1);
    const std::vector<unsigned short> a = frame_samples(h.input(0));
    ASSERT_NE(frame_samples(h.output()), a);
    h.set_option("Demos: %s", c.index);
    PixFly* e = effect_of(h);
    EXPECT_EQ(e->look.value, c.look);
    EXPECT_EQ(e->preroll.value, c.preroll);
    EXPECT_EQ(e->velocity_jitter.value, c.jitter);
    EXPECT_EQ(e->sink_on.value, c.sink);
    EXPECT_EQ(e->use_time_matte.value, c.time_matte);
    EXPECT_EQ(e->wind_on.value, c.wind);
    EXPECT_EQ(e->back_image.value, c.back);
    ASSERT_EQ(h.render(6), 1);
    if (c.look == kPixLookPixel) {
      EXPECT_EQ(frame_samples(h.output()), a);
    } else {
      // Evap at age 0 takes the colour whole; the reveal over input A then
      // gives (P x 32767) >> 15 per colour channel.
      HostImage& in = h.input(0);
      for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 40; x += 9) {
          const unsigned short* p = in.px(x, y);
          expect_pixel(h.output(), x, y, (p[0] / 2) * 32767 >> 15, (p[1] / 2) * 32767 >> 15,
                       (p[2] / 2) * 32767 >> 15, p[3] / 2);
        }
    }
  }
}

TEST(PixFly, EnableRules) {
  EffectHarness h(zephrons_descriptor_PixFly(), 8, 8);
  const char* sink_group[] = {"Suction_X", "Suction_Y", "Sink Radius", "Sink Strengt",
                              "Hole Radius", "Sink Swirl", "Strength Rat"};
  for (bool on : {false, true, false}) {
    h.set_bool("Sink", on);
    for (const char* n : sink_group) EXPECT_EQ(h.control(n)->is_enabled(), on) << n;
  }
  h.set_bool("Wind", true);
  EXPECT_TRUE(h.control("Wind Spread")->is_enabled());
  h.set_bool("Multi Direct", true);
  ASSERT_EQ(h.render(0), 1);  // the frame applies every rule again
  EXPECT_FALSE(h.control("Wind Spread")->is_enabled());
  EXPECT_TRUE(h.control("Wind Speed")->is_enabled());
  const struct {
    bool time_matte, fixed, available;
  } fixed_from[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const auto& c : fixed_from) {
    h.set_bool("Use Time Mat", c.time_matte);
    h.set_bool("TM Fixed", c.fixed);
    EXPECT_EQ(h.control("TM Fixed Fro")->is_enabled(), c.available) << c.time_matte << c.fixed;
  }
  set_nth(h, "Gravity", 0, 0);
  EXPECT_FALSE(nth(h, "Gravity", 1)->is_enabled());
  EXPECT_FALSE(h.control("GravAngle")->is_enabled());
}

TEST(PixFly, SinkHandlesAnswerOnlyWhileTheSinkPulls) {
  const int W = 200, H = 100;
  const struct {
    double strength;
    double x_after;
  } cases[] = {{0, 0.5}, {2, 0.6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strength);
    EffectHarness h(zephrons_descriptor_PixFly(), W, H);
    h.set_bool("Sink", true);
    h.set_number("Sink Strengt", c.strength);
    h.node()->draw_overlay(nullptr);
    OverlayEvent press = overlay_event(0.5f * W, 0.5f * H, 0);
    h.node()->overlay_mouse(nullptr, 0, &press);
    OverlayEvent drag = overlay_event(0.6f * W, 0.5f * H, 1);
    h.node()->overlay_mouse(nullptr, 1, &drag);
    OverlayEvent release = overlay_event(0.6f * W, 0.5f * H, 0);
    h.node()->overlay_mouse(nullptr, 2, &release);
    EXPECT_NEAR(static_cast<CNumeric*>(h.control("Suction_X"))->value(), c.x_after, 1e-4);
  }
  // The radial wind has no cone: its ends cannot be hit.
  EffectHarness h(zephrons_descriptor_PixFly(), W, H);
  h.set_bool("Wind", true);
  h.node()->draw_overlay(nullptr);
  PixFly* e = effect_of(h);
  EXPECT_GT(e->spread_handle.end_x[0], 0);
  h.set_bool("Multi Direct", true);
  h.node()->draw_overlay(nullptr);
  EXPECT_EQ(e->spread_handle.end_x[0], -10000.0f);
  EXPECT_EQ(e->spread_handle.end_y[1], -10000.0f);
}

TEST(PixFly, OneAndFifteenThreadsGiveTheSameFrames) {
  for (int demo : {4, 3, 6}) {
    SCOPED_TRACE(demo);
    expect_same_frames_on_1_and_15_threads(zephrons_descriptor_PixFly(), 90, 61, 10, [&](EffectHarness& h) {
      fill_noise(h.input(0), 5);
      fill_noise(h.input(1), 6);
      h.set_option("Demos: %s", demo);
      if (demo == 3) h.set_option("Particle: %s", 1);  // Smear
    });
  }
}

}  // namespace
