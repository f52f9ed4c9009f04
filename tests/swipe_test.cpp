// Swipe: the strip of A, the mirrored seam and B seen through a sliding
// window, blurred by the move since the frame rendered before.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "fxhost_run.h"
#include "host_pixels.h"
#include "image_io.h"
#include "imagelib/recursive_gaussian.h"

const PluginDescriptor& zephrons_descriptor_Swipe();

namespace {

constexpr int kW = 720, kH = 6;

std::unique_ptr<EffectHarness> swipe(double move) {
  std::unique_ptr<EffectHarness> h(new EffectHarness(zephrons_descriptor_Swipe(), kW, kH));
  fill_noise(h->input(0), 3);
  fill_noise(h->input(1), 8);
  h->set_number("Move", move);
  return h;
}

// Output column `x` has the colour of column `sx` of `src`, alpha A's.
::testing::AssertionResult column_from(EffectHarness& h, int x, HostImage& src, int sx) {
  for (int y = 0; y < kH; ++y) {
    for (int c = 0; c < 3; ++c)
      if (h.output().px(x, y)[c] != src.px(sx, y)[c])
        return ::testing::AssertionFailure() << "column " << x << " row " << y << " channel " << c;
    if (h.output().px(x, y)[3] != h.input(0).px(x, y)[3])
      return ::testing::AssertionFailure() << "column " << x << " row " << y << " alpha is not A's";
  }
  return ::testing::AssertionSuccess();
}

TEST(Swipe, TheWindowSlidesFromAThroughTheMirroredSeamToB) {
  struct Row {
    double move;
    int column;
    int clip;  // 0 A, 1 B
    int source_column;
  };
  // Move 50: the window starts at strip column 720, A mirrored
  // (2 x 720 - k - 1) up to 1079, then B mirrored (2 x 720 - k).
  const Row rows[] = {
      {0, 0, 0, 0},     {0, 719, 0, 719},   {100, 0, 1, 0},    {100, 719, 1, 719},
      {50, 0, 0, 719},  {50, 359, 0, 360},  {50, 360, 1, 360}, {50, 719, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("move " + std::to_string(r.move) + " column " + std::to_string(r.column));
    auto h = swipe(r.move);
    ASSERT_EQ(h->render(0), 1);
    EXPECT_TRUE(column_from(*h, r.column, h->input(r.clip), r.source_column));
  }
}

TEST(Swipe, AWindowOffsetOfWholeColumnsOrRowsStartsOnThatColumnOrRow) {
  // The offset o and its product with the frame size are single precision:
  // where W x o (or H x o) comes to a whole number the window starts there,
  // not one before. "Move" 80: o = 2 - 1.6 = 0.4 and 320 x 0.4 = 128, where
  // the strip of directions 2 and 4 still holds B unmirrored. "Move" 29:
  // o = 0.58 and 200 x 0.58 = 116, in A for directions 1 and 3.
  struct Row {
    const char* direction;
    int index0;
    double move;
    int w, h;
    int clip;  // 0 A, 1 B
    int source;  // the column (or row) of that clip that column (row) 0 shows
  };
  const Row rows[] = {
      {"Left to Right", 1, 80, 320, 4, 1, 128},
      {"Right to Left", 0, 29, 200, 4, 0, 116},
      {"Bottom to Top", 3, 80, 4, 320, 1, 128},
      {"Top to Bottom", 2, 29, 4, 200, 0, 116},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.direction);
    EffectHarness h(zephrons_descriptor_Swipe(), r.w, r.h);
    fill_noise(h.input(0), 3);
    fill_noise(h.input(1), 8);
    h.set_option("Direction: %s", r.index0);
    h.set_number("Move", r.move);
    ASSERT_EQ(h.render(0), 1);
    HostImage& src = h.input(r.clip);
    const bool across = r.w > r.h;
    long wrong = 0;
    for (int i = 0; i < (across ? r.h : r.w); ++i)
      for (int c = 0; c < 3; ++c)
        wrong += across ? h.output().px(0, i)[c] != src.px(r.source, i)[c]
                        : h.output().px(i, 0)[c] != src.px(i, r.source)[c];
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Swipe, AMoveOfOneAtBlurringEightBlursBy57Point6) {
  // L = |11 - 10| x 8 x 720 x 0.01 = 57.6 along the rows; the window of
  // "Move" 11 starts at column trunc(720 x 0.22) = 158.
  auto h = swipe(10);
  CWidget* move = h->control("Move");
  ControlValue v;
  v.v[0] = 10;
  move->set_key(0, v);
  v.v[0] = 11;
  move->set_key(1, v);
  ASSERT_EQ(h->render(0), 1);
  ASSERT_EQ(h->render(1), 1);

  RgbaImage a(kW, kH), b(kW, kH), strip(3 * kW, kH), blurred(3 * kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c) {
        a.rows[y][x * 4 + c] = h->input(0).px(x, y)[c] >> 1;
        b.rows[y][x * 4 + c] = h->input(1).px(x, y)[c] >> 1;
      }
  for (int y = 0; y < kH; ++y)
    for (int k = 0; k < 3 * kW; ++k) {
      const RgbaPixel& p = k < kW ? a.at(k, y) : k < 1080 ? a.at(1439 - k, y) : k < 1440 ? b.at(1440 - k, y)
                                                                                         : b.at(k - 1440, y);
      strip.at(k, y) = p;
    }
  blurred.clear();
  recursive_gaussian_blur(&blurred, 57.6f, &strip, 0, 0);
  long wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const RgbaPixel& want = blurred.at(158 + x, y);
      const unsigned short* got = h->output().px(x, y);
      wrong += (got[0] >> 1) != want.r || (got[1] >> 1) != want.g || (got[2] >> 1) != want.b ||
               got[3] != h->input(0).px(x, y)[3];
    }
  EXPECT_EQ(wrong, 0);
}

TEST(Swipe, AFreshNodeOverTheSameKeyedMoveGivesTheSameFrames) {
  // The blur follows the frame before; a new node starts unblurred.
  auto render_sequence = [] {
    auto h = swipe(0);
    CWidget* move = h->control("Move");
    ControlValue v;
    v.v[0] = 0;
    move->set_key(0, v);
    v.v[0] = 100;
    move->set_key(5, v);
    std::vector<std::vector<unsigned short>> frames;
    for (int t = 0; t <= 5; ++t) {
      EXPECT_EQ(h->render(t), 1);
      const unsigned short* d = h->output().img->data;
      frames.emplace_back(d, d + (size_t)kW * kH * 4);
    }
    return frames;
  };
  const auto first = render_sequence(), second = render_sequence();
  EXPECT_TRUE(first == second);
  EXPECT_FALSE(first[2] == first[3]);
}

TEST(Swipe, SlipTakesTheIncomingClipFromFramesLaterOrEarlierHeldAtItsEnds) {
  // B: frames 1001..1015 of one grey each, frame f at 1000 x (f - 1000).
  fxhost_run::Scratch dir;
  std::string err;
  for (int f = 1001; f <= 1015; ++f) {
    std::unique_ptr<_image_str, void (*)(_image_str*)> img(img_create(16, 4, 4, 2, 1), img_delete);
    for (int i = 0; i < 16 * 4; ++i)
      for (int c = 0; c < 4; ++c) img->data[i * 4 + c] = c == 3 ? 65535 : (unsigned short)(1000 * (f - 1000));
    ASSERT_TRUE(image_write(dir / ("b." + std::to_string(f) + ".png"), img.get(), &err)) << err;
  }
  struct Row {
    int slip;
    long frame;
    int shows;  // B's frame
  };
  for (const Row& r : {Row{10, 1001, 1011}, Row{10, 1003, 1013}, Row{-10, 1002, 1001}, Row{20, 1001, 1015}}) {
    SCOPED_TRACE("slip " + std::to_string(r.slip) + " at " + std::to_string(r.frame));
    const std::string out = dir / ("out" + std::to_string(r.slip) + "_" + std::to_string(r.frame) + ".png");
    const fxhost_run::Result res =
        fxhost_run::run(dir, {"render", "Swipe", "-i", dir / "b.####.png", "-i", dir / "b.####.png", "--set",
                              "Move=100", "--set", "Slip End Cli=" + std::to_string(r.slip), "--frames",
                              std::to_string(r.frame), "-o", out});
    ASSERT_EQ(res.status, 0) << res.err;
    std::unique_ptr<_image_str, void (*)(_image_str*)> img(image_read(out, &err), img_delete);
    ASSERT_TRUE(img) << err;
    EXPECT_EQ(img->data[0], 1000 * (r.shows - 1000));
  }
}

}  // namespace
