// Glow stamps and the bolt library: stamp shapes and shifts, stamped lines,
// the composite, the intensity profile, subdivision and branch picking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "effect_harness.h"
#include "light/bolt/bolt_path.h"
#include "light/bolt/glow_stamp.h"

namespace {

struct StampFree {
  void operator()(RgbaPixel* p) const { std::free(p); }
};

TEST(GlowStamp, SizesAndTheCentreOfARadiusZeroStamp) {
  // d = 2 ceil(r) + 1, r raised to 0.01: 0 -> 3, 2 -> 5, 2.01 -> 7.
  struct Case {
    float r;
    int d;
  } cases[] = {{0, 3}, {0.5f, 3}, {2, 5}, {2.01f, 7}};
  for (const Case& c : cases) {
    int w = 0, h = 0;
    std::unique_ptr<RgbaPixel, StampFree> s(make_glow_stamp(c.r, &w, &h));
    ASSERT_TRUE(s);
    EXPECT_EQ(w, c.d) << c.r;
    EXPECT_EQ(h, c.d) << c.r;
  }
  // Radius 0: 1 - 1 / 0.01 < 0 off the centre, so only the centre is lit.
  int w = 0, h = 0;
  std::unique_ptr<RgbaPixel, StampFree> s(make_glow_stamp(0, &w, &h));
  for (int i = 0; i < 9; ++i) {
    const int want = i == 4 ? 16383 : 0;
    EXPECT_EQ(s.get()[i].r, want) << i;
    EXPECT_EQ(s.get()[i].a, want) << i;
  }
  // Radius 2, one pixel off the centre: t = 1/2, trunc(0.125 x 32767).
  std::unique_ptr<RgbaPixel, StampFree> s2(make_glow_stamp(2, &w, &h));
  EXPECT_EQ(s2.get()[2 * 5 + 3].g, 4095);
}

TEST(GlowStamp, ShiftedEntryOfTheCentreOnlyStamp) {
  // Entry 0 shifts by -0.375 both ways: each pass splits a sample 0.375 /
  // 0.625 over two pixels (16.16 weights 24576 / 40960), so 16383 gives
  // 6143 and 10239 across, then 2303, 3839 and 3839, 6399 down.
  int w = 0, h = 0;
  std::unique_ptr<RgbaPixel, StampFree> s(make_glow_stamp(0, &w, &h));
  GlowStampTable* t = make_glow_stamp_table(s.get(), w, h, 4);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->W, 5);
  EXPECT_EQ(t->H, 5);
  EXPECT_EQ(t->entry_count, 16);
  EXPECT_EQ(t->mode, kStampOver);
  const RgbaPixel* e = t->entries[0];
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      int want = 0;
      if (x == 1 && y == 1) want = 2303;
      if ((x == 2 && y == 1) || (x == 1 && y == 2)) want = 3839;
      if (x == 2 && y == 2) want = 6399;
      EXPECT_EQ(e[y * 5 + x].r, want) << x << " " << y;
      EXPECT_EQ(e[y * 5 + x].a, want) << x << " " << y;
    }
  free_glow_stamp_table(t);
}

TEST(GlowStamp, LinesLayOneStampPerSubPixelStepRightOfAndBelowZero) {
  // On the 4-phase grid (-1, 5) - (3, 5) runs m = -4 .. 12: the 13 points
  // with m >= 0 stamp. Equal ends stamp once; a vertical line of 2 pixels
  // lays 9.
  struct Case {
    float x0, y0, x1, y1;
    long long dabs;
  } cases[] = {{-1, 5, 3, 5, 13}, {6, 6, 6, 6, 1}, {4, 2, 4, 4, 9}, {5, 1, 1, 2, 17}, {-3, -3, -1, -1, 0}};
  GlowStampTable* t = make_additive_stamp_table(1);
  ASSERT_NE(t, nullptr);
  for (const Case& c : cases) {
    RgbaImage img(24, 16);
    img.clear();
    StampCanvas canvas(&img);
    draw_stamped_line(t, canvas, c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(canvas.dabs_laid(), c.dabs) << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1;
  }
  free_glow_stamp_table(t);
}

// Stroke i of forty wide strokes of the three variants through a common
// region.
void star_stroke(const GlowStampTable* t, StampCanvas& canvas, int i) {
  const float a = i * 0.37f;
  StampInk ink;
  ink.variant = i % 3 == 0 ? StampVariant::Fade : (i % 3 == 1 ? StampVariant::Plain : StampVariant::Tint);
  ink.fade = 0.3f + 0.02f * i;
  ink.tint[0] = 32767 - 500 * i;
  ink.tint[1] = 900 * i;
  ink.tint[2] = 20000;
  const float x0 = 30 + 25 * std::cos(a), y0 = 22 + 18 * std::sin(a);
  draw_stamped_line(t, canvas, x0, y0, 60 - x0, 44 - y0, ink);
}

TEST(GlowStamp, AddedStampsSaturateAndEveryThreadCountAgrees) {
  // Add mode holds every sample at 32767 however many stamps meet. Over
  // mode depends on the order of the stamps at each pixel: the banded
  // blending keeps it, on one thread or fifteen, in one flush or one per
  // stroke.
  GlowStampTable* t = make_additive_stamp_table(6);
  ASSERT_NE(t, nullptr);
  constexpr int W = 61, H = 45;
  auto render = [&](int mode, int threads, bool flush_each) {
    ThreadsGuard g(threads);
    auto img = std::make_unique<RgbaImage>(W, H);
    img->clear();
    t->mode = mode;
    if (flush_each) {
      for (int i = 0; i < 40; ++i) {
        StampCanvas canvas(img.get());
        star_stroke(t, canvas, i);
      }
    } else {
      StampCanvas canvas(img.get());
      for (int i = 0; i < 40; ++i) star_stroke(t, canvas, i);
    }
    return img;
  };
  auto added = render(kStampAdd, 1, false);
  int top = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const RgbaPixel& p = added->at(x, y);
      ASSERT_LE(std::max(std::max(p.r, p.g), std::max(p.b, p.a)), 32767) << x << " " << y;
      top = std::max<int>(top, p.r);
    }
  EXPECT_EQ(top, 32767);
  const size_t bytes = (size_t)W * H * sizeof(RgbaPixel);
  for (int mode : {kStampAdd, kStampOver}) {
    auto one = render(mode, 1, false);
    auto many = render(mode, 15, false);
    auto each = render(mode, 15, true);
    EXPECT_EQ(0, std::memcmp(one->pixels, many->pixels, bytes)) << "mode " << mode;
    EXPECT_EQ(0, std::memcmp(one->pixels, each->pixels, bytes)) << "mode " << mode;
  }
  free_glow_stamp_table(t);
}

// ---------------------------------------------------------------- composite

TEST(BoltComposite, AddAndIlluminateInBothLightForms) {
  // Input (10000, 10000, 10000, 20000) under the layer (3000, 6000, 9000):
  // luma = (15000 + 48000 + 27000) >> 4 = 5625, mean x k1 = 6000 k1.
  // Add: 13000, 16000, 19000 and 20000 + 5625. Illuminate, k0 = 16384:
  // k1 10 gives t = 76384, 3000 + (10000 t >> 15) = 26310, alpha past 32767;
  // k1 1 t = 22384: 9831 .. 19287; luminance t = 22009: 9716 .. 19058.
  struct Case {
    int mode;
    float min_light, illumination;
    BoltLight light;
    int r, g, b, a;
  } cases[] = {
      {kBoltAdd, 0.5f, 10, BoltLight::Mean, 13000, 16000, 19000, 25625},
      {kBoltIlluminate, 0.5f, 10, BoltLight::Mean, 26310, 29310, 32310, 32767},
      {kBoltIlluminate, 0.5f, 1, BoltLight::Mean, 9831, 12831, 15831, 19287},
      {kBoltIlluminate, 0.5f, 1.99f, BoltLight::Mean, 9831, 12831, 15831, 19287},
      {kBoltIlluminate, 0.5f, 1, BoltLight::Luminance, 9716, 12716, 15716, 19058},
      // k1 0: the picture only darkened to the minimum light, the bolt added.
      {kBoltIlluminate, 0.5f, 0.99f, BoltLight::Mean, 8000, 11000, 14000, 15625},
  };
  for (const Case& c : cases) {
    RgbaImage in(1, 1), layer(1, 1), out(1, 1);
    in.fill(10000, 10000, 10000, 20000);
    layer.fill(3000, 6000, 9000, 0);
    out.fill(1, 2, 3, 4);
    composite_bolt_rows(in, layer, out, c.mode, c.min_light, c.illumination, c.light, 0, 0);
    const RgbaPixel& o = out.at(0, 0);
    EXPECT_EQ(o.r, c.r) << c.mode << " " << c.illumination;
    EXPECT_EQ(o.g, c.g) << c.mode << " " << c.illumination;
    EXPECT_EQ(o.b, c.b) << c.mode << " " << c.illumination;
    EXPECT_EQ(o.a, c.a) << c.mode << " " << c.illumination;
  }
  RgbaImage in(1, 1), layer(1, 1), out(1, 1);
  in.fill(1, 1, 1, 1);
  layer.fill(1, 1, 1, 1);
  out.fill(7, 7, 7, 7);
  composite_bolt_rows(in, layer, out, 3, 1, 1, BoltLight::Mean, 0, 0);
  EXPECT_EQ(out.at(0, 0).r, 7) << "another mode writes nothing";
}

// ---------------------------------------------------------------- library

struct TestBolt : LightningBolt {
  int build_stem(float*, float*) override { return 0; }
};

TEST(BoltProfile, SpansTheWobbleRangeAndIsFlatOnOnePixel) {
  TestBolt b;
  b.params.wobble = 0.5f;
  b.params.seed = -7;
  float* v = b.bolt_intensity_profile(200);
  ASSERT_NE(v, nullptr);
  float lo = v[0], hi = v[0];
  for (int i = 0; i < 200; ++i) {
    lo = std::min(lo, v[i]);
    hi = std::max(hi, v[i]);
  }
  EXPECT_NEAR(lo, 128, 1e-3);
  EXPECT_NEAR(hi, 256, 1e-3);
  delete[] v;
  // One sample: the waves have no span (hi - lo = 0); every value is 256.
  for (int n : {1}) {
    float* one = b.bolt_intensity_profile(n);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one[0], 256.0f);
    delete[] one;
  }
}

TEST(BoltSubdivision, TwoPointsBecome65AndTheFirstMidpointIsPushedLeft) {
  // Six passes: 2 -> 3 -> 5 -> 9 -> 17 -> 33 -> 65. With no along-jitter
  // the first pass puts point 32 at the chord's midpoint moved by the
  // amplitude to the left of P -> Q (towards (-uy, ux)).
  struct Case {
    float px, py, qx, qy, amp;
    float x, y;
  } cases[] = {{10, 20, 50, 20, 20, 30, 40}, {10, 20, 10, 60, 8, 2, 40}, {0, 0, -6, -8, 5, 1, -7}};
  for (const Case& c : cases) {
    TestBolt b;
    b.params.stem_amplitude = c.amp;
    b.params.along = 0;
    b.params.seed = -3;
    std::vector<float> X(kBoltPathPoints), Y(kBoltPathPoints);
    X[0] = c.px;
    Y[0] = c.py;
    X[1] = c.qx;
    Y[1] = c.qy;
    ASSERT_EQ(b.subdivide_bolt_path(X.data(), Y.data(), 2, 0), 65);
    EXPECT_NEAR(X[32], c.x, 1e-4) << c.px << " " << c.py;
    EXPECT_NEAR(Y[32], c.y, 1e-4) << c.px << " " << c.py;
    EXPECT_EQ(X[0], c.px);
    EXPECT_EQ(Y[64], c.qy);
  }
}

TEST(BoltBranches, StepsAnglesAndLengthsFromTheDraws) {
  // 96 points along x one pixel apart, spacings 0.125: with every draw 0.5
  // a step is trunc((0.0625 + 0.125) x 96) = 18, so starts at 18, 36, 54,
  // 72 (90 passes the limit trunc(81.6)); the chord to the point
  // trunc(6.72) = 6 ahead is 6, each branch 2 x 1.5 x 6 = 18 long at 30
  // degrees, on the left (r2 = 0.5 keeps the sign). Draws below one half
  // for r2 turn it to the right. Four draws per branch and one for the
  // failing step.
  std::vector<float> X(96), Y(96, 0.0f);
  for (int i = 0; i < 96; ++i) X[i] = (float)i;
  BranchPick k;
  k.spacing_a = k.spacing_b = 0.125f;
  k.min_angle = k.max_angle = 30;
  for (float side : {0.5f, 0.25f}) {
    int draws = 0;
    auto unit = [&] {
      ++draws;
      return (draws % 4 == 3) ? side : 0.5f;  // r, r1, r2, r3, r, ...
    };
    BranchRecord rec[8];
    const int n = pick_branch_starts_by(unit, k, pick_anywhere, X.data(), Y.data(), 96, rec, 8);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(draws, 17);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(rec[i].x0, 18.0f * (i + 1));
      EXPECT_NEAR(rec[i].x1 - rec[i].x0, 18 * std::cos(M_PI / 6), 1e-4);
      EXPECT_NEAR(rec[i].y1, side < 0.5f ? -9 : 9, 1e-4);
    }
  }
}

TEST(BoltBranches, PilesPastTheTreeSizeKeepTheFirstAndTheDraws) {
  // "BrDensity" 500 over 26 points steps 0 most of the time, so records
  // pile up at one point: the first 128 are kept, and the picking draws on
  // exactly as if nothing were dropped.
  std::vector<float> X(26), Y(26);
  for (int i = 0; i < 26; ++i) {
    X[i] = 3.0f * i;
    Y[i] = 0.5f * i * i;
  }
  TestBolt capped, free_run;
  for (TestBolt* b : {&capped, &free_run}) {
    b->params.seed = -11;
    const float S = (float)(0.1 / (500 * 0.01 + 0.00001));
    b->params.branch_spacing[0] = b->params.branch_spacing[1] = S;
    b->params.min_angle = 20;
    b->params.max_angle = 50;
  }
  std::vector<BranchRecord> kept(LightningBolt::kBoltRecords), all(4000);
  const int n = capped.pick_branch_starts(X.data(), Y.data(), 26, kept.data(), false);
  BranchPick k;
  k.spacing_a = k.spacing_b = free_run.params.branch_spacing[0];
  k.min_angle = 20;
  k.max_angle = 50;
  const int total = pick_branch_starts_by([&] { return free_run.random_unit(); }, k, pick_anywhere, X.data(), Y.data(),
                                          26, all.data(), 4000);
  ASSERT_GT(total, LightningBolt::kBoltRecords);
  EXPECT_EQ(n, LightningBolt::kBoltRecords);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(kept[i].x1, all[i].x1) << i;
    EXPECT_EQ(kept[i].y1, all[i].y1) << i;
  }
  EXPECT_EQ(capped.random_unit(), free_run.random_unit());
}

}  // namespace
