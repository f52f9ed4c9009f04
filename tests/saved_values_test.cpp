// Saved values far outside the controls' ranges, one table per effect
// family: each frame renders, in seconds, with no conversion that does not
// fit (the sanitizer build checks every one); a value that sizes work
// renders as the nearest end of its range.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "framework/controls.h"
#include "framework/long_work.h"
#include "framework/random.h"
#include "host_pixels.h"
#include "overlay_events.h"
#include "simulation_frames.h"

#define DESCRIPTOR(E) const PluginDescriptor& zephrons_descriptor_##E();
DESCRIPTOR(Clean)
DESCRIPTOR(DBlur)
DESCRIPTOR(Smudge)
DESCRIPTOR(RackDefocus)
DESCRIPTOR(CrashZoom)
DESCRIPTOR(Bombard)
DESCRIPTOR(Flock)
DESCRIPTOR(PixFly)
DESCRIPTOR(Bubbles)
DESCRIPTOR(Fireworks)
DESCRIPTOR(Particles)
DESCRIPTOR(Aurora)
DESCRIPTOR(Aurora2)
DESCRIPTOR(Clouds)
DESCRIPTOR(Clouds3D)
DESCRIPTOR(Cumulo)
DESCRIPTOR(Luna)
DESCRIPTOR(Mandelbrot)
DESCRIPTOR(NightSky)
DESCRIPTOR(Dripping)
DESCRIPTOR(HeatHaze)
DESCRIPTOR(Jitter)
DESCRIPTOR(LumaRipple)
DESCRIPTOR(Plane)
DESCRIPTOR(Transform)
DESCRIPTOR(Drops)
DESCRIPTOR(Lattice)
DESCRIPTOR(Plip)
DESCRIPTOR(Pool)
DESCRIPTOR(Pool3D)
DESCRIPTOR(RainDrops)
#undef DESCRIPTOR

namespace {

const double kNone = std::numeric_limits<double>::quiet_NaN();

struct Saved {
  const PluginDescriptor& (*effect)();
  const char* control;
  double value;
  double range_end;  // renders as this value; kNone: renders at all
  int width, height;
  const char* option = nullptr;  // a list set first, to its 0-based entry
  int entry = 0;
};

std::unique_ptr<EffectHarness> render_with(const Saved& c, double v) {
  std::unique_ptr<EffectHarness> h(new EffectHarness(c.effect(), c.width, c.height));
  fill_noise(h->input(0), 7);
  if (c.option) h->set_option(c.option, c.entry);
  EXPECT_NE(h->control(c.control), nullptr) << c.control;
  h->set_number(c.control, v);
  EXPECT_EQ(h->render(), 1) << c.effect().effect_name << " " << c.control << " " << v;
  return h;
}

void check_family(const std::vector<Saved>& cases) {
  for (const Saved& c : cases) {
    const std::string what = std::string(c.effect().effect_name) + " " + c.control + " " + std::to_string(c.value);
    WarningLog quiet;
    auto extreme = render_with(c, c.value);
    if (std::isnan(c.range_end)) continue;
    auto edge = render_with(c, c.range_end);
    EXPECT_TRUE(same_pixels(extreme->output(), edge->output())) << what;
  }
}

// ---------------------------------------------------------------- the family of conversions

TEST(SaturatingConversions, EveryFormHoldsToItsRangeAndNamesItsNaN) {
  const double nan = kNone, inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int lo, hi, nan_value, out;
  } ranged[] = {
      {1e300, 0, 32767, 0, 32767}, {-1e300, 0, 32767, 0, 0},   {inf, -5, 5, 0, 5},       {-inf, -5, 5, 0, -5},
      {nan, 0, 32767, 7, 7},       {-7.9, -100, 100, 0, -7},   {7.9, -100, 100, 0, 7},   {100.5, -100, 100, 0, 100},
      {-2147483649.0, INT_MIN, INT_MAX, 0, INT_MIN},           {2147483647.5, INT_MIN, INT_MAX, 0, INT_MAX},
  };
  for (const Case& c : ranged) EXPECT_EQ(saturate_int(c.v, c.lo, c.hi, c.nan_value), c.out) << c.v;
  // Without a NaN value, NaN is the value of the range nearest 0.
  EXPECT_EQ(saturate_int(nan, 2048, 30720), 2048);
  EXPECT_EQ(saturate_int(nan, -30, -3), -3);
  EXPECT_EQ(saturate_int(nan, -3, 30), 0);
  EXPECT_EQ(saturate_int(inf), INT_MAX);
  EXPECT_EQ(saturate_int64(1e300), INT64_MAX);
  EXPECT_EQ(saturate_int64(-1e300), INT64_MIN);
  EXPECT_EQ(saturate_int64(9223372036854775807.0), INT64_MAX);  // 2^63 itself
  EXPECT_EQ(saturate_int64(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(saturate_int64(nan), 0);
  EXPECT_EQ(saturate_int64(5e12, -1000000000000LL, 1000000000000LL), 1000000000000LL);
  // Far from every frame, both ways and for NaN.
  EXPECT_EQ(whole_or_far(1073741823.9), 1073741823);
  EXPECT_EQ(whole_or_far(-1073741823.9), -1073741823);
  EXPECT_EQ(whole_or_far(1073741824.0), kFarAway);
  EXPECT_EQ(whole_or_far(-1e300), kFarAway);
  EXPECT_EQ(whole_or_far(nan), kFarAway);
}

// Integer controls read within +-(2^31 - 1): a seed read from a saved
// -1e300 can be negated, as every generator's reseed does.
TEST(SaturatingConversions, IntegerControlsReadWithinTheNegatableRange) {
  EffectHarness h(zephrons_descriptor_Clouds(), 8, 8);
  h.set_number("Seed", -1e300);
  h.node()->fetch_all();
  IntegerControlQ7 seed;
  seed.host_control = h.control("Seed");
  seed.fetch();
  EXPECT_EQ(seed.value, -2147483647);
  h.set_number("Seed", 1e300);
  seed.fetch();
  EXPECT_EQ(seed.value, 2147483647);
}

// The lowest int as a seed: the minimal standard generator reseeds as for
// any seed whose negation is below 1 (0 here); the triple generator starts
// from (54773 + 2^31) mod 259200 = 66421, where seed -11648 starts it too.
TEST(SaturatingConversions, TheLowestSeedReseedsLikeItsNeighbours) {
  MinimalStandardRandom a, b;
  int sa = INT_MIN, sb = 0;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.uniform(&sa), b.uniform(&sb)) << i;
  TripleLcgRandom c, d;
  int sc = INT_MIN, sd = -11648;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.uniform(&sc), d.uniform(&sd)) << i;
}

// ---------------------------------------------------------------- families

TEST(SavedValues, BlurFamily) {
  check_family({
      // The window was never held to the range: 2.5e8 took minutes, and the
      // truncation of 1e300 did not fit.
      {zephrons_descriptor_Clean, "Vertical Rad", 2.5e8, 120, 1440, 6},
      {zephrons_descriptor_Clean, "Vertical Rad", 1e300, 120, 1440, 6},
      {zephrons_descriptor_Clean, "Horizontal R", -1e300, 1, 64, 8},
      {zephrons_descriptor_DBlur, "Angle", 1e300, 360, 48, 32},
      {zephrons_descriptor_DBlur, "Angle", -1e300, 0, 48, 32},
      // An 82 GB request for the blur's end padding.
      {zephrons_descriptor_Smudge, "Red Radius", 2147483648.0, 200, 48, 32},
      {zephrons_descriptor_Smudge, "Blue Radius", 1e300, 200, 48, 32},
      {zephrons_descriptor_RackDefocus, "Radius X", 1e300, 0.3, 48, 32},
  });
}

TEST(SavedValues, FlockFamily) {
  check_family({
      // std::bad_alloc from the outlines; minutes for each frame.
      {zephrons_descriptor_Flock, "Flock Size", 2147483648.0, 5000, 48, 32},
      {zephrons_descriptor_Flock, "Flock Size", 5001000, 5000, 48, 32},
      {zephrons_descriptor_Flock, "Flock Size", -1e300, 1, 48, 32},
      {zephrons_descriptor_Flock, "Seed", -1e300, kNone, 48, 32},
      {zephrons_descriptor_Bombard, "Seed", -1e300, kNone, 48, 32},
      {zephrons_descriptor_PixFly, "Smear Fade", 1e300, kNone, 48, 32, "Particle: %s", 1},
  });
}

TEST(SavedValues, ParticlesFamily) {
  check_family({
      {zephrons_descriptor_Bubbles, "Seed", 1e300, kNone, 48, 32},
      {zephrons_descriptor_Fireworks, "Seed", -1e300, kNone, 48, 32},
      {zephrons_descriptor_Particles, "Seed", 1e300, kNone, 48, 32},
      {zephrons_descriptor_Particles, "Condensation", -1e300, kNone, 48, 32},
  });
}

TEST(SavedValues, SkyFamily) {
  check_family({
      {zephrons_descriptor_Clouds, "Seed", -1e300, kNone, 48, 32},
      {zephrons_descriptor_Clouds3D, "Seed", -1e300, kNone, 48, 32},
      {zephrons_descriptor_Aurora, "Seed", -1e300, kNone, 48, 32},
      {zephrons_descriptor_Aurora2, "Seed", -1e300, kNone, 48, 32},
      {zephrons_descriptor_Aurora2, "Swirl Bright", 1e300, kNone, 48, 32},
      {zephrons_descriptor_Cumulo, "Seed", -1e300, kNone, 48, 32},
      {zephrons_descriptor_Luna, "Dark", 1e300, kNone, 48, 32},
      {zephrons_descriptor_Mandelbrot, "Blend", 1e300, 100, 48, 32},
      {zephrons_descriptor_NightSky, "Latitude D", -1e300, kNone, 48, 32},
  });
}

TEST(SavedValues, WarpFamily) {
  check_family({
      {zephrons_descriptor_Dripping, "Random Seed", -1e300, kNone, 48, 32},
      {zephrons_descriptor_HeatHaze, "Atmos Seed", -1e300, kNone, 48, 32},
      {zephrons_descriptor_Jitter, "Seed", -1e300, kNone, 48, 32},
      {zephrons_descriptor_LumaRipple, "Blend", 1e300, 100, 48, 32},
      {zephrons_descriptor_LumaRipple, "Frequency", 1e300, kNone, 48, 32},
  });
}

TEST(SavedValues, WaterFamily) {
  check_family({
      {zephrons_descriptor_Drops, "Reflection S", 1e300, 100, 48, 32},
      {zephrons_descriptor_Drops, "Brightness", 1e300, 200, 48, 32},
      // Looped for ever in the span rasteriser.
      {zephrons_descriptor_Lattice, "Cell Angle", 1e300, kNone, 48, 32},
      {zephrons_descriptor_Plip, "Blend", 1e300, 100, 48, 32},
      {zephrons_descriptor_Plip, "Ripple Zone", 1e300, kNone, 48, 32},
      {zephrons_descriptor_Pool, "Blend", 1e300, 100, 48, 32},
      {zephrons_descriptor_Pool3D, "Blend", 2147483648.0, 100, 48, 32},
      {zephrons_descriptor_RainDrops, "Fade Out", -1e300, 50, 48, 32},
      {zephrons_descriptor_RainDrops, "Dribble Chan", 1e300, kNone, 48, 32},
      {zephrons_descriptor_RainDrops, "Lump Rad", 1e300, kNone, 48, 32},
  });
}

// ---------------------------------------------------------------- drags

// Handles of the effects' own that the panel does not let past its ranges:
// a drag far outside the frame writes the nearest end.
TEST(HandleDrags, FarDragsWriteTheNearestEndsOfTheRanges) {
  struct Case {
    const PluginDescriptor& (*effect)();
    float press_x, press_y;  // on the handle, overlay pixels of a 200 x 100 frame
    float to_x, to_y;
    const char *control_x, *control_y;
    double x, y;
  } cases[] = {
      // Translate's point sits at the centre; Translate is -5..5.
      {zephrons_descriptor_Transform, 100, 50, 1e9f, -1e9f, "Translate_X", "Translate_Y", 5, -5},
      // Plane's top left corner sits at (0, 1) of the frame; corners are -1..2.
      {zephrons_descriptor_Plane, 0, 100, -1e9f, 1e9f, "Top Left_X", "Top Left_Y", -1, 2},
      // Mandelbrot's view centre sits at the middle; Centre is -1..1.
      {zephrons_descriptor_Mandelbrot, 100, 50, 1e9f, 1e9f, "Centre_X", "Centre_Y", 1, 1},
  };
  for (const Case& c : cases) {
    EffectHarness h(c.effect(), 200, 100);
    drag_handle(h.node(), c.press_x, c.press_y, c.to_x, c.to_y);
    EXPECT_EQ(static_cast<CNumeric*>(h.control(c.control_x))->value(), c.x) << c.effect().effect_name;
    EXPECT_EQ(static_cast<CNumeric*>(h.control(c.control_y))->value(), c.y) << c.effect().effect_name;
    EXPECT_EQ(h.render(), 1);
  }
}

// ---------------------------------------------------------------- slow in range

// Lines that run far off the frame read the frame's edge pixels: runs of
// them are added at once, with the sums the tap-by-tap walk gave. A 2 x 1
// frame, 15-bit greys a = 1000 and b = 4000, the centre at (-2, 0) frames
// (pixel (-4, 0)), no clear zone, Speed -200 (k = 2 / d x d = 2), 64 Samples
// (eighth-pixel taps): pixel 0 lies d = 4 from the centre, so its line runs
// ceil(8 x 4 x 2) = 64 taps right of its first; taps 0..7 read a, the other
// 57 the clamped edge b: (8 a + 57 b) / 65 = 3630. Pixel 1's line reads b
// only.
TEST(SlowInRange, CrashZoomLinesFarOffTheFrame) {
  EffectHarness h(zephrons_descriptor_CrashZoom(), 2, 1);
  set15(h.input(0), 0, 0, 1000, 1000, 1000, 32767);
  set15(h.input(0), 1, 0, 4000, 4000, 4000, 32767);
  h.set_number("Centre_X", -2);
  h.set_number("Centre_Y", 0);
  h.set_number("Clear Radius", 0);
  h.set_number("Speed", -200);
  h.set_option("Sample: %s", 3);
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(out15(h, 0, 0), 3630);
  EXPECT_EQ(out15(h, 1, 0), 4000);
}

// A pre-roll stops when the host asks: the frame then shows the picture.
TEST(SlowInRange, APreRollHonoursTheHostsRequestToStop) {
  EffectHarness h(zephrons_descriptor_RainDrops(), 32, 18);
  fill_noise(h.input(0), 3);
  h.set_option("Demos: %s", 5);  // Steamy
  h.set_number("PreRoll", 1000);
  host_request_abort(1);
  const int ok = h.render();
  host_request_abort(0);
  ASSERT_EQ(ok, 1);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
  LongWork work("test", 10);
  EXPECT_TRUE(work.step(1));
  host_request_abort(1);
  EXPECT_FALSE(work.step(2));
  host_request_abort(0);
}

// ---------------------------------------------------------------- failed allocations

struct GreedyInfo {
  ImageInput input[1];
  ImageOutput output;
  FloatControlQ7 level;
};
// An effect whose every frame meets a failed allocation.
struct Greedy : PluginQ7, GreedyInfo, OverlayQ7 {
  void process_frame() override {
    output.image->clear();
    throw std::bad_alloc();
  }
};
std::vector<ControlSpec> greedy_controls() { return {numeric<&GreedyInfo::level>("Level", 0, 0, 100, 1, 0, 0)}; }
ZEPHRONS_EFFECT(Greedy, GreedyInfo, "00000000-0000-0000-0000-00000000000a", 1, greedy_controls, nullptr)

struct GreedyOverInfo {
  ImageInput input[2];
  ImageOutput output;
  FloatControlQ7 level;
};
// The same for an effect laid over input B, which a frame it cannot render
// shows.
struct GreedyOver : PluginQ7, GreedyOverInfo, OverlayQ7 {
  void process_frame() override {
    output.image->clear();
    throw std::bad_alloc();
  }
  int passed_input() const override { return 1; }
};
std::vector<ControlSpec> greedy_over_controls() {
  return {numeric<&GreedyOverInfo::level>("Level", 0, 0, 100, 1, 0, 0)};
}
ZEPHRONS_EFFECT(GreedyOver, GreedyOverInfo, "00000000-0000-0000-0000-00000000000b", 2, greedy_over_controls, nullptr)

TEST(FailedAllocations, NeverLeaveTheEffect) {
  const struct {
    const PluginDescriptor& (*effect)();
    int shown;  // the input the output takes
    const char* line;
  } cases[] = {
      {zephrons_descriptor_Greedy, 0, "Greedy: not enough memory for this frame; the input passes through."},
      {zephrons_descriptor_GreedyOver, 1, "GreedyOver: not enough memory for this frame; the input passes through."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WarningLog w;
    EffectHarness h(c.effect(), 16, 8);
    fill_noise(h.input(0), 9);
    fill_noise(h.input(1), 10);
    EXPECT_EQ(h.render(), 1);
    EXPECT_TRUE(same_pixels(h.output(), h.input(c.shown)));
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_EQ(w.lines[0], c.line);
    EXPECT_EQ(h.node()->refused_frames, 1);
  }
}

}  // namespace
