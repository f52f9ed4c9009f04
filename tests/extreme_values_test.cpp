// Control values far outside their ranges, as saved nodes and drags can hold
// them: every frame renders in bounded time and memory, as the nearest end
// of the range would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blur/SpinBlur/SpinBlur.h"
#include "effect_harness.h"
#include "framework/controls.h"
#include "host_pixels.h"

const PluginDescriptor& zephrons_descriptor_VGaussian();
const PluginDescriptor& zephrons_descriptor_CrashZoom();
const PluginDescriptor& zephrons_descriptor_Sharpen();
const PluginDescriptor& zephrons_descriptor_Defocus();
const PluginDescriptor& zephrons_descriptor_SpinBlur();

namespace {

struct Warnings {
  Warnings() {
    host_set_warning_sink([](const char* t, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
                          &lines);
  }
  ~Warnings() { host_set_warning_sink(nullptr, nullptr); }
  std::vector<std::string> lines;
};

struct AspectGuard {
  explicit AspectGuard(double a) { host_set_pixel_aspect(a); }
  ~AspectGuard() { host_set_pixel_aspect(1.0); }
};

TEST(SaturatingConversion, WholeNumbersStopAtTheIntRange) {
  struct Case {
    double in;
    int out;
  } cases[] = {{1e12, 2147483647}, {-1e12, -2147483647 - 1}, {2147483648.0, 2147483647}, {2147483647.0, 2147483647},
               {-2147483648.0, -2147483647 - 1}, {-7.9, -7}, {7.9, 7}, {0.0 / 0.0, 0}};
  for (const Case& c : cases) EXPECT_EQ(saturate_int(c.in), c.out) << c.in;
}

struct Extreme {
  const PluginDescriptor& (*effect)();
  const char* control;
  double value, range_end;
  const char* option;  // set to option_index first (null: none)
  int option_index;
};

// Each case hung, crashed or asked for gigabytes before; the range ends are
// the values the effect then works with.
TEST(ExtremeValues, RenderAsTheNearestEndOfTheRange) {
  const Extreme cases[] = {
      {zephrons_descriptor_VGaussian, "RGB X", 1e12, 200, nullptr, 0},
      {zephrons_descriptor_VGaussian, "RGB Y", -1e12, 0, nullptr, 0},
      {zephrons_descriptor_CrashZoom, "Centre_Y", -1e9, -2.5, nullptr, 0},
      {zephrons_descriptor_CrashZoom, "Speed", 4294967296.0, 200, "Sample: %s", 3},
      {zephrons_descriptor_CrashZoom, "Clear Radius", -1e300, 0, nullptr, 0},
      {zephrons_descriptor_Sharpen, "Iterations", 1e6, 10, nullptr, 0},
      {zephrons_descriptor_Sharpen, "Radius", 1e6, 10, nullptr, 0},
      {zephrons_descriptor_Sharpen, "Radius", -1e6, 2, nullptr, 0},
      {zephrons_descriptor_Defocus, "Radius", 2147483648.0, 200, "Mode: %s", 1},
      {zephrons_descriptor_Defocus, "Radius", 2147483648.0, 200, "Mode: %s", 0},
      {zephrons_descriptor_SpinBlur, "Skippy", 1e-9, 1, nullptr, 0},
      {zephrons_descriptor_SpinBlur, "Speed", 1e15, 360, nullptr, 0},
      {zephrons_descriptor_SpinBlur, "Trim", -1e12, 0, nullptr, 0},
      {zephrons_descriptor_SpinBlur, "Outer Radius", 1e30, 10, "Blur Style: %s", 1},
      {zephrons_descriptor_SpinBlur, "Speed", -1e15, -360, "Try Nicks", 0},
  };
  for (const Extreme& c : cases) {
    const std::string what = std::string(c.effect().effect_name) + " " + c.control + " " + std::to_string(c.value);
    auto render = [&](double v, HostImage** out) {
      auto* h = new EffectHarness(c.effect(), 48, 32);
      fill_noise(h->input(0), 11);
      if (c.option) h->set_number(c.option, c.option_index);
      h->set_number(c.control, v);
      EXPECT_EQ(h->render(), 1) << what;
      *out = &h->output();
      return std::unique_ptr<EffectHarness>(h);
    };
    HostImage *extreme = nullptr, *edge = nullptr;
    auto a = render(c.value, &extreme);
    auto b = render(c.range_end, &edge);
    EXPECT_TRUE(same_pixels(*extreme, *edge)) << what;
  }
}

// A keyed value is read at the frame's time and bounded the same way.
TEST(ExtremeValues, KeyedValuesAreBoundedToo) {
  EffectHarness keyed(zephrons_descriptor_Defocus(), 40, 30), edge(zephrons_descriptor_Defocus(), 40, 30);
  for (EffectHarness* h : {&keyed, &edge}) {
    fill_noise(h->input(0), 5);
    h->set_number("Mode: %s", 1);
  }
  ControlValue v;
  v.v[0] = 2147483648.0;
  keyed.control("Radius")->set_key(0, v);
  edge.set_number("Radius", 200);
  ASSERT_EQ(keyed.render(0), 1);
  ASSERT_EQ(edge.render(0), 1);
  EXPECT_TRUE(same_pixels(keyed.output(), edge.output()));
}

// The polar image is capped at 8 samples per frame pixel: beyond, the input
// comes back with a warning; a centred spin at the finest Skippy (about 3.6
// samples per pixel on a 16:9 frame) still renders.
TEST(SpinBlur, PolarGridIsCappedAtEightSamplesPerPixel) {
  {
    // 2000 x 3 at pixel aspect 3 with the centre 5000 pixels off: about 5e8
    // polar samples against 6000 pixels.
    AspectGuard aspect(3);
    Warnings w;
    EffectHarness h(zephrons_descriptor_SpinBlur(), 2000, 3);
    fill_noise(h.input(0), 3);
    h.set_number("Centre_X", -2.5);
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_NE(w.lines[0].find("polar image"), std::string::npos) << w.lines[0];
  }
  {
    Warnings w;
    EffectHarness h(zephrons_descriptor_SpinBlur(), 64, 36);
    fill_noise(h.input(0), 3);
    h.set_number("Skippy", 1);
    ASSERT_EQ(h.render(), 1);
    EXPECT_FALSE(same_pixels(h.output(), h.input(0)));
    EXPECT_TRUE(w.lines.empty());
    auto* fx = static_cast<SpinBlur*>(h.node()->effect);
    // r = |(32, 18)| = 36.7: 230 angles by 36 radii.
    EXPECT_EQ(fx->radius_count, 36);
    EXPECT_EQ(fx->angle_count, 230);
  }
}

// Drags write values inside the controls' ranges, however far the mouse goes.
TEST(HandleDrags, WriteValuesClampedToTheRange) {
  struct Case {
    const PluginDescriptor& (*effect)();
    float to_x, to_y;
    double x, y;  // Centre_X, Centre_Y after the drag
  } cases[] = {
      {zephrons_descriptor_CrashZoom, 100000, -50000, 3.5, -2.5},
      {zephrons_descriptor_CrashZoom, 3e9f, 32, 3.5, 0.4},
      {zephrons_descriptor_SpinBlur, -3e9f, 3e9f, -2.5, 3.5},
  };
  for (const Case& c : cases) {
    EffectHarness h(c.effect(), 200, 80);
    NodeQ7* node = h.node();
    node->draw_overlay(nullptr);
    OverlayEvent e;
    e.x = 100;  // the centre handle
    e.y = 40;
    node->overlay_mouse(nullptr, 0, &e);
    e.x = c.to_x;
    e.y = c.to_y;
    e.pressure = 1;
    node->overlay_mouse(nullptr, 1, &e);
    e.pressure = 0;
    node->overlay_mouse(nullptr, 2, &e);
    EXPECT_EQ(static_cast<CNumeric*>(h.control("Centre_X"))->value(), c.x) << c.to_x;
    EXPECT_NEAR(static_cast<CNumeric*>(h.control("Centre_Y"))->value(), c.y, 1e-6) << c.to_y;
    EXPECT_EQ(h.render(), 1);
  }
}

}  // namespace
