// The television stages called directly: ghost offsets, the roll bar's
// position, the fast-forward bars, the edge kernel, and the stages on frames
// too small to move in.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/tv/Edges/Edges.h"
#include "effects/tv/Scan/Scan.h"
#include "effects/tv/tv_stages.h"
#include "effects/tv/tv_sync_stages.h"

namespace {

std::unique_ptr<RgbaImage> noise_image(int w, int h, uint32_t seed) {
  std::unique_ptr<RgbaImage> img(new RgbaImage(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t v[4];
      for (int c = 0; c < 4; ++c) {
        seed = seed * 1664525u + 1013904223u;
        v[c] = (uint16_t)(seed >> 17);
      }
      img->at(x, y) = RgbaPixel{v[0], v[1], v[2], v[3]};
    }
  return img;
}

bool same(const RgbaImage& a, const RgbaImage& b) {
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const RgbaPixel &p = a.at(x, y), &q = b.at(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a) return false;
    }
  return true;
}

TEST(TvGhosts, OffsetsShrinkByFourFifthsBeyondTheFourthGhost) {
  // W 720, "Ghost Offset" 10: C = -72, then trunc(0.8 C) at every step.
  int o[kTvGhostOffsets];
  tv_ghost_offsets(10, 720, o);
  const int want[kTvGhostOffsets] = {0, -72, -129, -174, -210, -238, -260, -277, -290, -300, -308};
  for (int k = 0; k < kTvGhostOffsets; ++k) EXPECT_EQ(o[k], want[k]) << k;
}

TEST(TvGhosts, AColumnJustLeftOfTheFrameReadsTheOneBeforeTheLast) {
  // One ghost at offset -1 on a row of 8: column 0 reads column 6 (W - 2),
  // not 7. Ghost weight 0.5: trunc(0.66 x 10000) = 6600, then the picture:
  // trunc(0.66 x (10000 + 6600)) = 10956.
  RgbaImage S(8, 1), D(8, 1);
  for (int x = 0; x < 8; ++x) S.at(x, 0) = RgbaPixel{5000, 5000, 5000, 5000};
  S.at(0, 0) = RgbaPixel{10000, 10000, 10000, 10000};
  S.at(6, 0) = RgbaPixel{20000, 20000, 20000, 20000};
  S.at(7, 0) = RgbaPixel{30000, 30000, 30000, 30000};
  D.clear();
  TvGhostSettings g;
  g.count = 1;
  g.gain = 1;
  g.offsets[1] = -1;
  tv_ghosts(&D, &S, g);
  EXPECT_EQ(D.at(0, 0).r, 10956);
  EXPECT_EQ(D.at(0, 0).a, 10956);
  // Column 1 reads column 0 for its ghost: 0.66 (5000 + 0.66 x 5000).
  EXPECT_EQ(D.at(1, 0).g, (int)(0.66 * (int)(5000 + (int)(0.66 * 5000))));
}

TEST(TvRollBar, OneStepReductionMatchesTheLoop) {
  // The loop as it stands: while p - rows / 2 > H - 1, p -= H + rows.
  auto loop = [](int64_t p, int H, int rows) {
    while (p - rows * 0.5 > H - 1) p -= H + rows;
    return (int64_t)H - p;
  };
  for (int H : {1, 2, 7, 576})
    for (int rows : {0, 1, 2, 57, 600})
      for (int64_t p = -1300; p <= 5000; p += 7) {
        EXPECT_EQ(tv_roll_bar((double)p, H, rows, 1, false).centre, loop(p, H, rows)) << p << " " << H << " " << rows;
      }
  // A position no loop would reach the end of: 633 x 10^12 + 5 on 576 rows
  // with a 57-row bar comes down to 5.
  EXPECT_EQ(tv_roll_bar(633e12 + 5, 576, 57, 1, false).centre, 571);
}

TEST(TvRollBar, ANegativeSpeedBringsTheBarBackFromRowZero) {
  // 576 rows, 57-row bar, period 633. Position -57: wholly past the last
  // row (centre 633), it rises by 633 to 576: centre 0. -684 rises twice.
  struct Case {
    double p;
    int64_t centre;
  } cases[] = {{-29, 605}, {-30, 606 - 633}, {-57, 0}, {-627, 570}, {-684, -6}};
  for (const Case& c : cases) EXPECT_EQ(tv_roll_bar(c.p, 576, 57, 1, true).centre, c.centre) << c.p;
}

TEST(TvRollBar, GainProfileOverTheBar) {
  // Centre 100, 40 rows: rows 81..119 inside; row 90 is a quarter in
  // (f = 0.25): 1 - dim. Row 100: f = 0.5, l = 0.3333325, 1 - 0.6666675 dim.
  TvRollBar bar;
  bar.centre = 100;
  bar.rows = 40;
  bar.dim = 1;
  EXPECT_EQ(tv_roll_bar_gain(bar, 80), 1.0f);
  EXPECT_EQ(tv_roll_bar_gain(bar, 120), 1.0f);
  EXPECT_EQ(tv_roll_bar_gain(bar, 90), 0.0f);
  EXPECT_NEAR(tv_roll_bar_gain(bar, 100), 0.3333325, 1e-6);
  bar.rows = 0;
  EXPECT_EQ(tv_roll_bar_gain(bar, 100), 1.0f);
}

TEST(TvFastForward, BarsAndCounterAt576Rows) {
  EXPECT_EQ(tv_fast_forward_unit(576), 20);
  EXPECT_EQ(tv_fast_forward_gap(576), 124);
  EXPECT_EQ(tv_fast_forward_counter(0, 576), 36);
  EXPECT_EQ(tv_fast_forward_counter(108, 576), 144);  // the first period ends
  EXPECT_EQ(tv_fast_forward_counter(109, 576), 0);
  EXPECT_EQ(tv_fast_forward_counter(109 + 145, 576), 0);
  // The counter of every row is the one the row-by-row walk from 35 gives.
  for (int H : {1, 5, 14, 15, 40, 200, 1080}) {
    const int top = tv_fast_forward_unit(H) + tv_fast_forward_gap(H);
    int c = 35;
    for (int y = 0; y < H; ++y) {
      if (++c > top) c = 0;
      ASSERT_EQ(tv_fast_forward_counter(y, H), c) << H << " row " << y;
    }
  }
  EXPECT_EQ(tv_fast_forward_unit(14), 0);
  EXPECT_EQ(tv_fast_forward_unit(15), 1);
}

TEST(TvEdges, KernelTapsAndBandRows) {
  // Width 3, depth 3 x 0.5: centre 2.5 x 512, six of -1.5 / 6 x 512.
  const std::vector<int> taps = edges_kernel(3, 1.5f);
  ASSERT_EQ(taps.size(), 7u);
  for (int j = 0; j < 7; ++j) EXPECT_EQ(taps[j], j == 3 ? 1280 : -128) << j;
  EXPECT_EQ(edges_kernel(0.01f, 1).size(), 3u);
  EXPECT_EQ(edges_kernel(10, 1).size(), 21u);
  // Scan bands: trunc(width x H / 576) exactly, 7 on 576 lines included.
  struct Case {
    int width, H, rows;
  } cases[] = {{2, 576, 2}, {1, 576, 1}, {1, 480, 0}, {7, 576, 7}, {3, 1080, 5}, {800, 32767, 45509}};
  for (const Case& c : cases) EXPECT_EQ(scan_band_rows(c.width, c.H), c.rows) << c.width << " " << c.H;
}

TEST(TvSyncStages, FramesTooSmallToMoveInPassThePicture) {
  // A 1-pixel line has a hold period of W + gap - 1 = 0, a 1-row frame a
  // wrap period of H - 1 = 0, and below 8 columns a 1-row frame has a roll
  // period E = 0: each stage copies the picture there.
  float sine[1024];
  make_sine_table_1024(sine);
  struct Case {
    const char* what;
    int w, h;
  } cases[] = {{"hold, 1 wide", 1, 5}, {"wrap, 1 row", 6, 1}, {"roll, 1 row", 4, 1}};
  for (const Case& c : cases) {
    std::unique_ptr<RgbaImage> S = noise_image(c.w, c.h, 3);
    RgbaImage D(c.w, c.h);
    D.clear();
    TvHoldSettings h;
    h.shift = 1500;  // 1500 k = 2.08: a displacement of 2 on a 1-pixel line
    h.scale1 = 600;
    if (c.w == 1) tv_horizontal_hold(&D, S.get(), sine, h, 3);
    if (c.w == 6) tv_horizontal_wrap(&D, S.get(), tv_wrap_line_length(6, 100, 8), false);
    if (c.w == 4) tv_vertical_roll(&D, S.get(), tv_vertical_roll_shift(3, 5, 100, 4, 1), false, true);
    EXPECT_TRUE(same(D, *S)) << c.what;
  }
}

TEST(TvStages, ScanLinesWithoutABandAreBlack) {
  std::unique_ptr<RgbaImage> S = noise_image(5, 4, 9);
  RgbaImage D(5, 4);
  D.clear();
  tv_scan_lines(&D, S.get(), 0, 0.5f, false, false);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(D.at(x, y).r + D.at(x, y).g + D.at(x, y).b, 0);
      EXPECT_EQ(D.at(x, y).a, 0);  // left as it was
    }
}

}  // namespace
