// The cloud density field and the three generators built on it: Clouds,
// Clouds3D and Aurora.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "sky/Clouds/Clouds.h"
#include "sky/cloud_field/cloud_field.h"

const PluginDescriptor& zephrons_descriptor_Clouds();
const PluginDescriptor& zephrons_descriptor_Clouds3D();
const PluginDescriptor& zephrons_descriptor_Aurora();

namespace {

// ---------------------------------------------------------------- field tables

struct CurveCase {
  float cloudiness, gain;
  int index;
  int expected;  // worked out from c = (i / 32767 - 0.25) * 2 and the band
};

TEST(CloudFieldTables, DensityCurveThresholds) {
  const CurveCase cases[] = {
      // Cloudiness 0: band 0.95..1.05, only c above 0.95 gives density.
      {0, 1, 23756, 0},       // c = 0.94999
      {0, 1, 23800, 66},      // c = 0.95268, e = 0.0268: 0.00202 of full
      {0, 1, 32767, 16383},   // c = 1, e = 0.5: half density
      // Cloudiness 1: band -0.05..0.05, density c x gain above c = 0.05.
      {1, 1, 0, 0},           // c = 0
      {1, 1, 20000, 23616},   // c = 0.72074
      {1, 1, 32767, 32767},
      {1, 0.5f, 32767, 16383},
      {1, 0, 32767, 0},       // gain 0: no density anywhere
  };
  auto field = std::make_unique<CloudField>();
  for (const CurveCase& c : cases) {
    field->cloudiness = c.cloudiness;
    field->density_gain = c.gain;
    field->build_density_curve();
    EXPECT_NEAR(field->density_curve[c.index], c.expected, 1)
        << "cloudiness " << c.cloudiness << " gain " << c.gain << " index " << c.index;
    EXPECT_NEAR(field->density_curve_unit[c.index] * 32767.0f, field->density_curve[c.index], 1);
  }
}

TEST(CloudFieldTables, RampEndsAndPowerCurve) {
  auto f = std::make_unique<CloudField>();
  const int32_t edge[3] = {1000, 2000, 3000}, core[3] = {30000, 20000, 10000};
  std::memcpy(f->edge_colour, edge, sizeof edge);
  std::memcpy(f->core_colour, core, sizeof core);
  f->edge_end = 0.22f;
  f->core_start = 0.7f;
  f->build_colour_ramps();
  EXPECT_EQ(f->ramp_r[0], 1000);
  EXPECT_EQ(f->ramp_g[0], 2000);
  EXPECT_EQ(f->ramp_b[0], 3000);
  EXPECT_EQ(f->ramp_r[32767], 30000);
  EXPECT_EQ(f->ramp_g[32767], 20000);
  EXPECT_EQ(f->ramp_b[32767], 10000);
  // Halfway between the ends (position 0.46, index 15073): d = 0.5^2.3 = 0.20306.
  EXPECT_NEAR(f->ramp_r[15073], 6888, 3);
  EXPECT_NEAR(f->ramp_b[15073], 3000 + 0.20306 * 7000, 3);

  // Equal ends: a step from the edge colour to the core colour.
  f->edge_end = f->core_start = 0.5f;
  f->build_colour_ramps();
  EXPECT_EQ(f->ramp_r[16383], 1000);  // position 0.49998
  EXPECT_EQ(f->ramp_r[16384], 30000);  // position 0.50002
  EXPECT_EQ(f->ramp_g[32767], 20000);
}

TEST(CloudFieldTables, GloomBendsTheDenseEndTowardsGrey) {
  auto f = std::make_unique<CloudField>();
  const int32_t edge[3] = {2000, 4000, 6000}, core[3] = {32000, 30000, 28000};
  std::memcpy(f->edge_colour, edge, sizeof edge);
  std::memcpy(f->core_colour, core, sizeof core);
  f->edge_end = 0.1f;
  f->core_start = 0.9f;
  f->build_colour_ramps();
  std::vector<int32_t> before(f->ramp_g, f->ramp_g + CloudField::kEntries);
  f->gloom_start = 0.999f;  // 0.999 and above: untouched
  f->gloom_max = 0.25f;
  f->apply_gloom();
  EXPECT_EQ(std::vector<int32_t>(f->ramp_g, f->ramp_g + CloudField::kEntries), before);

  f->gloom_start = 0.5f;  // k = 16384
  f->apply_gloom();
  EXPECT_EQ(f->ramp_g[16383], before[16383]);
  EXPECT_EQ(f->ramp_g[16384], before[16384]);
  // grey = 0.75 x 32767 = 24575.25, reached at the last entry.
  EXPECT_NEAR(f->ramp_r[32767], 24575, 1);
  EXPECT_NEAR(f->ramp_g[32767], 24575, 1);
  EXPECT_NEAR(f->ramp_b[32767], 24575, 1);
  // Linear in between: three quarters of the way from ramp[k] to grey.
  const double v0 = before[16384];
  EXPECT_NEAR(f->ramp_g[16384 + 12288], v0 + 0.75 * (24575.25 - v0), 1);
}

TEST(CloudFieldTables, FadeBand) {
  struct Case {
    float low, high, d, expected;
  } cases[] = {
      {0.1f, 0.3f, 0.05f, 1}, {0.1f, 0.3f, 0.2f, 0.5f}, {0.1f, 0.3f, 0.5f, 0},
      {0.2f, 0.2f, 0.2f, 1},  {0.2f, 0.2f, 0.2001f, 0},  // equal ends: a hard cut
  };
  CloudField* f = new CloudField;
  for (const Case& c : cases) {
    f->fade_low = c.low;
    f->fade_high = c.high;
    EXPECT_NEAR(f->fade(c.d), c.expected, 1e-6) << c.low << ".." << c.high << " at " << c.d;
  }
  delete f;
}

TEST(CloudFieldTables, FalloffsAndRingsWithEqualRadii) {
  struct Case {
    float dist, outer, inner, expected;
  } cases[] = {
      {5, 10, 0, 0.5f},  // t = 0.5
      {2.5f, 10, 0, 0.84375f},  // t = 0.75: 0.5625 x 1.5
      {12, 10, 0, 0},  {4.9f, 5, 5, 1}, {5, 5, 5, 1}, {5.1f, 5, 5, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(sky_light::radial_falloff(c.dist, c.outer, c.inner), c.expected, 1e-6)
        << c.dist << " in " << c.outer << ".." << c.inner;

  // Ring radii all equal (scale 0): no ring at any distance.
  float radii[6];
  sky_light::ring_radii(100, 0, radii);
  for (float d : {99.0f, 100.0f, 101.0f}) {
    int64_t px[3] = {1000, 2000, 3000};
    sky_light::paint_rings(px, d, radii, 1.0f, false);
    EXPECT_EQ(px[0], 1000);
    EXPECT_EQ(px[2], 3000);
  }
  // Red ring between R(0.6) = 160 and R(0) = 100 with scale 1: full at 130.
  sky_light::ring_radii(100, 1, radii);
  int64_t px[3] = {0, 0, 0};
  sky_light::paint_rings(px, 130, radii, 1.0f, false);
  // q = (32767 x 32767) >> 15 = 32766; red = (32767 x 32766) >> 15 = 32765.
  EXPECT_EQ(px[0], 32765);
  // Blue's ring runs from R(1) = 200 to R(0.1) = 110: t = 7/9, u = 4/9,
  // p = u^2 (3 - 2u) = 0.41701, q = 13663, blue = 13662.
  EXPECT_NEAR(px[2], 13662, 2);

}

TEST(CloudFieldMap, DegenerateCornersFallBackToTheFrame) {
  auto f = std::make_unique<CloudField>();
  std::vector<std::string> warnings;
  host_set_warning_sink([](const char* t, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
                        &warnings);
  const float good[4][2] = {{0.2f, 0}, {0, 1}, {1, 1}, {0.8f, 0}};
  EXPECT_TRUE(f->fit_corners(good, "Test"));
  const double src[4][2] = {{0.2, 0}, {0, 1}, {1, 1}, {0.8, 0}};
  double dst[4][2];
  f->map.map_points(src, dst, 4);
  const double expect[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(dst[k][0], expect[k][0], 1e-6);
    EXPECT_NEAR(dst[k][1], expect[k][1], 1e-6);
  }
  EXPECT_TRUE(warnings.empty());

  const float in_line[4][2] = {{0, 0}, {0.5f, 0.5f}, {1, 1}, {1, 0}};
  const float doubled[4][2] = {{0.3f, 0.3f}, {0.3f, 0.3f}, {1, 1}, {1, 0}};
  for (const auto* corners : {in_line, doubled}) {
    warnings.clear();
    EXPECT_FALSE(f->fit_corners(corners, "Test"));
    ASSERT_EQ(warnings.size(), 1u);
    const double p[1][2] = {{0.3, 0.7}};
    double q[1][2];
    f->map.map_points(p, q, 1);
    EXPECT_DOUBLE_EQ(q[0][0], 0.3);
    EXPECT_DOUBLE_EQ(q[0][1], 0.7);
  }
  host_set_warning_sink(nullptr, nullptr);
}

// ---------------------------------------------------------------- expansion

// Half-resolution samples of a 5 x 5 frame (3 x 4 grid used) expanded:
// copies, horizontal and diagonal averages, the odd last column, and the
// odd last row folded (Clouds3D, Aurora) or dropped (Clouds).
TEST(CloudFieldExpansion, CopiesAndAverages) {
  RgbaImage grid(5, 5), folded(5, 5), dropped(5, 5);
  for (int r = 0; r < 5; ++r)
    for (int k = 0; k < 5; ++k) {
      const uint16_t v = (uint16_t)(1000 * r + 100 * k);
      grid.at(k, r) = RgbaPixel{v, (uint16_t)(v + 1), (uint16_t)(v + 2), (uint16_t)(v + 3)};
    }
  CloudField::expand_half_rows(&grid, &folded, 0, 4, true);
  CloudField::expand_half_rows(&grid, &dropped, 0, 4, false);
  struct Case {
    int x, y;
    int folded, dropped;  // red channel
  } cases[] = {
      {0, 0, 0, 0},           // h(0,0)
      {1, 0, 50, 50},         // (h(0,0) + h(0,1)) >> 1
      {4, 0, 200, 200},       // odd width: h(0,2)
      {0, 1, 500, 500},       // (h(0,0) + h(1,0)) >> 1
      {1, 1, 550, 550},       // diagonal: (h(0,0) + h(1,1)) >> 1
      {3, 1, 650, 650},       // (h(0,1) + h(1,2)) >> 1
      {4, 1, 700, 700},       // odd width: (h(0,2) + h(1,2)) >> 1
      {2, 2, 1100, 1100},     // h(1,1)
      {0, 4, 2500, 2000},     // last row: (h(2,0) + h(3,0)) >> 1, or h(2,0)
      {1, 4, 2550, 2050},     // (h(2,0) + h(3,1)) >> 1, or (h(2,0) + h(2,1)) >> 1
      {4, 4, 2700, 2200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folded.at(c.x, c.y).r, c.folded) << c.x << "," << c.y;
    EXPECT_EQ(dropped.at(c.x, c.y).r, c.dropped) << c.x << "," << c.y;
  }
  EXPECT_EQ(folded.at(1, 1).a, 553);  // alpha averaged too
}

// ---------------------------------------------------------------- effects

std::vector<unsigned short> render_copy(EffectHarness& h, double time = 0) {
  EXPECT_EQ(h.render(time), 1);
  const _image_str* o = h.output().img;
  return std::vector<unsigned short>(o->data, o->data + (size_t)o->width * o->height * o->channels);
}

struct Setting {
  const char* name;
  double value;
};

struct EffectCase {
  const char* label;
  const PluginDescriptor& (*descriptor)();
  std::vector<Setting> settings;
};

const std::vector<EffectCase>& effect_cases() {
  static const std::vector<EffectCase> cases = {
      {"Clouds unlit", zephrons_descriptor_Clouds, {{"Rotate", 30}}},
      {"Clouds lit", zephrons_descriptor_Clouds, {{"Lit Clouds", 1}, {"Gloom Go", 60}}},
      {"Clouds high resolution", zephrons_descriptor_Clouds, {{"High Resolut", 1}}},
      {"Clouds3D", zephrons_descriptor_Clouds3D, {{"Use Sky Colo", 0}}},
      {"Clouds3D high resolution", zephrons_descriptor_Clouds3D, {{"High Resolut", 1}, {"Rotate", 20}}},
      {"Aurora", zephrons_descriptor_Aurora, {{"Add Light", 1}, {"Use Matte", 1}}},
  };
  return cases;
}

void apply(EffectHarness& h, const std::vector<Setting>& settings) {
  for (const Setting& s : settings) h.set_number(s.name, s.value);
}

// Odd sizes make the half-resolution bands share grid rows.
TEST(SkyEffects, OneAndFifteenThreadsGiveTheSameFrame) {
  for (const EffectCase& c : effect_cases()) {
    std::vector<unsigned short> frames[2];
    const int threads[2] = {1, 15};
    for (int t = 0; t < 2; ++t) {
      ThreadsGuard guard(threads[t]);
      EffectHarness h(c.descriptor(), 97, 61);
      fill_pattern(h.input(0));
      fill_pattern(h.input(1));
      apply(h, c.settings);
      frames[t] = render_copy(h, 7);
    }
    EXPECT_TRUE(frames[0] == frames[1]) << c.label;
  }
}

TEST(SkyEffects, FewerThanFourRowsRenderAtFullResolution) {
  for (const EffectCase& c : effect_cases()) {
    std::vector<unsigned short> frames[2];
    for (int full = 0; full < 2; ++full) {
      EffectHarness h(c.descriptor(), 40, 3);
      fill_pattern(h.input(0));
      apply(h, c.settings);
      h.set_bool("High Resolut", full == 1);
      frames[full] = render_copy(h, 2);
    }
    EXPECT_TRUE(frames[0] == frames[1]) << c.label;
  }
}

// The 15-bit sample of a host output sample.
int sample15(EffectHarness& h, int x, int y, int c) { return h.output().px(x, y)[c] >> 1; }

TEST(SkyEffects, OutputAlphaIsInputAlpha) {
  for (const EffectCase& c : effect_cases()) {
    EffectHarness h(c.descriptor(), 33, 21);
    fill_pattern(h.input(0));
    apply(h, c.settings);
    ASSERT_EQ(h.render(1), 1);
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 33; ++x)
        ASSERT_EQ(sample15(h, x, y, 3), h.input(0).px(x, y)[3] >> 1) << c.label << " at " << x << "," << y;
  }
}

TEST(SkyEffects, TinyFramesRender) {
  const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 4}, {3, 5}, {5, 4}};
  for (const EffectCase& c : effect_cases())
    for (const auto& wh : sizes) {
      EffectHarness h(c.descriptor(), wh[0], wh[1]);
      fill_pattern(h.input(0));
      apply(h, c.settings);
      EXPECT_EQ(h.render(1), 1) << c.label << " at " << wh[0] << "x" << wh[1];
    }
}

// Every number far outside its range, one at a time, still renders.
TEST(SkyEffects, OutOfRangeNumbersRender) {
  for (const EffectCase& c : effect_cases()) {
    EffectHarness h(c.descriptor(), 24, 8);
    fill_pattern(h.input(0));
    apply(h, c.settings);
    for (int i = 0; i < h.node()->num_controls(); ++i) {
      CWidget* w = h.node()->control(i);
      if (w->kind() != CK_NUMERIC) continue;
      const ControlValue keep = w->current();
      for (double v : {1e9, -1e9}) {
        ControlValue cv;
        cv.v[0] = v;
        w->set_static(cv);  // by widget: some labels are shared
        h.node()->notify_control_changed(w, 1, 0);
        EXPECT_EQ(h.render(3), 1) << c.label << ": " << w->name() << " = " << v;
      }
      w->set_static(keep);
      h.node()->notify_control_changed(w, 1, 0);
    }
  }
}

TEST(Clouds3D, DensityZeroWithoutSunAndRingsGivesTheBackground) {
  for (bool sky : {true, false}) {
    EffectHarness h(zephrons_descriptor_Clouds3D(), 48, 30);
    fill_pattern(h.input(0));
    h.set_number("Density", 0);
    h.set_bool("Paint Sun", false);
    h.set_bool("Paint Rings", false);
    h.set_bool("Use Sky Colo", sky);
    h.set_colour("Sky Colour", 0.25, 0.5, 0.75, 1);
    ASSERT_EQ(h.render(3), 1);
    // The light still shines, but through nothing.
    const int want_sky[3] = {8191, 16383, 24575};  // trunc(v x 32767.5)
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 48; ++x)
        for (int c = 0; c < 3; ++c) {
          const int want = sky ? want_sky[c] : h.input(0).px(x, y)[c] >> 1;
          ASSERT_EQ(sample15(h, x, y, c), want) << x << "," << y << " channel " << c;
        }
  }
}

TEST(Aurora, BlendHundredGivesTheSky) {
  EffectHarness h(zephrons_descriptor_Aurora(), 40, 24);
  fill_pattern(h.input(0));
  h.set_number("Blend", 100);
  ASSERT_EQ(h.render(1), 1);
  // Default sky colour (0.00030518, 0.249027, 0.00030518) in 15 bits.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      // trunc(0.00030518 x 32767.5) = trunc(9.99999), trunc(0.249027 x 32767.5) = trunc(8159.99)
      ASSERT_EQ(sample15(h, x, y, 0), 9);
      ASSERT_EQ(sample15(h, x, y, 1), 8159);
      ASSERT_EQ(sample15(h, x, y, 2), 9);
    }
  h.set_bool("Use Sky Colo", false);
  ASSERT_EQ(h.render(1), 1);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(sample15(h, x, y, 0), h.input(0).px(x, y)[0] >> 1);
}

TEST(Clouds, DetailZeroIsUniform) {
  EffectHarness h(zephrons_descriptor_Clouds(), 50, 30);
  fill_pattern(h.input(0));
  h.set_number("Detail", 0);
  ASSERT_EQ(h.render(5), 1);
  // Index 16383: c = 0.49997, e = 0.2997 in the band 0.47..0.57, density
  // 0.10781 x 32767 = 3532; ramp entry 3532 lies below the edge end: the
  // edge colour 17767. Over the sky (1000, 2000, 17767):
  // R = (3532 x 17767 + 29236 x 1000) >> 15 = 2807, G = 3699, B = 17767.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 50; ++x) {
      ASSERT_NEAR(sample15(h, x, y, 0), 2807, 1);
      ASSERT_NEAR(sample15(h, x, y, 1), 3699, 1);
      ASSERT_EQ(sample15(h, x, y, 2), 17767);
      ASSERT_EQ(h.output().px(x, y)[0], h.output().px(0, 0)[0]);
    }
}

// The spread wedge: a drag of end point 1 sets the full spread from the
// angle to the light-target line; straight away from the target gives 360.
TEST(Clouds, SpreadWedgeDrag) {
  EffectHarness h(zephrons_descriptor_Clouds(), 200, 100);
  h.set_bool("Lit Clouds", true);
  ASSERT_EQ(h.render(0), 1);
  Clouds* e = static_cast<Clouds*>(h.node()->effect);
  OverlayQ7* ov = e;
  ov->width = 200;
  ov->height = 100;
  ov->zoom = 1;
  e->light.x = 0.25, e->light.y = 0.5;
  e->target.x = 0.75, e->target.y = 0.5;
  e->spread.value = 90;
  ov->draw();
  // P = (50, 50), T = (150, 50), L = 100; end point 1 at -45 degrees.
  EXPECT_NEAR(e->spread_handle.end_x[0], 50 + 100 * std::cos(-0.7853981), 1e-3);
  EXPECT_NEAR(e->spread_handle.end_y[0], 50 + 100 * std::sin(-0.7853981), 1e-3);
  const float ex = e->spread_handle.end_x[0], ey = e->spread_handle.end_y[0];
  ov->mouse(MOUSE_PRESS, ex, ey);
  ov->mouse(MOUSE_DRAG, 50, 150);  // straight up from P: 90 degrees off the line
  ov->mouse(MOUSE_RELEASE, 50, 150);
  EXPECT_NEAR(e->spread.value, 180, 1e-3);
  ov->draw();
  ov->mouse(MOUSE_PRESS, e->spread_handle.end_x[0], e->spread_handle.end_y[0]);
  ov->mouse(MOUSE_DRAG, 0, 50);  // far side of P: acos(-1)
  ov->mouse(MOUSE_RELEASE, 0, 50);
  EXPECT_NEAR(e->spread.value, 360, 1e-3);
  EXPECT_TRUE(std::isfinite(e->spread.value));
  // A host redraws the handles between a drag and the release, and a click
  // is a press and a release with a draw before each: neither halves the
  // spread the drag set (180 here, 90 stored by the draw).
  ov->draw();
  ov->mouse(MOUSE_PRESS, e->spread_handle.end_x[0], e->spread_handle.end_y[0]);
  ov->mouse(MOUSE_DRAG, 50, 150);
  ov->draw();
  ov->mouse(MOUSE_RELEASE, 50, 150);
  EXPECT_NEAR(e->spread.value, 180, 1e-3);
  ov->draw();
  ov->mouse(MOUSE_PRESS, e->spread_handle.end_x[0], e->spread_handle.end_y[0]);
  ov->draw();
  ov->mouse(MOUSE_RELEASE, e->spread_handle.end_x[0], e->spread_handle.end_y[0]);
  EXPECT_NEAR(e->spread.value, 180, 1e-3);
}

// ---------------------------------------------------------------- panel rules

struct RuleCase {
  const PluginDescriptor& (*descriptor)();
  std::vector<Setting> settings;
  const char* control;
  bool enabled;
};

TEST(SkyEffects, ControlAvailability) {
  const RuleCase cases[] = {
      {zephrons_descriptor_Clouds3D, {}, "Centre_X", false},
      {zephrons_descriptor_Clouds3D, {}, "Blend", false},
      {zephrons_descriptor_Clouds3D, {{"Match Scales", 1}}, "Height", false},
      {zephrons_descriptor_Clouds3D, {{"Match Scales", 0}}, "Height", true},
      {zephrons_descriptor_Clouds3D, {{"Use Sky Colo", 0}}, "Sky Colour", false},
      {zephrons_descriptor_Clouds3D, {{"Use Matte", 0}}, "Invert", false},
      {zephrons_descriptor_Clouds3D, {{"Paint Rings", 0}}, "Atmospheric ", false},
      {zephrons_descriptor_Clouds3D, {{"Paint Rings", 0}}, "Rings-Sun Ra", true},  // the sun still uses it
      {zephrons_descriptor_Clouds3D, {{"Paint Rings", 0}, {"Paint Sun", 0}}, "Rings-Sun Ra", false},
      {zephrons_descriptor_Clouds3D, {{"Paint Sun", 0}}, "Sun Colour", false},
      {zephrons_descriptor_Clouds3D, {{"Light On", 0}}, "Light Dim Ra", false},
      {zephrons_descriptor_Clouds3D, {{"Light On", 0}}, "Light_Y", false},
      {zephrons_descriptor_Clouds, {}, "Blend", false},
      {zephrons_descriptor_Clouds, {{"Lit Clouds", 1}}, "Edge Ends", false},
      {zephrons_descriptor_Clouds, {{"Lit Clouds", 1}}, "LightZ", true},
      {zephrons_descriptor_Clouds, {{"Lit Clouds", 0}}, "Contrast", false},
      {zephrons_descriptor_Clouds, {{"Match Scales", 1}}, "Scale Y", false},
      {zephrons_descriptor_Clouds, {{"Use Sky Colo", 1}}, "Sky Colour", true},
      {zephrons_descriptor_Aurora, {}, "Dummy_Y", false},
      {zephrons_descriptor_Aurora, {}, "Brightness", false},  // "Add Light" starts off
      {zephrons_descriptor_Aurora, {{"Add Light", 1}}, "Dim Rad", true},
      {zephrons_descriptor_Aurora, {{"Paint Rings", 0}}, "Ring Radius", false},
      {zephrons_descriptor_Aurora, {{"Use Matte", 1}}, "Invert Matte", true},
      {zephrons_descriptor_Aurora, {{"Demos: %s", 1}}, "Height", true},  // "Lights 2": Match Scales off
      {zephrons_descriptor_Aurora, {{"Demos: %s", 1}}, "Scale Rings", false},  // and no rings
  };
  for (const RuleCase& c : cases) {
    EffectHarness h(c.descriptor(), 16, 8);
    apply(h, c.settings);
    if (!c.settings.empty()) {  // the rules run on a change and before each frame
      EXPECT_EQ(h.control(c.control)->is_enabled(), c.enabled) << c.control << " after the change";
    }
    ASSERT_EQ(h.render(0), 1);
    EXPECT_EQ(h.control(c.control)->is_enabled(), c.enabled) << c.control << " after a frame";
  }
}

// ---------------------------------------------------------------- presets

struct PresetCheck {
  const char* control;
  double value;
};
struct PresetCase {
  int entry;  // 1-based
  std::vector<PresetCheck> checks;
};

double number(EffectHarness& h, const char* name) { return h.control(name)->current().v[0]; }

// The checked controls after choosing each preset. With `complete`, choosing
// preset p after another also gives the same frame as choosing it on a
// fresh node: nothing carries over but "Seed", which only some presets set
// (it is pinned when the case does not check it).
void check_presets(const PluginDescriptor& (*descriptor)(), int count, const std::vector<PresetCase>& cases,
                   bool complete) {
  std::vector<std::vector<PresetCheck>> checks(count + 1);
  for (const PresetCase& c : cases) checks[c.entry] = c.checks;
  for (int p = 1; p <= count; ++p) {
    std::vector<unsigned short> frames[2];
    for (int run = 0; run < 2; ++run) {
      EffectHarness h(descriptor(), 64, 36);
      fill_pattern(h.input(0));
      if (run == 1) h.set_option("Demos: %s", (p + count / 2) % count);
      h.set_option("Demos: %s", p - 1);
      bool sets_seed = false;
      for (const PresetCheck& k : checks[p]) {
        EXPECT_NEAR(number(h, k.control), k.value, 1e-9) << p << " " << k.control;
        sets_seed = sets_seed || std::string(k.control) == "Seed";
      }
      if (!sets_seed) h.set_number("Seed", 700);
      frames[run] = render_copy(h, 4);
    }
    if (complete) {
      EXPECT_TRUE(frames[0] == frames[1]) << "preset " << p;
    }
  }
}

TEST(Clouds3D, Presets) {
  check_presets(zephrons_descriptor_Clouds3D, 19,
                {{1, {{"Width", 0.066}, {"Cloudiness", 100}, {"Seething", 5.21}, {"Density", 146}, {"Fade Start", 23.85}}},
                 {4, {{"Width", 0.046}, {"Height", 0.026}, {"Cloudiness", 65}, {"Paint Sun", 0}}},
                 {5, {{"Match Scales", 1}, {"Width", 0.357}, {"Density", 176}, {"Light Dim Ra", 2.16}}},
                 {7, {{"Paint Sun", 0}, {"Paint Rings", 0}}},
                 {9, {{"Seed", 665}, {"Cloudiness", 25}, {"Seething", 1.5}}},
                 {10, {{"Seed", 681}, {"Use Sky Colo", 0}}},
                 {17, {{"Seed", 759}, {"Width", 1.055}, {"Density", 164}, {"Fade End", 1.19}, {"Top Left_Y", 1}}},
                 {18, {{"Seed", 723}, {"Width", 0.811}}},
                 {19, {{"Seed", 686}, {"Width", 0.42}, {"Density", 83}, {"Rotate", 0}, {"Detail", 50}}}},
                true);
}

TEST(Clouds, Presets) {
  check_presets(zephrons_descriptor_Clouds, 17,
                {{1, {{"Seed", 928}, {"Scale X", 0.86}, {"Cloudiness", 57}, {"Gloom Max", 79}, {"Lit Clouds", 0}}},
                 {7, {{"Cloudiness", 66}, {"Detail", 5.08}, {"Light_X", -0.38}, {"LightZ", 5}, {"Lit Clouds", 1}}},
                 {12, {{"Light Spread", 6.67}, {"Light Fall O", 36.84}, {"Density", 124}, {"High Resolut", 0}}},
                 {15, {{"Rotate", 40}, {"Scale Y", 0.01}, {"Edge Ends", 48}}},
                 {16, {{"Scale X", 3.727}, {"Cloudiness", 27.92}, {"Match Scales", 1}}},
                 {17, {{"Seed", 924}, {"Scale Y", 0.067}, {"Edge Ends", 58}}}},
                false);
}

TEST(Aurora, Presets) {
  check_presets(zephrons_descriptor_Aurora, 4,
                {{1, {{"Width", 0.029}, {"Brightness", 500}, {"Fade End", 0}, {"Fade Start", 3.85}}},
                 {2, {{"Width", 0.01}, {"Paint Rings", 0}, {"Top Left_X", -0.47}, {"Top Right_Y", 1.09}}},
                 {3, {{"Density", 130}, {"Scale Rings", 300}, {"Ring Density", 200}}},
                 {4, {{"Height", 0.312}, {"Match Scales", 0}, {"Add Light", 1}, {"Fade Start", 45}}}},
                true);
}

}  // namespace
