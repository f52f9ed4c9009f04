// Mandelbrot: escape counts, the pixel mapping, colour tables, blend and
// the view handle, driven through the node.
#include <gtest/gtest.h>

#include <cmath>

#include "effect_harness.h"
#include "host_pixels.h"
#include "sky/Mandelbrot/Mandelbrot.h"

const PluginDescriptor& zephrons_descriptor_Mandelbrot();

namespace {

double number(EffectHarness& h, const char* name) { return static_cast<CNumeric*>(h.control(name))->value(); }

TEST(MandelbrotEscape, CountsStepsUntilTheDiscOfRadiusTwoIsLeft) {
  // 0, -1 and i are periodic (0; -1, 0; i, -1 + i, -i, -1 + i ...); 1 goes
  // to 2 (|z|^2 = 4) in one step; 0.5 runs 0.75, 1.0625, 1.6289, 3.153 and
  // leaves on the fourth; -2 and 2.5 start outside.
  struct Case {
    double re, im;
    int n;
  } cases[] = {{0, 0, 100}, {-1, 0, 100}, {0, 1, 100}, {1, 0, 1}, {0.5, 0, 4}, {-2, 0, 0}, {2.5, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(escape_count(c.re, c.im, c.re, c.im, 100), c.n) << c.re << " " << c.im;
    EXPECT_EQ(mandelbrot_count(c.re, c.im, 100), c.n) << c.re << " " << c.im;
  }
}

TEST(MandelbrotRender, SkippingTheCardioidAndBulbChangesNoPixel) {
  // Every pixel against the plain iteration, over the whole set and two
  // windows across the cardioid's and the bulb's edges.
  struct View {
    double scale, cx, cy;
  } views[] = {{0, 0, 0}, {3, 0.18, 0.1}, {4, -0.5, 0.05}};
  for (const auto& v : views) {
    const int W = 160, H = 120, N = 300;
    EffectHarness h(zephrons_descriptor_Mandelbrot(), W, H);
    h.set_number("Iterations", N);
    h.set_option("Colour: %s", 2);  // Red: a = trunc(32767 / N x n)
    h.set_number("Scale X", v.scale);
    h.set_number("Centre_X", v.cx);
    h.set_number("Centre_Y", v.cy);
    ASSERT_EQ(h.render(), 1);
    const double s = std::pow(2.0, v.scale);
    int inside = 0;
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) {
        const double re = (c + v.cx * W * s * 0.5) / W * (4 / s) - 2 / s;
        const double im = (v.cy * H * s * 0.5 + r) / H * (4 / s) - 2 / s;
        const int n = escape_count(re, im, re, im, N);
        inside += n == N;
        ASSERT_EQ(out15(h, c, r, 0), n == N ? 0 : (int)(32767.0 / N * n)) << c << " " << r;
      }
    EXPECT_GT(inside, 0);
  }
}

TEST(MandelbrotRender, PixelsMapToTheWindowOfCentreAndScale) {
  // Julia with constant 0 squares z: |z_n|^2 = (|z0|^2)^(2^n), so a point
  // escapes at the first n with that >= 4 (0 when |z0|^2 >= 4 already,
  // never when |z0| <= 1). "Red" with 10 iterations colours n with
  // trunc(3276.7 n). On an 8 x 8 frame re = 2 Centre_X + (c / 2 - 2) / 2^Scale
  // and im = 2 Centre_Y + (r / 2 - 2) / 2^Scale.
  struct Case {
    double scale, cx, cy;
    int col, row, n;
  } cases[] = {
      {0, 0, 0, 0, 4, 0},        // re -2: |z|^2 = 4 at the start
      {0, 0, 0, 1, 4, 1},        // -1.5: 2.25, then 5.06
      {0, 0, 0, 6, 5, 3},        // 1 + 0.5i: 1.25, 1.56, 2.44, 5.96
      {0, 0, 0, 7, 7, 0},        // 1.5 + 1.5i: 4.5
      {0, 0.25, 0, 0, 4, 1},     // the centre moves column 0 to -1.5
      {0, 0, -1, 4, 5, 1},       // and row 5 to -1.5i
      {1, 0, 0, 2, 0, 3},        // half the window: -0.5 - i, 1.25
      {1, 0, 0, 1, 0, 2},        // -0.75 - i: 1.5625, 2.44, 5.96
  };
  for (const auto& c : cases) {
    EffectHarness h(zephrons_descriptor_Mandelbrot(), 8, 8);
    h.set_option("Mode: %s", 1);
    h.set_number("OffSet_X", 0);
    h.set_number("OffSet_Y", 0);
    h.set_number("Iterations", 10);
    h.set_option("Colour: %s", 2);
    h.set_number("Scale X", c.scale);
    h.set_number("Centre_X", c.cx);
    h.set_number("Centre_Y", c.cy);
    ASSERT_EQ(h.render(), 1);
    EXPECT_EQ(out15(h, c.col, c.row, 0), (int)(3276.7 * c.n)) << c.scale << " " << c.cx << " " << c.cy << " at ("
                                                              << c.col << ", " << c.row << ")";
    EXPECT_EQ(out15(h, c.col, c.row, 1), 0);
  }
}

TEST(MandelbrotColours, TablesOfEachColouring) {
  struct Case {
    int colouring, i;
    int r, g, b;
  } cases[] = {
      {1, 0, 0, 0, 0},          {1, 1, 10922, 0, 0},     {1, 3, 32767, 0, 0},
      {1, 6, 21844, 0, 10922},  {1, 16, 0, 10922, 0},    {1, 62, 21844, 32767, 32767},
      {2, 7, 32767, 32767, 32767}, {2, 8, 0, 0, 0},      {3, 25, 13002, 0, 0},
      {4, 25, 0, 13002, 0},     {5, 25, 0, 0, 13002},    {6, 27, 22932, 0, 0},
      {7, 27, 0, 22932, 0},     {8, 10, 0, 0, 0},        {8, 62, 0, 0, 6552},
  };
  // N = 63: a = trunc(32767 / 63 x i) = trunc(520.11 i): 13002 for 25.
  for (const auto& c : cases) {
    uint16_t* t = make_brot_colours(c.colouring, 63);
    ASSERT_NE(t, nullptr);
    const uint16_t* e = t + c.i * 4;
    EXPECT_EQ(e[0], c.r) << c.colouring << " " << c.i;
    EXPECT_EQ(e[1], c.g) << c.colouring << " " << c.i;
    EXPECT_EQ(e[2], c.b) << c.colouring << " " << c.i;
    EXPECT_EQ(e[3], (uint16_t)(32767.0 / 63 * c.i));
    const uint16_t* inside = t + 63 * 4;
    EXPECT_EQ(inside[0] | inside[1] | inside[2] | inside[3], 0);
    delete[] t;
  }
}

TEST(MandelbrotRender, OneIterationIsBlackInEveryColouring) {
  for (int colouring = 0; colouring < 8; ++colouring) {
    EffectHarness h(zephrons_descriptor_Mandelbrot(), 24, 16);
    fill_noise(h.input(0), 5);
    h.set_number("Iterations", 1);
    h.set_option("Colour: %s", colouring);
    ASSERT_EQ(h.render(), 1);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(h.output().px(x, y)[c], 0) << colouring << " " << x << " " << y;
        ASSERT_EQ(h.output().px(x, y)[3], h.input(0).px(x, y)[3]);
      }
  }
}

TEST(MandelbrotRender, BlendAndMatteMixInputA) {
  // One iteration renders black (O = 0), so a pixel becomes (m P) >> 15.
  // Blend 100: m = 32767, P - 1. Matte (30000, 0, 3000): m = 11000, and
  // 11000 x 20000 >> 15 = 6713; inverted m = 21767 gives 13285.
  struct Case {
    double blend;
    bool matte, invert;
    int p, want;
  } cases[] = {{100, false, false, 20000, 19999}, {100, false, false, 1, 0},
               {0, true, false, 20000, 6713},     {0, true, true, 20000, 13285}};
  for (const auto& c : cases) {
    EffectHarness h(zephrons_descriptor_Mandelbrot(), 4, 4);
    h.input(0).fill(host16(c.p), host16(c.p), host16(c.p), host16(777));
    h.input(1).fill(host16(30000), 0, host16(3000));
    h.set_number("Iterations", 1);
    h.set_number("Blend", c.blend);
    h.set_bool("UseMatte", c.matte);
    h.set_bool("InvertMatte", c.invert);
    ASSERT_EQ(h.render(), 1);
    EXPECT_EQ(out15(h, 2, 1, 0), c.want) << c.blend << " " << c.matte << " " << c.invert;
    EXPECT_EQ(out15(h, 2, 1, 3), 777);
  }
}

TEST(MandelbrotRender, AntiAliasAveragesThreeByThreeBlocks) {
  // Julia, constant 0, "Black White", 3 x 1 output: the render is 7 x 3 with
  // re = 4c / 7 - 2 and im = 4r / 3 - 2. Row 0 (im -2) starts outside:
  // black. Rows 1 and 2 (im -+2/3) run columns 0..6 at re -2, -10/7, -6/7,
  // -2/7, 2/7, 6/7, 10/7; |z|^2 = 4.44 (0), 2.49 (1: white), 1.18 (1.39,
  // 1.93, 3.73, 13.9: 4, black), 0.53, 0.53 (inside), 1.18, 2.49. A column
  // with two white rows has the mean trunc(2 x 32767 / 3) = 21844, and
  // output x averages columns 2x..2x+2: x = 0 takes 0, 21844, 0 -> 7281;
  // x = 1 takes columns 2..4, all black; x = 2 takes 0, 0, 21844 -> 7281.
  EffectHarness h(zephrons_descriptor_Mandelbrot(), 3, 1);
  h.set_option("Mode: %s", 1);
  h.set_number("OffSet_X", 0);
  h.set_number("OffSet_Y", 0);
  h.set_option("Colour: %s", 1);
  h.set_bool("Anti-alias", true);
  ASSERT_EQ(h.render(), 1);
  const int want[3] = {7281, 0, 7281};
  for (int x = 0; x < 3; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out15(h, x, 0, c), want[x]) << x << " " << c;
}

TEST(MandelbrotRender, ContextViewIsReusedUntilItsKeyChanges) {
  EffectHarness h(zephrons_descriptor_Mandelbrot(), 32, 24);
  h.set_option("Mode: %s", 1);
  h.set_bool("Context View", true);
  ASSERT_EQ(h.render(), 1);
  std::vector<unsigned short> first(h.output().img->data, h.output().img->data + 32 * 24 * 4);
  Mandelbrot* e = static_cast<Mandelbrot*>(h.node()->effect);
  const RgbaImage* stored = e->context_picture;
  ASSERT_NE(stored, nullptr);
  h.set_number("Scale X", 3);  // the zoom window moves, the overview does not
  h.set_number("Blend", 100);
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(e->context_picture, stored);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), h.output().img->data));
  h.set_number("OffSet_X", -0.8);
  ASSERT_EQ(h.render(), 1);
  EXPECT_FALSE(std::equal(first.begin(), first.end(), h.output().img->data));
}

TEST(MandelbrotRender, SameFrameOnOneAndFifteenThreads) {
  auto render = [](int threads) {
    ThreadsGuard g(threads);
    EffectHarness h(zephrons_descriptor_Mandelbrot(), 97, 61);
    h.set_bool("Anti-alias", true);
    h.set_number("Scale X", 1.5);
    h.set_number("Centre_X", -0.3);
    h.set_number("Iterations", 200);
    EXPECT_EQ(h.render(), 1);
    return std::vector<unsigned short>(h.output().img->data, h.output().img->data + 97 * 61 * 4);
  };
  EXPECT_EQ(render(1), render(15));
}

// ---------------------------------------------------------------- handle

struct Drag {
  EffectHarness& h;
  void operator()(float x0, float y0, float x1, float y1) {
    NodeQ7* node = h.node();
    node->draw_overlay(nullptr);
    OverlayEvent e;
    e.x = x0;
    e.y = y0;
    e.pressure = 0;
    node->overlay_mouse(nullptr, 0, &e);
    e.x = x1;
    e.y = y1;
    e.pressure = 1;
    node->overlay_mouse(nullptr, 1, &e);
    node->overlay_mouse(nullptr, 2, &e);
  }
};

TEST(MandelbrotHandle, EdgeDragsZoomAndStopOnePixelFromTheCentre) {
  // 64 x 48 overlay: centre at (32, 24), right edge at (64, 24), lower
  // edge at (32, 0). A right-edge drag to x zooms by 32 / (x - 32).
  struct Case {
    bool match;
    int handle;  // 2 right, 3 lower
    float x, y;
    double scale_x, scale_y;
  } cases[] = {
      {false, 2, 48, 24, 1, 0},  // half the distance: one step in X only
      {true, 2, 40, 24, 2, 0},   // a quarter, both through Scale X
      {false, 3, 32, 12, 0, 1},  // lower edge halfway up
      {false, 2, 20, 24, 5, 0},  // past the centre: one pixel, 32x
      {false, 3, 32, 24, 0, std::log2(24.0)},  // on the centre
  };
  for (const auto& c : cases) {
    EffectHarness h(zephrons_descriptor_Mandelbrot(), 64, 48);
    h.set_bool("Match Scales", c.match);
    ASSERT_EQ(h.render(), 1);
    Drag{h}(c.handle == 2 ? 64 : 32, c.handle == 2 ? 24 : 0, c.x, c.y);
    EXPECT_NEAR(number(h, "Scale X"), c.scale_x, 1e-9) << c.match << " " << c.handle << " " << c.x << " " << c.y;
    EXPECT_NEAR(number(h, "Scale Y"), c.scale_y, 1e-9) << c.match << " " << c.handle << " " << c.x << " " << c.y;
  }
}

TEST(MandelbrotHandle, CentreDragPansByTheWindowAndTheContextViewMovesTheWindow) {
  EffectHarness h(zephrons_descriptor_Mandelbrot(), 64, 48);
  h.set_number("Scale X", 1);
  ASSERT_EQ(h.render(), 1);
  // A quarter frame right at scale 2: 0.5 half-frames / 2 = 0.25.
  Drag{h}(32, 24, 48, 24);
  EXPECT_NEAR(number(h, "Centre_X"), 0.25, 1e-9);
  EXPECT_NEAR(number(h, "Centre_Y"), 0, 1e-9);

  EffectHarness g(zephrons_descriptor_Mandelbrot(), 64, 48);
  g.set_bool("Context View", true);
  g.set_number("Scale X", 3);
  ASSERT_EQ(g.render(), 1);
  Drag{g}(32, 24, 64, 24);
  EXPECT_NEAR(number(g, "Centre_X"), 1, 1e-9);
  // Only the centre can be grabbed: the right-edge spot of the window
  // (32 + 64 / 8 / 2 = 36) does nothing.
  Drag{g}(68, 24, 80, 24);
  EXPECT_NEAR(number(g, "Scale X"), 3, 1e-9);
}

TEST(MandelbrotPanel, JuliaConstantAndScaleYFollowTheirRules) {
  EffectHarness h(zephrons_descriptor_Mandelbrot(), 8, 8);
  ASSERT_EQ(h.render(), 1);
  Mandelbrot* e = static_cast<Mandelbrot*>(h.node()->effect);
  EXPECT_TRUE(e->julia.disabled);
  EXPECT_TRUE(e->scale_y.disabled);
  EXPECT_TRUE(e->invert_matte.disabled);
  h.set_option("Mode: %s", 1);
  h.set_bool("Match Scales", false);
  h.set_bool("UseMatte", true);
  EXPECT_FALSE(e->julia.disabled);
  EXPECT_FALSE(e->scale_y.disabled);
  EXPECT_FALSE(e->invert_matte.disabled);
}

}  // namespace
