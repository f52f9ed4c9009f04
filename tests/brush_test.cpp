// Brush: frames alike at any thread count and time, the mask tables, the
// presets, what the renderers leave of the canvas, and the frames that used
// to divide by zero, turn a flat picture into NaN or ask for gigabytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "stylise/Brush/Brush.h"
#include "warning_lines.h"

const PluginDescriptor& zephrons_descriptor_Brush();

namespace {

Brush* brush_of(EffectHarness& h) { return static_cast<Brush*>(h.node()->effect); }

// Control `nth` (0-based) among those labelled `name`, set and reported.
void set_nth(EffectHarness& h, const std::string& name, int nth, double v) {
  for (int i = 0; i < h.node()->num_controls(); ++i) {
    CWidget* w = h.node()->control(i);
    if (w->name() != name || nth-- > 0) continue;
    ControlValue cv;
    cv.v[0] = v;
    w->set_static(cv);
    h.node()->notify_control_changed(w, 1, 0);
    return;
  }
  ADD_FAILURE() << "no control " << name;
}

std::vector<unsigned short> frame_of(EffectHarness& h) {
  const _image_str* o = h.output().img;
  return std::vector<unsigned short>(o->data, o->data + (size_t)o->width * o->height * o->channels);
}

// A picture with edges in every direction: a disc, a bar and noise.
void fill_scene(HostImage& img, uint32_t seed) {
  const int W = img.img->width, H = img.img->height;
  fill_noise(img, seed);
  fill_with(img, [&](int x, int y, int c) {
    const int dx = x - W / 3, dy = y - H / 2;
    const bool disc = dx * dx + dy * dy < (H / 3) * (H / 3);
    const bool bar = x > W / 2 && x < W / 2 + W / 8;
    const int base = disc ? 26000 - 6000 * c : bar ? 4000 + 9000 * c : 12000 + 3000 * c;
    return c == 3 ? 32767 : base + ((x * 37 + y * 91) % 1500);
  });
}

// ---------------------------------------------------------------- frames

struct FramesRow {
  const char* label;
  std::vector<std::pair<std::string, double>> settings;
  bool use_random;
};

std::ostream& operator<<(std::ostream& os, const FramesRow& r) { return os << r.label; }

class BrushFrames : public ::testing::TestWithParam<FramesRow> {};

// Strokes up to a third of the frame tall cross many of the sixteen bands:
// every thread count and frame time must give the same pixels.
TEST_P(BrushFrames, SameOnOneTwoAndFifteenThreadsAndAtAnyTime) {
  const FramesRow& row = GetParam();
  std::vector<unsigned short> first;
  const int threads[3] = {1, 2, 15};
  const double times[3] = {0, 0, 50};
  for (int k = 0; k < 3; ++k) {
    ThreadsGuard g(threads[k]);
    EffectHarness h(zephrons_descriptor_Brush(), 120, 90);
    fill_scene(h.input(0), 3);
    fill_noise(h.input(1), 5);
    fill_scene(h.input(3), 9);
    for (const auto& s : row.settings) h.set_number(s.first, s.second);
    if (row.use_random) h.set_bool("Use Random", true);
    ASSERT_EQ(h.render(times[k]), 1);
    if (k == 0) {
      first = frame_of(h);
      EXPECT_NE(first, std::vector<unsigned short>(first.size(), 0)) << "nothing rendered";
    } else {
      EXPECT_EQ(frame_of(h), first) << threads[k] << " threads at time " << times[k];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, BrushFrames,
                         ::testing::Values(FramesRow{"Oil3", {{"Demos: %s", 6}}, false},
                                           FramesRow{"Chalk4Random", {{"Demos: %s", 11}}, true},
                                           FramesRow{"WaterRandom", {{"Style: %s", 2}}, true},
                                           FramesRow{"Pencil1", {{"More Demos: %s", 2}}, false}),
                         [](const ::testing::TestParamInfo<FramesRow>& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------- masks

// Mask tables of the cubes brush (a 20 x 20 square of 255 inside a ring of
// 0) at one angle.
struct Tables {
  Brush brush;
  BrushStrokeSettings& s = brush.settings;
  explicit Tables(float angle, int min = 19, int max = 19, int n = 3) {
    for (int slot = 1; slot <= 3; ++slot) brush.set_brush_names(slot, 10, s);
    s.min = min;
    s.max = max;
    s.n = n;
    s.start_angle = s.end_angle = angle;
    s.angles = 1;
    s.frame_width = 720;
    s.frame_height = 576;
  }
  ~Tables() { Brush::free_mask_tables(s); }
};

TEST(BrushMasks, NoTurnStillShearsIntoOneMoreRowAndColumn) {
  Tables t(0.0f);
  ASSERT_EQ(t.brush.build_mask_tables(t.s), 0);
  // Min = max = 19: every width is 19 + 1 = 20, the source's own size.
  const BrushMaskPlane& m = t.s.turned[0];
  ASSERT_EQ(m.width, 21);
  ASSERT_EQ(m.height, 21);
  for (int i = 0; i < 21; ++i)
    for (int j = 0; j < 21; ++j) {
      const bool inside = i >= 1 && i <= 18 && j >= 1 && j <= 18;
      EXPECT_EQ(m.at(i, j), inside ? 255 : 0) << "row " << i << " column " << j;
    }
}

TEST(BrushMasks, AnglesBeyondAHalfTurnAreHalfTurns) {
  Tables a(270.0f), b(180.0f);
  ASSERT_EQ(a.brush.build_mask_tables(a.s), 0);
  ASSERT_EQ(b.brush.build_mask_tables(b.s), 0);
  const BrushMaskPlane &p = a.s.turned[0], &q = b.s.turned[0];
  ASSERT_EQ(p.width, q.width);
  ASSERT_EQ(p.height, q.height);
  EXPECT_EQ(std::memcmp(p.cells, q.cells, (size_t)p.width * p.height), 0);
}

TEST(BrushMasks, EqualSmallestAndLargestGiveEveryWidthOneMore) {
  struct Case {
    int min, max, n;
    std::vector<int> widths;
  };
  // x = max - min (1 - x when below 1), f = x^(1/n), width i = trunc(f^(i+1) + 0.5) + min.
  const Case cases[] = {
      {7, 7, 4, {8, 8, 8, 8}},
      {5, 13, 3, {7, 9, 13}},  // f = 2
      {10, 2, 3, {12, 14, 19}},  // x = 1 - (-8) = 9, f = 9^(1/3) = 2.08
  };
  for (const Case& c : cases) {
    Tables t(0.0f, c.min, c.max, c.n);
    ASSERT_EQ(t.brush.build_mask_tables(t.s), 0);
    ASSERT_EQ(t.s.size_masks.size(), c.widths.size());
    for (size_t i = 0; i < c.widths.size(); ++i) {
      EXPECT_EQ(t.s.size_masks[i].width, c.widths[i]) << c.min << ".." << c.max << " size " << i;
      EXPECT_EQ(t.s.size_masks[i].height, c.widths[i]) << "cubes are square";
    }
  }
}

// ---------------------------------------------------------------- presets

TEST(BrushPresets, NewNodesDemosStylesAndReset) {
  EffectHarness h(zephrons_descriptor_Brush(), 32, 24);
  Brush* b = brush_of(h);
  // No preset has run on a new node.
  EXPECT_EQ(b->style.value, 7);
  EXPECT_EQ(b->brush.value, 7);
  EXPECT_DOUBLE_EQ(b->f1.value, 0.5);
  EXPECT_EQ(b->quantity.value, 1);

  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::pair<std::string, double>> want;  // wrapper values after the step
  };
  auto value = [&](const std::string& name) -> double {
    if (name == "style") return b->style.value;
    if (name == "brush") return b->brush.value;
    if (name == "f1") return b->f1.value;
    if (name == "f2") return b->f2.value;
    if (name == "f3") return b->f3.value;
    if (name == "sizes") return b->sizes.value;
    if (name == "max") return b->max_size.value;
    if (name == "end") return b->end_level.value;
    if (name == "influence") return b->influence.value;
    if (name == "detailing") return b->detailing.value;
    if (name == "reverse") return b->reverse_bias.value;
    if (name == "box_r") return b->box_colour.r;
    if (name == "box_g") return b->box_colour.g;
    if (name == "box_b") return b->box_colour.b;
    ADD_FAILURE() << name;
    return 0;
  };
  const std::vector<Step> steps = {
      // Water1 writes Style Water; the Style preset would have written F1 3.28.
      {"Water1", [&] { h.set_option("Demos: %s", 0); }, {{"style", 3}, {"brush", 3}, {"f1", 4.34}, {"f2", 0.41}}},
      {"Oil3", [&] { h.set_option("Demos: %s", 6); }, {{"style", 9}, {"sizes", 9}, {"max", 67}, {"end", 10}}},
      {"Chalk4", [&] { h.set_option("Demos: %s", 11); }, {{"style", 7}, {"brush", 5}, {"influence", 50}, {"f3", 0.62}}},
      {"FeltTip2", [&] { h.set_option("Demos: %s", 13); }, {{"style", 1}, {"detailing", 0}, {"f2", 2}, {"reverse", 1}}},
      {"Pencil2", [&] { h.set_option("More Demos: %s", 3); },
       {{"style", 5}, {"f3", 1.25}, {"box_r", 32640}, {"box_g", 18176}, {"box_b", 18176}}},
      {"Splat2", [&] { h.set_option("More Demos: %s", 7); }, {{"style", 2}, {"f2", 3.44}, {"detailing", 100}}},
      {"Splodge1", [&] { h.set_option("More Demos: %s", 10); },
       {{"style", 8}, {"max", 8}, {"box_r", 25856}, {"box_g", 5376}, {"box_b", 5376}}},
      {"Cubic2", [&] { h.set_option("More Demos: %s", 13); },
       {{"style", 10}, {"max", 100}, {"detailing", 200}, {"reverse", 1}, {"box_g", 32640}}},
      {"Style Felt tip", [&] { h.set_option("Style: %s", 0); }, {{"brush", 1}, {"f1", 3}, {"f2", 1}, {"max", 15}}},
      {"an edit", [&] { set_nth(h, "Start Factor", 0, 7.5); }, {{"f1", 7.5}}},
      {"Reset Style", [&] { h.press("Reset Style"); }, {{"f1", 3}, {"style", 1}}},
  };
  for (const Step& s : steps) {
    s.act();
    for (const auto& w : s.want) EXPECT_DOUBLE_EQ(value(w.first), w.second) << s.what << ": " << w.first;
  }
}

// ---------------------------------------------------------------- renderers

struct CanvasRow {
  const char* label;
  int style;  // list index, 1-based
  double f1, f2, f3;
  double blend;
  int tolerance;  // levels off B's colour; -1: the output is input A
};

std::ostream& operator<<(std::ostream& os, const CanvasRow& r) { return os << r.label; }

class BrushCanvas : public ::testing::TestWithParam<CanvasRow> {};

// Canvas B is one flat colour; strokes whose cells weigh 0, or that paint no
// cell, leave it exactly (and alpha is input A's).
TEST_P(BrushCanvas, WhatTheStrokesLeaveOfAFlatCanvas) {
  const CanvasRow& row = GetParam();
  EffectHarness h(zephrons_descriptor_Brush(), 72, 54);
  fill_scene(h.input(0), 7);
  fill15(h.input(1), 12000, 20000, 5000, 32767);
  fill_scene(h.input(3), 2);
  h.set_option("Style: %s", row.style - 1);
  set_nth(h, "Start Factor", 0, row.f1);
  set_nth(h, "Start Factor", 1, row.f2);
  set_nth(h, "Start Factor", 2, row.f3);
  h.set_number("Blend", row.blend);
  ASSERT_EQ(h.render(0), 1);
  if (row.tolerance < 0) {
    for (int y = 0; y < 54; ++y)
      for (int x = 0; x < 72; ++x)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(v15(h.output(), x, y, c), v15(h.input(0), x, y, c)) << x << "," << y;
    return;
  }
  EXPECT_TRUE(region_is(h.output(), 0, 0, 71, 53, [](int, int, int c) { return c == 0 ? 12000 : c == 1 ? 20000 : 5000; },
                        row.tolerance));
  for (int y = 0; y < 54; ++y)
    for (int x = 0; x < 72; ++x) ASSERT_EQ(v15(h.output(), x, y, 3), v15(h.input(0), x, y, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Styles, BrushCanvas,
    ::testing::Values(CanvasRow{"SplodgeOpaqueNone", 8, 0.9, 0.2, 1, 0, 0}, CanvasRow{"PastelOpaqueNone", 6, 0.8, 0, 1, 0, 0},
                      CanvasRow{"ChalkOpaqueNone", 7, 0.6, 0, 1, 0, 0}, CanvasRow{"ChalkNoCells", 7, 0.6, 1, 0, 0, 0},
                      CanvasRow{"PencilNoCells", 5, 1.6, 1, 0.5, 0, 0}, CanvasRow{"CubicNoCells", 10, 1, 1, 2, 0, 0},
                      CanvasRow{"WaterWashedOut", 3, 0, 0, 0, 0, 1}, CanvasRow{"BlendAll", 9, 1.6, 2, 0, 100, -1}),
    [](const ::testing::TestParamInfo<CanvasRow>& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------- faults

// An input D that is flat after the blur (black: the blur darkens the
// borders of any other flat picture) has no largest gradient: only the
// styles that size their strokes by brightness paint.
TEST(BrushFaults, FlatDirectionPicturePaintsOnlyBrightnessStyles) {
  for (int style : {7, 9, 8, 1}) {
    EffectHarness h(zephrons_descriptor_Brush(), 64, 48);
    fill_scene(h.input(0), 4);
    fill15(h.input(1), 9000, 9000, 9000, 32767);
    fill15(h.input(3), 0, 0, 0, 32767);
    h.set_option("Style: %s", style - 1);
    ASSERT_EQ(h.render(0), 1);
    const bool unchanged = region_is(h.output(), 0, 0, 63, 47, [](int, int, int) { return 9000; });
    EXPECT_EQ(unchanged, style == 7 || style == 9) << "style " << style;
  }
}

// Frames narrower than the gradient step plus two, a frame or two high, and
// the smallest frames render (and paint nothing where no stroke fits: the
// canvas, even where masks for the width would be past their bound).
TEST(BrushFaults, TinyAndNarrowFrames) {
  const int sizes[][2] = {{1, 1}, {2, 200}, {3, 200}, {7, 3}, {200, 2}, {600, 3}, {16384, 1}};
  for (const auto& s : sizes) {
    EffectHarness h(zephrons_descriptor_Brush(), s[0], s[1]);
    fill_scene(h.input(0), 1);
    fill15(h.input(1), 100, 200, 300, 32767);
    fill_scene(h.input(3), 8);
    h.set_option("Demos: %s", 4);
    ASSERT_EQ(h.render(0), 1) << s[0] << " x " << s[1];
    if (s[0] <= 2 || s[1] <= 2) {
      EXPECT_TRUE(region_is(h.output(), 0, 0, s[0] - 1, s[1] - 1, [](int, int, int c) { return 100 * (c + 1); }))
          << s[0] << " x " << s[1];
    }
  }
}

// The turned masks at the control maxima would need gigabytes: one warning,
// and input A passes through, as when a mask cannot be built.
TEST(BrushFaults, OversizedMaskTablesAreRefusedWithOneWarning) {
  EffectHarness h(zephrons_descriptor_Brush(), 360, 8);
  fill_scene(h.input(0), 1);
  fill15(h.input(1), 100, 200, 300, 32767);
  h.set_option("Brush: %s", 1);  // splat, the largest mask
  h.set_number("Brush Sizes", 100);
  h.set_number("Angles", 90);
  h.set_number("Min Brush Si", 100);
  h.set_number("Max Brush Si", 100);
  WarningLines warnings;
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(h.render(frame), 1);
    EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << "frame " << frame;
  }
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_NE(warnings.lines[0].find("input A is passed through"), std::string::npos) << warnings.lines[0];
  // Within the bound the same node paints again.
  h.set_number("Angles", 4);
  h.set_number("Brush Sizes", 5);
  ASSERT_EQ(h.render(2), 1);
  EXPECT_FALSE(region_is(h.output(), 0, 0, 359, 7, [](int, int, int) { return 0; }));
}

}  // namespace
