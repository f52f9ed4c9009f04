// Box blurs: three running-sum passes, fractional radii by blending.
#include <gtest/gtest.h>

#include <vector>

#include "imagelib/box_blur.h"

namespace {

// Checks the box blurs against small results worked out by hand, at two levels: whole images
// through box_blur and box_blur_channel, and bare integer lines through the pass functions. The
// line table is run along rows and along columns and must give the same numbers both ways. The
// image test starts from marked outputs, so a channel that should be left alone can be told from
// one that was written.
struct LineCase {
  double radius;
  std::vector<int> line;
  // Must be as long as `line`, whose length drives the comparison loop.
  std::vector<int> expect;
};

// Worked from the pass rule: sums over i - k .. i + k with the ends
// repeated, divided by 2k + 1 with truncation, three times; D = trunc(phi *
// 1024 + 0.5) blends toward radius n + 1.
const LineCase kLineCases[] = {
    {1, {0, 0, 0, 3000, 0, 0, 0}, {111, 333, 666, 777, 666, 333, 111}},
    {2, {0, 0, 0, 3000, 0, 0, 0}, {312, 384, 432, 456, 432, 384, 312}},
    {2.005, {0, 0, 0, 3000, 0, 0, 0}, {312, 384, 432, 456, 432, 384, 312}},  // fraction ignored
    {2.5, {0, 0, 0, 3000, 0, 0, 0}, {370, 406, 430, 442, 430, 406, 370}},    // D = 512 of radius 3
    {3, {0, 0, 0, 3000, 0, 0, 0}, {428, 428, 428, 428, 428, 428, 428}},
    {100, {0, 0, 0, 3000, 0, 0, 0}, {428, 428, 428, 428, 428, 428, 428}},  // reduced to 7 / 2
    {0.5, {0, 0, 0, 3000, 0, 0, 0}, {55, 166, 333, 1888, 333, 166, 55}},   // source blended with radius 1
    {0, {0, 0, 0, 3000, 0, 0, 0}, {0, 0, 0, 3000, 0, 0, 0}},
    {1.25, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900}, {87, 134, 210, 303, 400, 499, 596, 688, 764, 810}},
    {2.5, {500, 500, 500, 500, 500, 500, 500}, {500, 500, 500, 500, 500, 500, 500}},
    {5, {1234}, {1234}},
};

TEST(BoxBlur, WorkedLinesAlongRowsAndColumns) {
  // Radius 1 traced: 3000 spreads to 1000, 1000, 1000, then to 333, 666, 1000, 666, 333, and the
  // third pass leaves 777 in the middle. Radius 2.5 is halfway between the results for 2 and 3:
  // (312 + 428) / 2 = 370 at the ends.
  for (const auto& c : kLineCases) {
    const int n = (int)c.line.size();
    for (int direction : {0, 1}) {
      // The image is one pixel thick, so the line fills it in the direction under test.
      RgbaImage src(direction == 0 ? n : 1, direction == 0 ? 1 : n);
      for (int i = 0; i < n; ++i) {
        RgbaPixel& p = direction == 0 ? src.at(i, 0) : src.at(0, i);
        // All four channels carry the line, so red and alpha can be held to the same expected
        // values.
        p = RgbaPixel{(uint16_t)c.line[i], (uint16_t)c.line[i], (uint16_t)c.line[i], (uint16_t)c.line[i]};
      }
      RgbaImage out(src.width, src.height);
      ASSERT_TRUE(box_blur(&out, c.radius, &src, direction, 1));
      for (int i = 0; i < n; ++i) {
        const RgbaPixel& p = direction == 0 ? out.at(i, 0) : out.at(0, i);
        EXPECT_EQ(p.r, c.expect[i]) << "radius " << c.radius << " dir " << direction << " at " << i;
        EXPECT_EQ(p.a, c.expect[i]) << "radius " << c.radius << " dir " << direction << " at " << i;
      }
    }
  }
}

TEST(BoxBlur, PassesAlternateBetweenTheArrays) {
  std::vector<int> in = {0, 0, 0, 3000, 0, 0, 0}, out(7, -1);
  // One pass of radius 1 ends in the output array.
  box_passes1(1, 1, 7, in.data(), out.data());
  EXPECT_EQ(out, (std::vector<int>{0, 0, 1000, 1000, 1000, 0, 0}));
  // The arrays swap roles, so this second pass overwrites the original input.
  box_passes1(1, 1, 7, out.data(), in.data());
  EXPECT_EQ(in, (std::vector<int>{0, 333, 666, 1000, 666, 333, 0}));
  // Two passes end in the input arrays.
  std::vector<int> a = {0, 0, 0, 3000, 0, 0, 0}, b(7, -1);
  std::vector<int> a1 = a, b1(7), a2 = a, b2(7);
  // Three lines at once, with the same input in each; the result must equal the two separate
  // passes above.
  box_passes3(2, 1, 7, a.data(), a1.data(), a2.data(), b.data(), b1.data(), b2.data());
  EXPECT_EQ(a, (std::vector<int>{0, 333, 666, 1000, 666, 333, 0}));
  EXPECT_EQ(a2, a);
}

TEST(BoxBlur, RgbLeavesAlphaAndTheChannelFormOnlyItsChannel) {
  RgbaImage src(9, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x)
      src.at(x, y) = RgbaPixel{(uint16_t)(x * 3000), (uint16_t)(y * 5000), (uint16_t)((x * y) * 700), 999};
  RgbaImage out(9, 6), ref(9, 6), chan(9, 6);
  // Marker values that differ from the source: an untouched alpha stays 4, while a copied one
  // would be 999.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) out.at(x, y) = chan.at(x, y) = RgbaPixel{1, 2, 3, 4};
  // The last argument is 0 here and 1 for `ref`: it decides whether alpha is blurred too, and
  // green must not depend on it.
  ASSERT_TRUE(box_blur(&out, 1.5, &src, 2, 0));
  ASSERT_TRUE(box_blur(&ref, 1.5, &src, 2, 1));
  ASSERT_TRUE(box_blur_channel(&chan, 1.5, &src, 2, 1));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(out.at(x, y).a, 4);
      EXPECT_EQ(out.at(x, y).g, ref.at(x, y).g);
      EXPECT_EQ(chan.at(x, y).g, ref.at(x, y).g);
      EXPECT_EQ(chan.at(x, y).r, 1);
      EXPECT_EQ(chan.at(x, y).a, 4);
    }
  // Green is constant along each row: a row pass leaves it as it was.
  RgbaImage rows(9, 6);
  ASSERT_TRUE(box_blur(&rows, 2, &src, 0, 0));
  // Five equal samples are summed and divided by 5, so truncation loses nothing: row 5 gives
  // 125000 / 5 = 25000.
  for (int y = 0; y < 6; ++y) EXPECT_EQ(rows.at(4, y).g, y * 5000);
}

}  // namespace
