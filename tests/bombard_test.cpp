// Bombard: blob kernels worked out from the gaussian, stamp counts per
// level, independence of the rendering order, the drift and its wrap, and
// the stretch handle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effect_harness.h"
#include "flock/Bombard/Bombard.h"
#include "host_pixels.h"
#include "overlay_events.h"
#include "simulation_frames.h"

const PluginDescriptor& zephrons_descriptor_Bombard();

namespace {

Bombard* effect_of(EffectHarness& h) { return static_cast<Bombard*>(h.node()->effect); }

TEST(BombardKernel, GaussianValuesCroppedToTheirLitBox) {
  // A exp(-(p^2 + q^2) / w^2) with A = 1000, w = 1; colour red 16384, so red
  // is value x 16384 / 32767 truncated. Lit (>= 1) while r^2 < ln 1000 = 6.9.
  const int colour[3] = {16384, 0, 32767};
  struct Pixel {
    int dx, dy, alpha, red;
  };
  const struct {
    double angle, stretch;
    int box_w, box_h;
    std::vector<Pixel> want;
  } cases[] = {
      // Round: e^-1 = 0.367879 -> 367, e^-4 -> 18, e^-5 -> 6, e^-8 -> 0.
      {0, 1, 5, 5, {{0, 0, 1000, 500}, {1, 0, 367, 183}, {2, 0, 18, 9}, {2, 1, 6, 3}, {-2, -1, 6, 3}, {0, 2, 18, 9}}},
      // Stretch 4 along 0 degrees: q = x / 2, p = 2 y. (2, 0) -> e^-1, (0, 1) -> e^-4.
      {0, 4, 11, 3, {{0, 0, 1000, 500}, {2, 0, 367, 183}, {4, 0, 18, 9}, {0, 1, 18, 9}, {5, 0, 1, 0}}},
      // The same turned by 90 degrees.
      {90, 4, 3, 11, {{0, 2, 367, 183}, {0, -4, 18, 9}, {1, 0, 18, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle + c.stretch);
    BlobKernel k = Bombard::make_blob_kernel(1000.0f, 1, c.angle, c.stretch, 30, 1.0, colour);
    ASSERT_NE(k.image, nullptr);
    ASSERT_EQ(k.image->width, c.box_w);
    ASSERT_EQ(k.image->height, c.box_h);
    // The full square has h = 15; the box is centred on it.
    EXPECT_EQ(k.left, 15 - c.box_w / 2);
    EXPECT_EQ(k.bottom, 15 - c.box_h / 2);
    for (const Pixel& p : c.want) {
      const RgbaPixel& px = k.image->at(c.box_w / 2 + p.dx, c.box_h / 2 + p.dy);
      EXPECT_EQ(px.a, p.alpha) << p.dx << "," << p.dy;
      EXPECT_EQ(px.r, p.red) << p.dx << "," << p.dy;
      EXPECT_EQ(px.g, 0);
      EXPECT_EQ(px.b, p.alpha) << "full blue is the value itself";
    }
    delete k.image;
  }
}

TEST(BombardKernel, SizeLimitsTheSquare) {
  // Size 2: h = 1, so only the 3 x 3 centre of the same gaussian remains.
  const int colour[3] = {32767, 32767, 32767};
  BlobKernel k = Bombard::make_blob_kernel(1000.0f, 1, 0, 1, 2, 1.0, colour);
  ASSERT_NE(k.image, nullptr);
  EXPECT_EQ(k.image->width, 3);
  EXPECT_EQ(k.image->height, 3);
  EXPECT_EQ(k.left, 0);
  EXPECT_EQ(k.image->at(1, 1).a, 1000);
  EXPECT_EQ(k.image->at(2, 2).a, 135);  // 1000 e^-2
  delete k.image;
}

TEST(Bombard, StampsPerLevel) {
  // M = trunc((min(W s, H s) / w)^2 / (2^(w - 1) s (100 - min(D, 99)))).
  const struct {
    int w, h;
    double density;
    long level1, level9;
  } cases[] = {
      {720, 576, 90, 33177, 1},      // 331776 / 10; 4096 / 2560
      {360, 288, 100, 165888, 8},    // counts as 99; s = 2: 331776 / 2; 4096 / 512
      {1440, 576, 90, 16588, 0},     // s = 0.5: 288^2 / 5; 1024 / 1280
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    EffectHarness h(zephrons_descriptor_Bombard(), c.w, c.h);
    h.set_number("Density", c.density);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_EQ(effect_of(h)->stamps[1], c.level1);
    EXPECT_EQ(effect_of(h)->stamps[9], c.level9);
  }
}

TEST(Bombard, AttractorKeepsBlobsWhereItIsBright) {
  // Left half of input B white, right half black; threshold 1: a candidate
  // stays only where u + v > 1, never on black.
  const int W = 200, H = 100;
  EffectHarness h(zephrons_descriptor_Bombard(), W, H);
  h.input(0).fill(0, 0, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      unsigned short* p = h.input(1).px(x, y);
      const unsigned short v = x < W / 2 ? 65535 : 0;
      p[0] = p[1] = p[2] = v;
      p[3] = 65535;
    }
  h.set_bool("Use Attracto", true);
  h.set_number("Attraction S", 1.0);
  h.set_number("Intensity", 1);  // small blobs: A = 327.67 x sqrt(w)
  ASSERT_EQ(h.render(0), 1);
  long lit_left = 0, lit_right = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) (x < W / 2 ? lit_left : lit_right) += h.output().px(x, y)[2] != 0;
  EXPECT_GT(lit_left, 500);
  // Only blobs centred near the edge (or wrapped from x = 0) reach the right.
  EXPECT_LT(lit_right * 10, lit_left);
  EXPECT_GT(effect_of(h)->stamps[1], 0);
}

TEST(Bombard, AnyRenderOrderGivesTheSameFrames) {
  const double times[] = {0, 1, 2, 7};
  std::vector<std::vector<unsigned short>> in_order;
  EffectHarness a(zephrons_descriptor_Bombard(), 160, 90);
  fill_noise(a.input(0), 5);
  a.set_number("Speed", 10);
  a.set_number("Angle", 30);
  for (double t : times) {
    ASSERT_EQ(a.render(t), 1);
    in_order.push_back(frame_samples(a.output()));
  }
  EXPECT_NE(in_order[0], in_order[1]);
  EffectHarness b(zephrons_descriptor_Bombard(), 160, 90);
  fill_noise(b.input(0), 5);
  b.set_number("Speed", 10);
  b.set_number("Angle", 30);
  for (int i : {3, 1, 1, 0, 2}) {
    ASSERT_EQ(b.render(times[i]), 1);
    EXPECT_EQ(frame_samples(b.output()), in_order[i]) << "time " << times[i];
  }
}

TEST(Bombard, DriftShiftsThePatternAndWraps) {
  // Canvas black, so only blobs show. Speed 50, Angle 0: dx = W x t x 0.5.
  const int W = 180, H = 100;
  EffectHarness h(zephrons_descriptor_Bombard(), W, H);
  h.set_bool("Use Canvas", true);
  h.set_number("Speed", 50);
  ASSERT_EQ(h.render(0), 1);
  std::vector<unsigned short> f0 = frame_samples(h.output());
  ASSERT_EQ(h.render(1), 1);
  int lit = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        const unsigned short want = f0[((size_t)y * W + (x + W - W / 2) % W) * 4 + c];
        ASSERT_EQ(h.output().px(x, y)[c], want) << x << "," << y;
        lit += want != 0;
      }
  EXPECT_GT(lit, 1000);
  // A drift of ten million widths lands exactly where it started: no
  // overflow and no per-pixel walk round the frame.
  h.set_number("Speed", 100);
  ASSERT_EQ(h.render(1e8), 1);
  EXPECT_EQ(frame_samples(h.output()), f0);
}

TEST(Bombard, StretchBelowItsRangeRendersAsOne) {
  EffectHarness h(zephrons_descriptor_Bombard(), 120, 80);
  fill_noise(h.input(0), 9);
  ASSERT_EQ(h.render(0), 1);
  std::vector<unsigned short> one = frame_samples(h.output());
  for (double s : {0.0, 1e-9, -3.0}) {
    h.set_number("Stretch", s);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_EQ(frame_samples(h.output()), one) << s;
  }
}

TEST(Bombard, OutputTakesInputBAlpha) {
  EffectHarness h(zephrons_descriptor_Bombard(), 64, 48);
  h.input(0).fill(0, 0, 0, 65535);
  h.input(1).fill(0, 0, 0, host16(1234));
  h.set_bool("Use Canvas", true);
  ASSERT_EQ(h.render(0), 1);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(h.output().px(x, y)[3], host16(1234));
}

TEST(Bombard, StretchHandleFollowsTheMouse) {
  const int W = 400, H = 200;
  EffectHarness h(zephrons_descriptor_Bombard(), W, H);
  Bombard* e = effect_of(h);
  h.node()->draw_overlay(nullptr);
  // Stretch 1: 0.05 W from the centre along "Angle" (0).
  EXPECT_FLOAT_EQ(e->stretch_handle.handle_x, 0.5f * W + 20);
  EXPECT_FLOAT_EQ(e->stretch_handle.handle_y, 0.5f * H);
  // Pressed away from it, a drag moves nothing.
  OverlayEvent miss = overlay_event(10, 10, 0), miss_drag = overlay_event(300, 100, 1);
  h.node()->overlay_mouse(nullptr, 0, &miss);
  h.node()->overlay_mouse(nullptr, 1, &miss_drag);
  h.node()->overlay_mouse(nullptr, 2, &miss);
  EXPECT_DOUBLE_EQ(e->stretch.value, 1.0);
  OverlayEvent press = overlay_event(0.5f * W + 21, 0.5f * H + 1, 0);
  h.node()->overlay_mouse(nullptr, 0, &press);
  OverlayEvent drag = overlay_event(0.5f * W, 0.5f * H + 0.25f * W, 1);  // 0.25 W from the centre
  h.node()->overlay_mouse(nullptr, 1, &drag);
  EXPECT_DOUBLE_EQ(e->stretch.value, 5.0);
  EXPECT_DOUBLE_EQ(static_cast<CNumeric*>(h.control("Stretch"))->value(), 5.0);
  OverlayEvent release = overlay_event(drag.x, drag.y, 0);
  h.node()->overlay_mouse(nullptr, 2, &release);
  EXPECT_EQ(e->stretch_handle.active_handle, 0);
  h.node()->draw_overlay(nullptr);
  EXPECT_FLOAT_EQ(e->stretch_handle.handle_x, 0.5f * W + 100);  // 0.05 x 5 x W
}

}  // namespace
