// The film stages as plain functions: the grain mixer, the scratch's
// column rule and the mould cone, with values worked out from their
// formulas.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "effects/film/grain_stage.h"
#include "effects/film/hair_stage.h"
#include "effects/film/mould_stage.h"
#include "effects/film/scratch_stage.h"
#include "imagelib/noise_table.h"

namespace {

struct MixCase {
  const char* what;
  RgbaPixel picture;
  RgbaPixel grain;  // alpha unused
  int film_type;
  bool bias;
  RgbaPixel want;
};

// k = (32768 - luma)^2 >> 15; grain luma (5 R + 8 G + 3 B) >> 4.
const MixCase kMixCases[] = {
    // 1000 + 160 ...; alpha 4000 + (5 x 160 + 8 x 320 + 3 x 480) >> 4 = 4000 + 300.
    {"added", {1000, 2000, 3000, 4000}, {160, 320, 480, 0}, 1, false, {1160, 2320, 3480, 4300}},
    // Tint film mixes like colour film: alpha 0 + 480 >> 4.
    {"tint as colour", {100, 200, 300, 0}, {16, 32, 48, 0}, 3, false, {116, 232, 348, 30}},
    {"black-and-white reads red", {1000, 9, 9, 4000}, {160, 999, 999, 0}, 2, false, {1160, 1160, 1160, 4160}},
    {"clamped", {32000, 32767, 0, 32767}, {1000, 1, 0, 0}, 1, false, {32767, 32767, 0, 32767}},
    // Luma 16384: k = 16384^2 >> 15 = 8192, a quarter: 1000 x 8192 >> 15 = 250;
    // alpha (33000 >> 4 = 2062) x 8192 >> 15 = 515.
    {"bias on mid grey", {16384, 16384, 16384, 0}, {1000, 2000, 4000, 0}, 1, true, {16634, 16884, 17384, 515}},
    // Black: k = 32768, the whole grain.
    {"bias on black", {0, 0, 0, 7}, {1000, 2000, 4000, 0}, 1, true, {1000, 2000, 4000, 7 + 2062}},
    {"bias on black, black-and-white", {0, 5, 5, 7}, {1000, 2000, 4000, 0}, 2, true, {1000, 1000, 1000, 1007}},
    // White: (32768 - 32767)^2 >> 15 = 0.
    {"bias on white", {32767, 32767, 32767, 100}, {5000, 5000, 5000, 0}, 1, true, {32767, 32767, 32767, 100}},
};

TEST(GrainMix, WorkedPixels) {
  for (const MixCase& c : kMixCases) {
    RgbaImage picture(2, 2), grain(2, 2), out(2, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        picture.at(x, y) = c.picture;
        grain.at(x, y) = c.grain;
        out.at(x, y) = RgbaPixel{1, 1, 1, 1};
      }
    grain_mix_rows(&out, &picture, &grain, c.film_type, c.bias, 1, 1);
    const RgbaPixel& p = out.at(1, 1);
    EXPECT_EQ(p.r, c.want.r) << c.what;
    EXPECT_EQ(p.g, c.want.g) << c.what;
    EXPECT_EQ(p.b, c.want.b) << c.what;
    EXPECT_EQ(p.a, c.want.a) << c.what;
    EXPECT_EQ(out.at(0, 0).r, 1) << "row 0 lies outside the range: " << c.what;
  }
}

TEST(ScratchStage, ALeftColumnOutsideTheFrameEndsEveryRow) {
  // Record 0 on frame 0 jitters by J = trunc(2 N[0]); the origin puts the
  // centre column c where wanted. Tint film adds the offset to all three
  // channels wherever it is not 0, so every column a scratch reaches shows.
  constexpr int W = 8, H = 64;
  const float* noise = shared_noise_table();
  float wave[kScratchWaveSize];
  make_scratch_wave_table(wave);
  const int J = (int)(2.0f * noise[0]);
  struct Case {
    int centre;
    int first_changed, last_changed;  // columns that may change; -1: none
  } cases[] = {{0, -1, -1}, {-3, -1, -1}, {1, 0, 2}, {W - 1, W - 2, W - 1}, {W, W - 1, W - 1}, {W + 1, -1, -1}};
  for (const Case& c : cases) {
    RgbaImage img(W, H);
    img.fill(10000, 10000, 10000, 5000);
    ScratchRecord r;
    r.x_offset = 0;
    r.origin = c.centre - J;
    r.depth = 20000;
    r.polarity = 1;
    r.death = 1;
    ScratchContext ctx;
    ctx.frame = 0;
    ctx.film_type = 3;
    ctx.noise = noise;
    ctx.wave = wave;
    draw_scratch(ctx, r, 0, &img, &img);
    bool centre_changed = false;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const RgbaPixel& p = img.at(x, y);
        const bool changed = p.r != 10000;
        if (changed && x == c.centre) centre_changed = true;
        if (x < c.first_changed || x > c.last_changed) {
          ASSERT_FALSE(changed) << "centre " << c.centre << ": (" << x << ", " << y << ")";
        }
        ASSERT_EQ(p.a, 5000) << "alpha is left alone without keep-alpha";
      }
    if (c.centre >= 0 && c.centre < W && c.first_changed >= 0) {
      EXPECT_TRUE(centre_changed) << "centre " << c.centre;
    }
  }
}

TEST(MouldStage, ConesAddUpAndStretchWithTheAspect) {
  // Blob at (10, 20), radius 10: d = sqrt((dy / a1)^2 + (dx / a2)^2) / 10,
  // value trunc((1 - d) 32767 + red).
  struct Point {
    int x, y, want;
  };
  struct Case {
    const char* what;
    float a1, a2;
    int blobs;
    std::vector<Point> points;
  } cases[] = {
      {"round", 1, 1, 1, {{10, 20, 32767}, {15, 20, 16383}, {10, 25, 16383}, {20, 20, 0}, {10, 29, 3276}}},
      // dy / 2: 10 rows up is half the radius, 20 rows up the radius.
      {"aspect 2", 2, 1, 1, {{10, 30, 16383}, {10, 25, 24575}, {10, 40, 0}, {15, 20, 16383}, {20, 20, 0}}},
      // dx / 2 on the second aspect value.
      {"second aspect 2", 1, 2, 1, {{20, 20, 16383}, {10, 25, 16383}, {10, 30, 0}}},
      // 16383.5 twice: 16383 + 16383.5 truncates to 32766; the centre saturates.
      {"twice", 1, 1, 2, {{10, 20, 32767}, {15, 20, 32766}, {20, 20, 0}}},
  };
  for (const Case& c : cases) {
    RgbaImage layer(21, 41);
    layer.fill(0, 0, 0, 0);
    MouldBlob b;
    b.cx = 10;
    b.cy = 20;
    b.radius = 10;
    for (int i = 0; i < c.blobs; ++i) draw_mould_blob_rows(&layer, b, c.a1, c.a2, 0, 40);
    for (const Point& p : c.points) {
      const RgbaPixel& q = layer.at(p.x, p.y);
      EXPECT_EQ(q.r, p.want) << c.what << " at (" << p.x << ", " << p.y << ")";
      EXPECT_TRUE(q.g == q.r && q.b == q.r && q.a == q.r) << c.what << ": all four channels alike";
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(HairStage, AStrandThatCannotBeTurnedDrawsNoHair) {
  // A 225 x 1500 strand (a 1000 x 1000 frame, "Hair Size" 150); then the
  // address space is capped 64 KiB above what is mapped, so no turned sprite
  // (a quarter turn alone is 330 KiB) can be had.
  MinimalStandardRandom rng;
  int seed = -5;
  HairStage hair;
  ASSERT_TRUE(hair.new_strand(1000, 1000, 150, 1, rng, &seed));
  ASSERT_EQ(hair.thickness, 225);
  ASSERT_EQ(hair.length, 1500);
  RgbaImage picture(1000, 1000);
  picture.fill(20000, 20000, 20000, 100);
  long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fscanf(f, "%ld", &pages), 1);
  std::fclose(f);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit cap = old;
  cap.rlim_cur = (rlim_t)pages * 4096 + (64u << 10);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
  hair.show(&picture, 1, 1, rng, &seed);
  setrlimit(RLIMIT_AS, &old);
  EXPECT_TRUE(hair.has_strand()) << "the strand is kept for the next frame";
  EXPECT_GE(hair.theta, 0);
  EXPECT_LE(hair.theta, 180);
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1000; ++x) {
      const RgbaPixel& p = picture.at(x, y);
      ASSERT_TRUE(p.r == 20000 && p.g == 20000 && p.b == 20000 && p.a == 100) << x << " " << y;
    }
}
#endif

}  // namespace
