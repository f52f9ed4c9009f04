// Sprites: gaussian stamps, byte-row resampling and shifting, quarter turns,
// shear rotation and banded stamping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "imagelib/sprite.h"

namespace {

// Small inputs go through the sprite functions and the results are compared as exact integers,
// mostly from tables of worked cases. Cells and bytes are widened to vectors of int so that one
// comparison covers a whole result and a failure prints numbers, not characters. Sprites returned
// by the library go back through free_sprite and returned byte buffers through std::free, while
// sprites built in a test only point at that test's own cells. Row functions are run with strides
// wider than one byte, and filler bytes of 0xEE show whether they write between the samples.
typedef std::vector<int> Ints;

// The cells lie row by row without gaps, width x height of them; the largest value expected here,
// 32769, fits an int easily.
Ints cells_of(const Sprite* s) { return Ints(s->cells, s->cells + (size_t)s->width * s->height); }

Ints bytes_of(const uint8_t* b, size_t n) { return Ints(b, b + n); }

TEST(GaussianSprite, WorkedCases) {
  // A cell at distance d from the centre holds trunc(32769 x exp(-4.5 (d / radius)^2)). Radius 1:
  // the edge has d = 1, giving 364, and the corner d^2 = 2, giving 4. Radius 1.5: the edge has d =
  // 2, so exp(-8) leaves 10. Radius 0.5: the ring at d = 1 is exp(-18), which truncates to 0. The
  // outer ring is dropped only when all of it is 0.
  struct Case {
    float radius;
    int side;
    Ints cells;  // the whole sprite, or empty to check centre / edge / corner only
    int centre, edge_centre, corner;
  } cases[] = {
      {1.0f, 3, {4, 364, 4, 364, 32769, 364, 4, 364, 4}, 0, 0, 0},
      {0.3f, 1, {32769}, 0, 0, 0},   // zero ring cut off
      {0.5f, 1, {32769}, 0, 0, 0},
      {0.01f, 1, {32769}, 0, 0, 0},
      {0.0f, 1, {32769}, 0, 0, 0},   // raised to 0.01
      {-2.0f, 1, {32769}, 0, 0, 0},
      {2.0f, 5, {}, 32769, 364, 4},  // exp(-4.5) and exp(-9)
      {1.5f, 5, {}, 32769, 10, 0},    // corners 0, ring kept
  };
  for (const auto& c : cases) {
    Sprite* s = make_gaussian_sprite(c.radius);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, c.side) << c.radius;
    EXPECT_EQ(s->height, c.side) << c.radius;
    if (!c.cells.empty()) {
      EXPECT_EQ(cells_of(s), c.cells) << c.radius;
    } else {
      const int n = c.side, m = n / 2;
      // The middle row starts at m * n, so this is the centre, then the middle of the left edge,
      // then the top left corner.
      EXPECT_EQ((int)s->cells[m * n + m], c.centre) << c.radius;
      EXPECT_EQ((int)s->cells[m * n], c.edge_centre) << c.radius;
      EXPECT_EQ((int)s->cells[0], c.corner) << c.radius;
    }
    free_sprite(s);
  }
}

TEST(SpriteResize, NewSizesAreRoundedAndAtLeastOne) {
  Sprite src{10, 6, (uint32_t*)std::calloc(60, sizeof(uint32_t))};
  // Stretching changes the width alone, scaling both sides. 10 x 1.25 = 12.5 rounds up to 13, 10 x
  // 0.01 rounds to 0 and is raised to 1, and a negative factor also ends at 1.
  struct Case {
    bool stretch;
    float factor;
    int w, h;
  } cases[] = {{true, 0.01f, 1, 6}, {true, 1.0f, 10, 6}, {true, 1.25f, 13, 6},
               {false, 0.5f, 5, 3}, {false, 0.01f, 1, 1}, {false, -1.0f, 1, 1}};
  for (const auto& c : cases) {
    Sprite* s = c.stretch ? stretch_sprite(&src, c.factor) : scale_sprite(&src, c.factor);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, c.w) << c.factor;
    EXPECT_EQ(s->height, c.h) << c.factor;
    free_sprite(s);
  }
  // These cells came from calloc and the sprite itself is a local, so free_sprite would be wrong
  // here.
  std::free(src.cells);
}

TEST(SpriteResize, EqualSizesCopyAndOtherSizesWorkPerBytePlane) {
  // Two cells whose byte planes are (10, 200), (20, 100), (0, 0), (255, 255).
  const uint32_t src[2] = {0xff00140au, 0xff0064c8u};
  uint32_t same[2] = {0, 0};
  // Equal sizes need a plain copy: in area mode resample_byte_row gives the last sample its left
  // neighbour's value, which would turn the second cell into the first.
  EXPECT_EQ(resample_sprite(src, 2, 1, same, 2, 1, 1), 0);
  EXPECT_EQ(same[0], src[0]);
  EXPECT_EQ(same[1], src[1]);
  // Nearest, 2 -> 4 across.
  uint32_t wide[4];
  // Output cell i reads source cell i x 2 / 4, so 0, 0, 1, 1.
  EXPECT_EQ(resample_sprite(src, 2, 1, wide, 4, 1, 0), 0);
  EXPECT_EQ(wide[0], src[0]);
  EXPECT_EQ(wide[1], src[0]);
  EXPECT_EQ(wide[2], src[1]);
  EXPECT_EQ(wide[3], src[1]);
}

TEST(ByteRows, ResampleWorkedCases) {
  // Area mode from 4 to 2 averages 10 and 20 to 15, but the last output is the second-to-last
  // source sample, 30, and not the mean 35. Nearest mode reads samples 0 and 2. A single sample
  // has no second-to-last, so it is repeated.
  struct Case {
    Ints src;
    int dst_count, area;
    Ints expected;
  } cases[] = {
      // Equal counts in area mode: the last sample takes the second-to-last.
      {{10, 20, 30}, 3, 1, {10, 20, 20}},
      {{10, 20, 30, 40}, 2, 1, {15, 30}},
      {{10, 20, 30}, 6, 0, {10, 10, 20, 20, 30, 30}},
      {{10, 20, 30, 40}, 2, 0, {10, 30}},
      // A one-sample source repeats its sample.
      {{77}, 3, 1, {77, 77, 77}},
      {{77}, 1, 1, {77}},
      {{77}, 2, 0, {77, 77}},
  };
  for (const auto& c : cases) {
    // Strided source and destination (every third byte), guards around.
    std::vector<uint8_t> src(c.src.size() * 3 + 3, 0xEE), dst((size_t)c.dst_count * 3 + 3, 0xEE);
    for (size_t i = 0; i < c.src.size(); ++i) src[i * 3] = (uint8_t)c.src[i];
    resample_byte_row(src.data(), dst.data(), (int)c.src.size(), c.dst_count, 3, 3, c.area);
    Ints got;
    for (int i = 0; i < c.dst_count; ++i) got.push_back(dst[(size_t)i * 3]);
    EXPECT_EQ(got, c.expected) << c.src.size() << " -> " << c.dst_count << " area " << c.area;
    // Byte 1 lies between two samples and byte dst_count x 3 just past the last stride. In a
    // sprite such bytes belong to other planes or cells, so neither may change.
    EXPECT_EQ(dst[1], 0xEE);
    EXPECT_EQ(dst[(size_t)c.dst_count * 3], 0xEE);
  }
}

TEST(ByteRows, ShiftWorkedCases) {
  // Output i reads the source at i - shift, blending two neighbours and taking 0 outside the row.
  // With shift 0.25 the first output is 0.75 x 10 + 0.25 x 0 = 7.5, cut to 7, and the second 0.75
  // x 20 + 0.25 x 10 = 17.5, cut to 17. A shift of the whole row length or more leaves only zeros.
  struct Case {
    Ints src;
    int dst_count;
    float shift;
    Ints expected;
  } cases[] = {
      {{100, 100}, 4, 0.5f, {50, 100, 50, 0}},
      {{100, 100}, 4, -0.5f, {100, 50, 0, 0}},
      {{100, 100}, 4, 4.0f, {0, 0, 0, 0}},
      {{100, 100}, 4, 1.0f, {0, 100, 100, 0}},
      {{100, 100}, 4, -1.0f, {100, 0, 0, 0}},
      {{100, 100}, 4, 1.5f, {0, 50, 100, 50}},
      {{100, 100}, 4, -4.0f, {0, 0, 0, 0}},
      {{100, 100}, 4, -4.5f, {0, 0, 0, 0}},
      {{100, 100}, 4, 1e9f, {0, 0, 0, 0}},
      {{10, 20, 30}, 3, 0.0f, {10, 20, 30}},
      {{10, 20, 30, 40, 50}, 3, 0.25f, {7, 17, 27}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> src(c.src.size() * 2, 0xEE), dst((size_t)c.dst_count * 2, 0xEE);
    for (size_t i = 0; i < c.src.size(); ++i) src[i * 2] = (uint8_t)c.src[i];
    shift_byte_row(src.data(), (int)c.src.size(), c.dst_count, c.shift, 2, dst.data());
    Ints got;
    for (int i = 0; i < c.dst_count; ++i) got.push_back(dst[(size_t)i * 2]);
    EXPECT_EQ(got, c.expected) << "shift " << c.shift;
    EXPECT_EQ(dst[1], 0xEE);
  }
}

TEST(BytePlanes, QuarterTurns) {
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};  // 2 lines of 3
  // One turn makes the last column the first line, 3 6, which is anticlockwise with lines running
  // downwards; -1 starts with the first column read upwards, 4 1. Half turns keep the shape and
  // give the same bytes for either sign.
  struct Case {
    int turns, rows, len;
    Ints expected;
  } cases[] = {
      {1, 3, 2, {3, 6, 2, 5, 1, 4}},
      {-1, 3, 2, {4, 1, 5, 2, 6, 3}},
      {2, 2, 3, {6, 5, 4, 3, 2, 1}},
      {-2, 2, 3, {6, 5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    int rows = 0, len = 0;
    uint8_t* out = rotate_bytes_quarter(src, 2, 3, &rows, &len, c.turns);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(bytes_of(out, 6), c.expected) << c.turns;
    std::free(out);
  }
  int rows, len;
  // Three turns would equal -1 but are refused. The two sizes are uninitialised here, so they must
  // not be read afterwards.
  EXPECT_EQ(rotate_bytes_quarter(src, 2, 3, &rows, &len, 3), nullptr);
}

TEST(RotateSprite, QuarterTurnsGainTheShearMargin) {
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};  // 2 lines of 3
  // Even without a shear, the result has one more line and column than the turned image, and they
  // stay 0: 2 lines of 3 become 3 of 4. An angle of 400 is limited to 180 and not wrapped round to
  // 40.
  struct Case {
    float angle;
    int h, w;
    Ints expected;
  } cases[] = {
      {0.0f, 3, 4, {1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0}},
      {90.0f, 4, 3, {3, 6, 0, 2, 5, 0, 1, 4, 0, 0, 0, 0}},
      {-90.0f, 4, 3, {4, 1, 0, 5, 2, 0, 6, 3, 0, 0, 0, 0}},
      {180.0f, 3, 4, {6, 5, 4, 0, 3, 2, 1, 0, 0, 0, 0, 0}},
      {400.0f, 3, 4, {6, 5, 4, 0, 3, 2, 1, 0, 0, 0, 0, 0}},  // clamped to 180
  };
  for (const auto& c : cases) {
    int h = 0, w = 0;
    uint8_t* out = rotate_sprite(src, 2, 3, c.angle, &h, &w);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(h, c.h) << c.angle;
    EXPECT_EQ(w, c.w) << c.angle;
    EXPECT_EQ(bytes_of(out, (size_t)h * w), c.expected) << c.angle;
    std::free(out);
  }
}

TEST(RotateSprite, FortyFiveDegreesTurnsAQuarterAndShearsBack) {
  std::vector<uint8_t> src(5 * 7);
  // Values run from 40 to 210, so no pixel is 0 and none overflows a byte; light lost anywhere
  // shows in the sum.
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(40 + 5 * i);
  long src_sum = 0;
  for (uint8_t v : src) src_sum += v;
  for (float angle : {45.0f, -45.0f, 30.0f, -135.0f}) {
    int h = 0, w = 0;
    uint8_t* out = rotate_sprite(src.data(), 5, 7, angle, &h, &w);
    ASSERT_NE(out, nullptr);
    // +-45 and -135: 7 lines of 5 after the turn, sheared by 45:
    // trunc(5 s + 7 c + 1) = 9 and trunc(7 s + 5 c + 1) = 9.
    // 30: trunc(7 x 0.5 + 5 c + 1) = 8 lines, trunc(5 x 0.5 + 7 c + 1) = 9.
    EXPECT_EQ(h, angle == 30.0f ? 8 : 9) << angle;
    EXPECT_EQ(w, 9) << angle;
    long sum = 0;
    for (int i = 0; i < h * w; ++i) sum += out[i];
    // Shearing shares each pixel between neighbours and truncates, so the total may shrink a
    // little but never grow. Losing a tenth or more would mean that rows or columns were cut off.
    EXPECT_LE(sum, src_sum) << angle;
    EXPECT_GT(sum, src_sum * 9 / 10) << angle;
    std::free(out);
  }
}

TEST(StampBlob, BlendsClippedToTheBand) {
  uint32_t cells3[9] = {255, 255, 255, 255, 255, 255, 255, 255, 255};
  Sprite s3{3, 3, cells3};
  uint32_t cell300 = 300, cell255 = 255;
  Sprite big{1, 1, &cell300}, full{1, 1, &cell255};

  // The position is the sprite's centre: the 3 x 3 sprite at x = 10 covers columns 9 to 11 and at
  // x = -2 columns -3 to -1, both off an image 8 wide. A cell of 300 is limited to 255, so the
  // first two cases agree.
  struct Case {
    const Sprite* sprite;
    int x, y, intensity, first, last;
    int r, g, b;
    // Expected value at pixel (px, py) and how many pixels changed.
    int px, py, er, eg, eb, ea, changed;
  } cases[] = {
      // t = (32767 x 255) >> 8 = 32639: (1000 x 128 + 5000 x 32639) >> 15 = 4984, alpha
      // (4000 x 128 + 32767 x 32639) >> 15 = 32653.
      {&big, 4, 4, 32767, 0, 7, 5000, 6000, 7000, 4, 4, 4984, 5984, 0, 32653, 1},
      {&full, 4, 4, 32767, 0, 7, 5000, 6000, 7000, 4, 4, 4984, 5984, 0, 32653, 1},
      // Intensity 0: (v x 32767) >> 15 = v - 1.
      {&big, 4, 4, 0, 0, 7, 5000, 6000, 7000, 4, 4, 999, 1999, 2999, 3999, 1},
      // Centred at the corner, band rows 1..5: only (0, 1) and (1, 1).
      {&s3, 0, 0, 0, 1, 5, 0, 0, 0, 1, 1, 999, 1999, 2999, 3999, 2},
      // Wholly outside the band or the image.
      {&s3, 4, 4, 32767, 6, 7, 0, 0, 0, 4, 4, 1000, 2000, 3000, 4000, 0},
      {&s3, 10, 4, 32767, 0, 7, 0, 0, 0, 4, 4, 1000, 2000, 3000, 4000, 0},
      {&s3, -2, 4, 32767, 0, 7, 0, 0, 0, 4, 4, 1000, 2000, 3000, 4000, 0},
  };
  for (const auto& c : cases) {
    RgbaImage img(8, 8);
    img.fill(1000, 2000, 3000, 4000);
    stamp_blob(&img, 8, c.x, c.y, c.r, c.g, c.b, c.intensity, c.sprite, c.first, c.last);
    const RgbaPixel& p = img.at(c.px, c.py);
    EXPECT_EQ(p.r, c.er) << c.x << "," << c.y;
    EXPECT_EQ(p.g, c.eg) << c.x << "," << c.y;
    EXPECT_EQ(p.a, c.ea) << c.x << "," << c.y;
    int changed = 0;
    // Red alone is enough to count touched pixels, since even a stamp of intensity 0 turns 1000
    // into 999.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) changed += img.at(x, y).r != 1000;
    EXPECT_EQ(changed, c.changed) << c.x << "," << c.y;
  }
}

TEST(StampBlob, SumsOutsideTheRangeClamp) {
  uint32_t cell = 255;
  Sprite s{1, 1, &cell};
  RgbaImage img(2, 2);
  img.fill(1000, 32767, 0, 0);
  // With t = 32639 the sum is 1000 x 128 - 100000 x 32639 = -3263772000, below what 32 bits hold,
  // so it needs a wider type before the clamp to 0.
  stamp_blob(&img, 2, 0, 0, -100000, 32767, 0, 32767, &s, 0, 1);
  EXPECT_EQ(img.at(0, 0).r, 0);  // negative sum
  img.fill(32767, 0, 0, 0);
  // Here 32767 x 128 + 80000 x 32639 = 2615314176, which shifts down to 79813 and is limited to
  // 32767. In 32 bits it would wrap to a negative number and end at 0 instead.
  stamp_blob(&img, 2, 0, 0, 80000, 0, 0, 32767, &s, 0, 1);
  EXPECT_EQ(img.at(0, 0).r, 32767);  // 2^30 or more
}

}  // namespace
