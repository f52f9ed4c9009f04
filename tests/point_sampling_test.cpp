// Filtered point sampling through ResampleFilter.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "imagelib/resample_filter.h"

namespace {

// Checks ResampleFilter's point samples against integers worked out by hand, and its results at
// whole positions against the stored pixels. picture builds a small synthetic image for each row
// of kCases, and WorkedCases passes it to sample_filtered with that row's filter type, precision,
// position and scale. Those images are grey, so the second test fills the channels with different
// values to show a mix-up between them. Each case or combination of type and precision gets its
// own filter, so no setting carries over.
enum Picture { kRamp, kFlatRow, kStepUp, kStepDown, kColumnLine, kRowLine, kUniform, kStripe };

// Every sample of a pixel carries the same value.
std::unique_ptr<RgbaImage> picture(Picture p) {
  auto make = [](int w, int h, auto value) {
    std::unique_ptr<RgbaImage> img(new RgbaImage(w, h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint16_t v = (uint16_t)value(x, y);
        img->at(x, y) = RgbaPixel{v, v, v, v};
      }
    return img;
  };
  switch (p) {
    // The odd 2001 puts the midpoints on halves, 1500.5 and 1250.5, so the fixed-point path and
    // the rounding float path give different answers.
    case kRamp: return make(4, 1, [](int x, int) { return std::vector<int>{1000, 2001, 500, 300}[x]; });
    case kFlatRow: return make(4, 1, [](int, int) { return 32767; });
    case kStepUp: return make(4, 1, [](int x, int) { return x == 0 ? 0 : 32767; });
    case kStepDown: return make(4, 1, [](int x, int) { return x == 0 ? 32767 : 0; });
    case kColumnLine: return make(3, 3, [](int x, int) { return x == 1 ? 6000 : 0; });
    case kRowLine: return make(9, 9, [](int, int y) { return y == 4 ? 9000 : 0; });
    case kUniform: return make(100, 100, [](int, int) { return 20000; });
    case kStripe: return make(100, 100, [](int x, int) { return x == 70 ? 30000 : 0; });
  }
  return nullptr;
}

struct SampleCase {
  // In the table, precision 2 selects the fixed-point results and 1 the float ones.
  int type, precision;
  Picture picture;
  // Pixel centres lie at whole numbers: x = 1.5 is midway between columns 1 and 2, and x = -0.5
  // takes half its weight from outside the image, which counts as zero.
  double x, y, scale_x, scale_y;
  // For a footprint, the sum of triangle weights is divided by the product of the radii, not by
  // the weights found. At x = 1.2 with radius 1.5, columns 0, 1 and 2 weigh 0.2, 13/15 and 7/15,
  // together 23/15; the rows add up to 5/3. Divided by 2.25 that exceeds 1, so the uniform 20000
  // comes out as 22716.
  int expect;
  const char* what;
};

// Comparisons such as kNaN > 1 are false, so a radius test written that way treats it like a small
// radius.
const double kNaN = std::nan("");

// Worked from the sampler rules with the sampler's own tables: fixed Keys (a = -0.5)
// weights 4608 at distance 0.5 and -511 at 1.5, B-spline 5461 and 1365 at 0
// and 1, Keys (a = -1) 5120 and -1023.
const SampleCase kCases[] = {
    {1, 2, kRamp, 1.4, 0.4, 0, 0, 2001, "nearest: column trunc(1.9)"},
    {1, 2, kRamp, -1.4, 0, 0, 0, 1000, "nearest: trunc toward zero lands on 0"},
    {1, 2, kRamp, -1.5, 0, 0, 0, 0, "nearest: column -1"},
    {1, 2, kRamp, 3.49, 0, 0, 0, 300, "nearest: last column"},
    {1, 2, kRamp, 3.5, 0, 0, 0, 0, "nearest: past the last column"},
    {2, 2, kRamp, 0.5, 0, 0, 0, 1500, "bilinear fixed: 1000 + (4096 * 1001 >> 13)"},
    {2, 1, kRamp, 0.5, 0, 0, 0, 1501, "bilinear float: 1500.5 rounded"},
    {2, 2, kRamp, 1.5, 0, 0, 0, 1250, "bilinear fixed: the shift rounds toward minus infinity"},
    {2, 1, kRamp, 1.5, 0, 0, 0, 1251, "bilinear float"},
    {2, 2, kRamp, 2, 0, 0, 0, 500, "bilinear at a pixel centre"},
    {2, 2, kRamp, -0.5, 0, 0, 0, 500, "bilinear half outside"},
    {2, 2, kRamp, -1.0, 0, 0, 0, 0, "bilinear on the outside neighbour"},
    {2, 2, kRamp, 0, 0.5, 0, 0, 500, "bilinear half below the last row"},
    {2, 2, kRamp, -1.5, 0, 0, 0, 0, "bilinear beyond the band"},
    {3, 2, kRamp, 1, 0, 0, 0, 2001, "Keys at a centre, fixed"},
    {3, 1, kRamp, 1, 0, 0, 0, 2001, "Keys at a centre, float"},
    {3, 2, kFlatRow, -0.5, 0, 0, 0, 16387, "Keys fixed half outside: 32767 * 4097 >> 13"},
    {3, 1, kFlatRow, -0.5, 0, 0, 0, 16384, "Keys float half outside: 0.5 * 32767 rounded"},
    {3, 2, kFlatRow, -2.5, 0, 0, 0, 0, "4 x 4 kernel two pixels beyond"},
    {4, 2, kStepUp, 1.5, 0, 0, 0, 32767, "Keys a = -1 overshoot clamped, fixed"},
    {4, 1, kStepUp, 1.5, 0, 0, 0, 32767, "Keys a = -1 overshoot clamped, float"},
    {4, 2, kStepDown, 1.5, 0, 0, 0, 0, "Keys a = -1 undershoot clamped, fixed"},
    {4, 1, kStepDown, 1.5, 0, 0, 0, 0, "Keys a = -1 undershoot clamped, float"},
    {5, 2, kColumnLine, 1, 1, 0, 0, 3998, "B-spline fixed: 8191 * (5461 * 6000 >> 13) >> 13"},
    {5, 1, kColumnLine, 1, 1, 0, 0, 4000, "B-spline float: 4/6 of the line"},
    {5, 2, kColumnLine, 2, 1, 0, 0, 998, "B-spline fixed beside the line"},
    {5, 1, kColumnLine, 2, 1, 0, 0, 1000, "B-spline float: 1/6 of the line"},
    {7, 2, kRamp, 1, 0, 1, 1, 0, "type 7 point sample gives zeros"},
    {7, 2, kRamp, 1.4, 0, 2, 2, 2001, "type 7 footprint takes the nearest pixel"},
    {1, 2, kRamp, 1.4, 0, 3, 3, 2001, "nearest with a footprint"},
    {2, 2, kRowLine, 4, 4, 0.5, 3, 3000, "footprint: x radius raised to 1, row weights 1/3 2/3 1 2/3 1/3"},
    {2, 2, kRowLine, 4, 4, kNaN, 1, 9000, "NaN radius counts as not above 1"},
    {2, 2, kUniform, 50.2, 50, 1.5, 1.5, 20000, "footprint inside: normalised"},
    {2, 2, kUniform, 1.2, 50, 1.5, 1.5, 22716, "footprint across the edge: 20000 * (23/15 * 5/3) / 2.25"},
    {2, 2, kUniform, 0, 50, 2, 2, 15000, "footprint across the edge: the outside counts as zero"},
    {2, 2, kStripe, 50, 50, 40, 40, 0, "radius 40 weighs as 15: the stripe 20 away adds nothing"},
    {2, 2, kStripe, 56, 50, 40, 40, 133, "stripe 14 away: 30000 * (1/15) / 15"},
    {3, 2, kUniform, -5, 50, 2, 2, 0, "footprint wholly left of the image"},
};

TEST(PointSampling, WorkedCases) {
  for (const auto& c : kCases) {
    ResampleFilter f;
    f.set_filter_type(c.type);
    f.precision_mode = c.precision;
    auto img = picture(c.picture);
    // Starts at 1 in every channel, so a sampler that leaves the output untouched fails the cases
    // that expect 0.
    RgbaPixel out{1, 1, 1, 1};
    RgbaPixel ret = f.sample_filtered(&out, img.get(), c.x, c.y, c.scale_x, c.scale_y);
    EXPECT_EQ(out.r, c.expect) << c.what;
    EXPECT_EQ(out.a, c.expect) << c.what;
    // The sampler both fills its output argument and returns the pixel; the two must agree.
    EXPECT_EQ(ret.g, out.g) << c.what;
  }
}

// Bilinear and both Keys kernels weigh 1 at distance 0 and 0 at other whole distances, so
// neighbours add nothing, even at the border where some lie outside. Type 5 is left out because a
// B-spline blurs here too: its centre weight is only 4/6 in each direction.
TEST(PointSampling, WholePositionsReturnThePixelWithBilinearAndKeys) {
  RgbaImage img(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      img.at(x, y) = RgbaPixel{(uint16_t)(x * 6000 + y), (uint16_t)(y * 9000), (uint16_t)((x * y * 1777) % 32768),
                               (uint16_t)(32767 - x * 100)};
  for (int type : {2, 3, 4})
    for (int precision : {1, 2}) {
      ResampleFilter f;
      f.set_filter_type(type);
      f.precision_mode = precision;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
          RgbaPixel p;
          // Takes no scales, so this also covers the entry point that WorkedCases does not call.
          f.sample_unscaled(&p, &img, x, y);
          const RgbaPixel& q = img.at(x, y);
          EXPECT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a)
              << "type " << type << " precision " << precision << " at " << x << "," << y;
        }
    }
}

}  // namespace
