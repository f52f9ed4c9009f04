// The electric effects through their nodes: Lightning2, Lightning, Plasma,
// PlasmaBolt and PlasmaDisk.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "effect_harness.h"
#include "gl.h"
#include "host_pixels.h"
#include "overlay_events.h"

const PluginDescriptor& zephrons_descriptor_Lightning2();
const PluginDescriptor& zephrons_descriptor_Lightning();
const PluginDescriptor& zephrons_descriptor_Plasma();
const PluginDescriptor& zephrons_descriptor_PlasmaBolt();
const PluginDescriptor& zephrons_descriptor_PlasmaDisk();

namespace {

typedef std::vector<std::pair<std::string, double>> Settings;

void apply(EffectHarness& h, const Settings& s) {
  for (const auto& kv : s) h.set_number(kv.first, kv.second);
}

double number(EffectHarness& h, const char* name) { return static_cast<CNumeric*>(h.control(name))->value(); }

std::vector<unsigned short> pixels_of(HostImage& img) {
  const size_t n = (size_t)img.img->width * img.img->height * img.img->channels;
  return std::vector<unsigned short>(img.img->data, img.img->data + n);
}

// One frame of a fresh node: settings, inputs A (and B) filled by the
// given fills.
std::vector<unsigned short> frame_of(const PluginDescriptor& d, int w, int h, const Settings& s, double time = 0,
                                     void (*fill_b)(HostImage&) = nullptr) {
  EffectHarness e(d, w, h);
  fill_noise(e.input(0), 21);
  if (fill_b)
    fill_b(e.input(1));
  else
    fill_noise(e.input(1), 22);
  apply(e, s);
  EXPECT_EQ(e.render(time), 1);
  return pixels_of(e.output());
}

// ---------------------------------------------------------------- library through the effects

TEST(BoltFrame, GenerateOffCopiesOrDarkensToTheMinimumLight) {
  // 12345 x trunc(0.5 x 32768) >> 15 = 6172; alpha stays.
  struct Case {
    int mode;
    double min_light;
    int want;
  } cases[] = {{0, 50, 12345}, {1, 100, 12345}, {1, 50, 6172}, {1, 0, 0}};
  for (const PluginDescriptor* d : {&zephrons_descriptor_Lightning(), &zephrons_descriptor_Lightning2()})
    for (const Case& c : cases) {
      EffectHarness h(*d, 9, 7);
      fill15(h.input(0), 12345, 12345, 12345, 777);
      h.set_number("Generate", 0);
      h.set_option("Mode: %s", c.mode);
      h.set_number("MinEnvLight", c.min_light);
      ASSERT_EQ(h.render(), 1);
      EXPECT_TRUE(every_pixel_is(h.output(), host16(c.want), host16(c.want), host16(c.want), host16(777)))
          << d->type_name << " mode " << c.mode << " at " << c.min_light;
    }
}

TEST(Lightning, StartOnEndStampsOneSpot) {
  // Every stem point, branch and twig lies on the start, (32, 24): the
  // stamps (5 x 5 at this size) cover columns 30..34 and rows 22..26 only.
  // "Glow Bri" 0 leaves the layer as stamped, and Add over black shows it.
  // Seed 1 draws a straight stem, seed 2 one with a middle point.
  for (int seed : {1, 2}) {
    EffectHarness h(zephrons_descriptor_Lightning(), 64, 48);
    fill15(h.input(0), 0, 0, 0, 4321);
    h.set_number("Start_X", 0.5);
    h.set_number("Start_Y", 0.5);
    h.set_number("End_X", 0.5);
    h.set_number("End_Y", 0.5);
    h.set_number("Glow Bri", 0);
    h.set_number("Seed", seed);
    ASSERT_EQ(h.render(), 1);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool spot = x >= 30 && x <= 34 && y >= 22 && y <= 26;
        if (!spot) {
          ASSERT_EQ(v15(h.output(), x, y, 0), 0) << seed << ": " << x << " " << y;
          ASSERT_EQ(v15(h.output(), x, y, 2), 0) << seed << ": " << x << " " << y;
        }
        ASSERT_EQ(v15(h.output(), x, y, 3), 4321) << x << " " << y;
      }
    EXPECT_GT(v15(h.output(), 32, 24, 2), 1000) << seed;
  }
}

// Counts the primitives of each GL mode drawn while it is installed.
struct PrimitiveCount {
  static int* counts() {
    static int c[16];
    return c;
  }
  PrimitiveCount() {
    std::memset(counts(), 0, sizeof(int) * 16);
    static const HostGL table = {[](unsigned mode) { ++counts()[mode & 15]; },
                                 [] {},
                                 [](float, float) {},
                                 [](unsigned short, unsigned short, unsigned short, unsigned short) {},
                                 [](float) {},
                                 [](float) {},
                                 [](unsigned) {},
                                 [](unsigned) {},
                                 [](unsigned, unsigned) {},
                                 [](unsigned, unsigned) {},
                                 [](float, float, float, float) {}};
    host_set_gl(&table);
  }
  ~PrimitiveCount() { host_set_gl(nullptr); }
  int line_loops() const { return counts()[2]; }
};

TEST(Lightning2, ThreePointsDisableTheOthersAndDrawThreeCrosshairs) {
  EffectHarness h(zephrons_descriptor_Lightning2(), 80, 60);
  h.set_number("Points", 3);
  for (int k = 1; k <= 9; ++k)
    for (const char* axis : {"_X", "_Y"}) {
      const std::string name = "Point " + std::to_string(k) + axis;
      EXPECT_EQ(h.control(name)->is_enabled(), k <= 3) << name;
    }
  {
    PrimitiveCount count;
    h.node()->draw_overlay(nullptr);
    EXPECT_EQ(count.line_loops(), 3);  // one handle square per crosshair
  }
  h.set_number("Points", 7);
  EXPECT_TRUE(h.control("Point 7_Y")->is_enabled());
  EXPECT_FALSE(h.control("Point 8_X")->is_enabled());
  PrimitiveCount count;
  h.node()->draw_overlay(nullptr);
  EXPECT_EQ(count.line_loops(), 7);
}

// ---------------------------------------------------------------- PlasmaDisk

TEST(PlasmaDisk, RadiusIsKeptAboveBranching) {
  // A saved node with "Branching" 0.6 over "Radius" 0.4 renders as the
  // swapped pair and shows it; equal values lift "Radius" by 0.0001.
  EffectHarness swapped(zephrons_descriptor_PlasmaDisk(), 64, 48);
  fill_noise(swapped.input(0), 21);
  swapped.set_number("Radius", 0.4, false);
  swapped.set_number("Branching", 0.6, false);
  ASSERT_EQ(swapped.render(5), 1);
  EXPECT_DOUBLE_EQ(number(swapped, "Radius"), 0.6);
  EXPECT_DOUBLE_EQ(number(swapped, "Branching"), 0.4);
  EffectHarness plain(zephrons_descriptor_PlasmaDisk(), 64, 48);
  fill_noise(plain.input(0), 21);
  plain.set_number("Radius", 0.6, false);
  plain.set_number("Branching", 0.4, false);
  ASSERT_EQ(plain.render(5), 1);
  EXPECT_TRUE(same_pixels(swapped.output(), plain.output()));

  EffectHarness equal(zephrons_descriptor_PlasmaDisk(), 64, 48);
  equal.set_number("Radius", 0.45, false);
  equal.set_number("Branching", 0.45, false);
  ASSERT_EQ(equal.render(), 1);
  EXPECT_DOUBLE_EQ(number(equal, "Radius"), 0.45 + 0.0001);
  EXPECT_DOUBLE_EQ(number(equal, "Branching"), 0.45);
}

TEST(PlasmaDisk, NoBoltsAndNoFingerGiveInputA) {
  EffectHarness h(zephrons_descriptor_PlasmaDisk(), 40, 30);
  fill_noise(h.input(0), 3);
  h.set_number("Power", 0);
  for (double t : {0.0, 17.0}) {
    ASSERT_EQ(h.render(t), 1);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(h.output().px(x, y)[c], host16(h.input(0).px(x, y)[c] >> 1)) << x << " " << y << " " << c;
  }
}

TEST(PlasmaDisk, FingersWhoseSectorsCoverTheCircleStillEnd) {
  // At width 1920 "Attract" 100 is a strength of 1920 / 720 = 2.67: each
  // finger shuts out +-120 degrees, and fingers at 90 and 270 degrees
  // inside the disc leave no angle for a bolt. The redraws stop once the
  // table's pairs are used up. Rendered in a child that an alarm ends.
  const pid_t child = fork();
  if (child == 0) {
    alarm(120);
    smp_set_threads(1);
    int status = 1;
    {
      EffectHarness h(zephrons_descriptor_PlasmaDisk(), 1920, 64);
      h.set_bool("User Bolts", true);
      h.set_number("Bolts", 100);
      h.set_number("Radius", 0.05);
      h.set_number("Branching", 0.02);
      h.set_bool("Use Finger A", true);
      h.set_bool("Use Finger B", true);
      h.set_number("Attract A", 100);
      h.set_number("Attract B", 100);
      h.set_number("A Centre_X", 0.5);
      h.set_number("A Centre_Y", 0.5 + 20.0 / 64);
      h.set_number("B Centre_X", 0.5);
      h.set_number("B Centre_Y", 0.5 - 20.0 / 64);
      status = h.render(3) == 1 ? 0 : 2;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the frame did not end (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------- Plasma

void fill_black(HostImage& img) { fill15(img, 0, 0, 0, 32767); }
void fill_red_2556(HostImage& img) { fill15(img, 2556, 0, 0, 32767); }
void fill_red_2557(HostImage& img) { fill15(img, 2557, 0, 0, 32767); }

TEST(Plasma, WobbleTwoRepeatsEveryThreeFrames) {
  // Phase (n % 3) / 2: 0, 0.5, 1, 0, ...
  const Settings s = {{"Stem Wobble", 2}, {"Branch Wobbl", 2}, {"Twig Wobble", 2}};
  const auto f0 = frame_of(zephrons_descriptor_Plasma(), 72, 54, s, 0);
  const auto f1 = frame_of(zephrons_descriptor_Plasma(), 72, 54, s, 1);
  const auto f3 = frame_of(zephrons_descriptor_Plasma(), 72, 54, s, 3);
  EXPECT_EQ(f0, f3);
  EXPECT_NE(f0, f1);
}

TEST(Plasma, OnlyGuideRedAbove2556MovesTheStems) {
  const Settings none;
  const auto black = frame_of(zephrons_descriptor_Plasma(), 72, 54, none, 4, fill_black);
  EXPECT_EQ(black, frame_of(zephrons_descriptor_Plasma(), 72, 54, none, 4, fill_red_2556));
  EXPECT_NE(black, frame_of(zephrons_descriptor_Plasma(), 72, 54, none, 4, fill_red_2557));
}

// ---------------------------------------------------------------- PlasmaBolt

TEST(PlasmaBolt, ABranchWindowThatEndsBeforeItStartsDrawsNoBranch) {
  // "Branch Start" also sets the stems' lengths, so it stays 60 throughout:
  // closing the window (end 40) draws what no branches at all draws, and an
  // open one (end 100) does not.
  const Settings crossed = {{"Branch Start", 60}, {"Branch End", 40}};
  const Settings none = {{"Branch Start", 60}, {"Branch End", 40}, {"Branch Densi", 0}};
  const Settings open = {{"Branch Start", 60}, {"Branch End", 100}};
  const auto no_branches = frame_of(zephrons_descriptor_PlasmaBolt(), 96, 64, none, 2);
  EXPECT_EQ(frame_of(zephrons_descriptor_PlasmaBolt(), 96, 64, crossed, 2), no_branches);
  EXPECT_NE(frame_of(zephrons_descriptor_PlasmaBolt(), 96, 64, open, 2), no_branches);
}

TEST(PlasmaBolt, GuideHandlesWritePercentsOfTheStartEndDistance) {
  // 100 x 100: Start (20, 80), End (80, 20), 84.85 apart. "Percent Draw"
  // 50 puts handle 3 at (50, 50), "Branch Start" 20 handle 1 at (32, 68),
  // "Branch End" 40 handle 2 at (44, 56). A drag to (110, -10) lies
  // 127.28 from the start: 150 percent, which "Percent Draw" takes and the
  // branch window holds to 100. With the start on the end nothing is
  // written.
  struct Case {
    double end_x, end_y;
    float press_x, press_y;
    const char* control;
    double want;
  } cases[] = {
      {0.8, 0.2, 50, 50, "Percent Draw", 150}, {0.8, 0.2, 32, 68, "Branch Start", 100},
      {0.8, 0.2, 44, 56, "Branch End", 100},   {0.8, 0.2, 50, 50, "Branch Start", 20},
      {0.2, 0.8, 20, 80, "Percent Draw", 50},  {0.2, 0.8, 20, 80, "Branch End", 40},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_PlasmaBolt(), 100, 100);
    h.set_number("Percent Draw", 50);
    h.set_number("Branch End", 40);
    h.set_number("End_X", c.end_x);
    h.set_number("End_Y", c.end_y);
    h.node()->draw_overlay(nullptr);
    OverlayEvent press = overlay_event(c.press_x, c.press_y), drag = overlay_event(110, -10, 1),
                 release = overlay_event(110, -10);
    h.node()->overlay_mouse(nullptr, 0, &press);
    h.node()->overlay_mouse(nullptr, 1, &drag);
    h.node()->overlay_mouse(nullptr, 2, &release);
    EXPECT_NEAR(number(h, c.control), c.want, 1e-3) << c.control << " pressed at " << c.press_x;
  }
}

// ---------------------------------------------------------------- all five

struct Electric {
  const char* name;
  const PluginDescriptor& (*descriptor)();
  Settings wide;  // settings whose strokes and glow cross many rows
};

const Electric kElectric[] = {
    {"Lightning2",
     zephrons_descriptor_Lightning2,
     {{"Thickness", 500}, {"IntWobble", 50}, {"Mode: %s", 1}, {"MinEnvLight", 30}, {"Smoothing Po", 33}}},
    {"Lightning", zephrons_descriptor_Lightning, {{"Thickness", 500}, {"IntWobble", 40}, {"BrDensity", 400}}},
    {"Plasma", zephrons_descriptor_Plasma, {{"Thickness", 500}, {"Bolts", 9}, {"Mode: %s", 1}}},
    {"PlasmaBolt", zephrons_descriptor_PlasmaBolt, {{"Thickness", 500}, {"Bolts", 12}, {"Jitter", 60}}},
    {"PlasmaDisk",
     zephrons_descriptor_PlasmaDisk,
     {{"User Bolts", 1}, {"Thick", 500}, {"Bolts", 9}, {"Use Finger A", 1}, {"A Centre_X", 0.7}}},
};

TEST(ElectricEffects, OneAndFifteenThreadsAndFreshNodesAgree) {
  for (const Electric& e : kElectric) {
    std::vector<unsigned short> first;
    for (int threads : {1, 15, 15}) {
      ThreadsGuard g(threads);
      EffectHarness h(e.descriptor(), 61, 43);
      fill_noise(h.input(0), 5);
      fill_noise(h.input(1), 7);
      apply(h, e.wide);
      ASSERT_EQ(h.render(7), 1) << e.name;
      const auto got = pixels_of(h.output());
      if (first.empty()) first = got;
      EXPECT_EQ(got, first) << e.name << " on " << threads << " threads";
      ASSERT_EQ(h.render(7), 1) << e.name;
      EXPECT_EQ(pixels_of(h.output()), first) << e.name << ", second frame of a node";
      // The composite's alpha is replaced by input A's.
      for (int y = 0; y < 43; ++y)
        for (int x = 0; x < 61; ++x)
          ASSERT_EQ(h.output().px(x, y)[3], host16(h.input(0).px(x, y)[3] >> 1)) << e.name << " " << x << " " << y;
    }
  }
}

TEST(ElectricEffects, OnePixelFramesRender) {
  for (const Electric& e : kElectric)
    for (const auto& size : {std::make_pair(1, 37), std::make_pair(53, 1), std::make_pair(1, 1)}) {
      EffectHarness h(e.descriptor(), size.first, size.second);
      fill_noise(h.input(0), 9);
      if (std::string(e.name).rfind("Lightning", 0) == 0) h.set_number("IntWobble", 50);
      apply(h, e.wide);
      EXPECT_EQ(h.render(3), 1) << e.name << " " << size.first << "x" << size.second;
    }
}

TEST(ElectricEffects, SavedValuesPastTheRangesRenderWithinTheirArrays) {
  // Each would run past a fixed array: Lightning2's resampling arrays,
  // Plasma's path scratch after subdivision, PlasmaDisk's bolt records.
  struct Case {
    const PluginDescriptor& (*descriptor)();
    Settings s;
  } cases[] = {
      {zephrons_descriptor_Lightning2, {{"Smoothing Po", 20000}, {"Points", 40}}},
      {zephrons_descriptor_Lightning2, {{"Smoothing Po", -5}, {"Points", -3}, {"BrDensity", 1e9}}},
      {zephrons_descriptor_Plasma, {{"Path Points", 100000}, {"Bolts", 300}}},
      {zephrons_descriptor_PlasmaDisk, {{"Power", 1e7}}},
      {zephrons_descriptor_PlasmaDisk, {{"User Bolts", 1}, {"Bolts", 5000}}},
      {zephrons_descriptor_PlasmaDisk, {{"User Branch", 1}, {"Branch Densi", 1000}, {"Seed", -40}}},
      {zephrons_descriptor_PlasmaBolt, {{"Bolts", 1e6}, {"Percent Draw", 400}, {"Life Wobble", 0}}},
  };
  for (const Case& c : cases) {
    EffectHarness h(c.descriptor(), 48, 36);
    fill_noise(h.input(0), 1);
    apply(h, c.s);
    EXPECT_EQ(h.render(5), 1) << c.descriptor().type_name;
  }
}

}  // namespace
