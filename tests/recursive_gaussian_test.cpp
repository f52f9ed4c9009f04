// Recursive gaussian blur: end darkening of flat lines, closeness to a true
// gaussian, directions, channels and the fourth-order variant.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effect_harness.h"
#include "fxnode.h"
#include "imagelib/recursive_gaussian.h"

namespace {

// Exercises two gaussian blurs on small 16-bit images, a recursive one and a Deriche one, and
// checks their output by numbers or by exact comparison. Flat lines show what happens at the ends,
// a single bright sample shows the shape of the response, and a repeatable pattern feeds the tests
// that compare two calls bit for bit. In the blur calls the arguments run destination, amount,
// source (null for in place), direction (0 rows, 1 columns, 2 both), then a flag for alpha. The
// channel forms take a channel index there instead, followed by a flag that copies or zeroes the
// other channels. Thread count and vector level are set around the calls to show that neither
// changes the result.
void fill(RgbaImage& img, uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.at(x, y) = RgbaPixel{r, g, b, a};
}

// Deterministic content that differs per channel: red varies along both axes, green is zero on the
// first row and column, blue is one hard edge at half width, alpha changes by row only. The modulo
// keeps samples within 0..32767; at x = 12, y = 1 red is 33749 and wraps to 981.
void fill_pattern(RgbaImage& img) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      img.at(x, y) = RgbaPixel{(uint16_t)((x * 2731 + y * 977) % 32768), (uint16_t)((x * y * 331) % 32768),
                               (uint16_t)(x < img.width / 2 ? 30000 : 2000), (uint16_t)((y * 4099) % 32768)};
}

// The sizes are compared first, so memcmp runs only over equally large buffers. It takes 8 bytes a
// pixel, four 16-bit channels, with rows stored back to back.
bool same_pixels(const RgbaImage& a, const RgbaImage& b) {
  return a.width == b.width && a.height == b.height &&
         std::memcmp(a.pixels, b.pixels, (size_t)a.width * a.height * 8) == 0;
}

// ---------------------------------------------------------------- flat lines

struct FlatCase {
  float amount;
  int direction;
  std::vector<int> head;  // first samples of the line
  int tail;               // last sample
};

TEST(RecursiveGaussian, FlatLineDarkensAtBothEndsTheLeftMore) {
  // s = 2.55: pad 6 left, 12 right; s = 10.05: pad 14 and 28.
  const FlatCase cases[] = {
      {10, 0, {29766, 31174, 31952}, 32612},
      {10, 1, {29766, 31174, 31952}, 32612},
      {40, 0, {28410}, 30370},
      {40, 1, {28410}, 30370},
  };
  for (const auto& c : cases) {
    const int n = 400;
    // The line lies along the blurred axis, 400x1 or 1x400, so the same expected samples serve
    // both directions.
    RgbaImage src(c.direction == 0 ? n : 1, c.direction == 0 ? 1 : n);
    fill(src, 32767, 32767, 32767, 32767);
    RgbaImage out(src.width, src.height);
    ASSERT_EQ(recursive_gaussian_blur(&out, c.amount, &src, c.direction, 1), 0);
    auto at = [&](int i) -> const RgbaPixel& { return c.direction == 0 ? out.at(i, 0) : out.at(0, i); };
    for (size_t i = 0; i < c.head.size(); ++i) {
      EXPECT_EQ(at((int)i).r, c.head[i]) << c.amount << " dir " << c.direction << " sample " << i;
      EXPECT_EQ(at((int)i).a, c.head[i]) << "alpha lane";
    }
    // Head samples are read from red and alpha, the tail from green and the middle from blue; the
    // fill is equal in the four channels, so each gets looked at.
    EXPECT_EQ(at(n - 1).g, c.tail) << c.amount << " dir " << c.direction;
    EXPECT_EQ(at(n / 2).b, 32767) << "the middle of a long line is not darkened";
  }
}

TEST(RecursiveGaussian, ShortLineRepeatsItsEndsInThePads) {
  // Three samples, far shorter than the pad of amount 40: still darker at the
  // left end than at the right, and no sample brighter than the input.
  RgbaImage src(3, 1);
  fill(src, 20000, 20000, 20000, 20000);
  RgbaImage out(3, 1);
  recursive_gaussian_blur(&out, 40, &src, 0, 1);
  EXPECT_LT(out.at(0, 0).r, out.at(2, 0).r);
  EXPECT_LE(out.at(2, 0).r, 20000);
  // A loose floor at half the input: the ends may darken, but not collapse towards black.
  EXPECT_GT(out.at(0, 0).r, 10000);
}

// ---------------------------------------------------------------- impulse

double true_gaussian(double d, double sigma, double area) {
  // Samples are one unit apart, so an impulse of height `area` spreads to a curve of that same
  // area. For sigma 10.05 and area 32767 the peak is about 1301.
  return area / (std::sqrt(2 * M_PI) * sigma) * std::exp(-d * d / (2 * sigma * sigma));
}

TEST(RecursiveGaussian, ImpulseResponseIsCloseToAGaussianOfTheSameSigma) {
  // Tolerance: every sample within 3% of the true gaussian's peak; the gain
  // is 1, so the response sums to the impulse less at most one level per
  // nonzero sample (each output is rounded down).
  for (float amount : {40.0f, 100.0f}) {
    // Amounts 40 and 100 give sigma 10.05 and 25.05.
    const double sigma = amount * 0.25 + 0.05;
    // The impulse sits 500 samples from either end, nearly 20 sigma even at amount 100, so the end
    // handling has no part in the comparison.
    const int n = 1001, mid = 500;
    RgbaImage src(n, 1);
    fill(src, 0, 0, 0, 0);
    src.at(mid, 0) = RgbaPixel{32767, 32767, 32767, 32767};
    RgbaImage out(n, 1);
    // The blur runs without alpha and leaves that channel alone, so the alpha check at the end
    // needs a known zero here.
    fill(out, 0, 0, 0, 0);
    recursive_gaussian_blur(&out, amount, &src, 0, 0);
    const double peak = true_gaussian(0, sigma, 32767);
    double worst = 0;
    int total = 0, nonzero = 0;
    for (int x = 0; x < n; ++x) {
      worst = std::max(worst, std::fabs(out.at(x, 0).r - true_gaussian(x - mid, sigma, 32767)));
      total += out.at(x, 0).r;
      nonzero += out.at(x, 0).r != 0;
    }
    // For amount 40 this allows about 39 levels of difference, for amount 100 about 16.
    EXPECT_LT(worst, 0.03 * peak) << "amount " << amount;
    EXPECT_LE(total, 32767) << "amount " << amount;
    EXPECT_GE(total, 32767 - nonzero) << "amount " << amount;
    EXPECT_EQ(out.at(mid, 0).a, 0) << "alpha untouched without with_alpha";
  }
}

// ---------------------------------------------------------------- coefficients

TEST(RecursiveGaussian, CoefficientsAtTheFormulaSwitches) {
  EXPECT_DOUBLE_EQ(recursive_gaussian_sigma(0), 0.05);
  EXPECT_DOUBLE_EQ(recursive_gaussian_sigma(10), 2.55);
  struct Case {
    double sigma, b;
  };
  // s 0.05: q = 0.1 * 0.3834085807; s 0.5: the middle formula; s 2.55: the
  // large-sigma line.
  const Case cases[] = {{0.05, 0.9427548392}, {0.5, 0.8402931964}, {2.55, 0.1516415486}};
  for (const auto& c : cases) {
    double b, c1, c2, c3;
    young_van_vliet_coefficients(c.sigma, &b, &c1, &c2, &c3);
    // The expected values carry ten decimals, hence the absolute tolerance.
    EXPECT_NEAR(b, c.b, 1e-9) << c.sigma;
    // b weights the input and c1..c3 the three previous outputs; a sum of 1 means a constant input
    // settles at that same constant.
    EXPECT_DOUBLE_EQ(b + c1 + c2 + c3, 1.0);
  }
  // Just below s = 0.5 the small-sigma branch gives q = 0.38 against 0.115
  // just above it: amount 1.79 blurs a step more than amount 1.81.
  RgbaImage step(16, 1);
  // Sample 7 is the last dark one before the edge, so the light that reaches it measures how far
  // the blur spreads.
  for (int x = 0; x < 16; ++x) step.at(x, 0) = RgbaPixel{(uint16_t)(x < 8 ? 0 : 32767), 0, 0, 0};
  RgbaImage a(16, 1), b(16, 1);
  // Amount 1.79 gives sigma 0.4975 and 1.81 gives 0.5025, one on each side of the switch at 0.5.
  recursive_gaussian_blur(&a, 1.79f, &step, 0, 0);
  recursive_gaussian_blur(&b, 1.81f, &step, 0, 0);
  EXPECT_GT(a.at(7, 0).r, b.at(7, 0).r);
  EXPECT_GT(b.at(7, 0).r, 0);
}

// ---------------------------------------------------------------- dispatch

TEST(RecursiveGaussian, BothDirectionsEqualARowPassThenAColumnPass) {
  // Width and height differ, so a mix-up of the two axes would show.
  RgbaImage src(37, 29);
  fill_pattern(src);
  RgbaImage both(37, 29), rows(37, 29), ref(37, 29);
  recursive_gaussian_blur(&both, 12, &src, 2, 1);
  recursive_gaussian_blur(&rows, 12, &src, 0, 1);
  // The column pass reads the 16-bit result of the row pass, so exact equality also pins what the
  // combined call hands from rows to columns.
  recursive_gaussian_blur(&ref, 12, &rows, 1, 1);
  EXPECT_TRUE(same_pixels(both, ref));
  // In place (no source) gives the same.
  RgbaImage in_place(src);
  recursive_gaussian_blur(&in_place, 12, nullptr, 2, 1);
  EXPECT_TRUE(same_pixels(in_place, ref));
}

TEST(RecursiveGaussian, WithoutAlphaTheDestinationAlphaStays) {
  RgbaImage src(20, 12);
  fill_pattern(src);
  for (int direction : {0, 1, 2}) {
    RgbaImage out(20, 12);
    // 1234 is a marker: the pattern's alpha in these 12 rows never takes that value, so a copied
    // alpha would be noticed. Red 1 likewise shows later that the colours were written.
    fill(out, 1, 2, 3, 1234);
    recursive_gaussian_blur(&out, 8, &src, direction, 0);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 20; ++x) ASSERT_EQ(out.at(x, y).a, 1234) << direction;
    EXPECT_NE(out.at(5, 5).r, 1);
  }
}

TEST(RecursiveGaussian, InvalidDirectionChangesNothingButTheChannelFormStillFills) {
  RgbaImage src(8, 8);
  fill_pattern(src);
  RgbaImage out(8, 8);
  fill(out, 7, 7, 7, 7);
  // In the four calls with a bad direction the return value is the direction less 2: 5 gives 3, -1
  // gives -3, 4 gives 2 and 3 gives 1.
  EXPECT_EQ(recursive_gaussian_blur(&out, 5, &src, 5, 1), 3);
  EXPECT_EQ(recursive_gaussian_blur(&out, 5, &src, -1, 1), -3);
  EXPECT_EQ(out.at(3, 3).r, 7);
  // With the copy flag set, the whole source arrives unfiltered, channel 1 included.
  EXPECT_EQ(recursive_gaussian_blur_channel(&out, 5, &src, 4, 1, 1), 2);
  EXPECT_TRUE(same_pixels(out, src));
  // Order matters: red at (3, 3) still holds 11124 from the copy above, so reading 0 afterwards
  // proves that this call cleared it.
  EXPECT_EQ(recursive_gaussian_blur_channel(&out, 5, &src, 3, 1, 0), 1);
  EXPECT_EQ(out.at(3, 3).r, 0);
}

TEST(RecursiveGaussian, ChannelFormFiltersOnlyItsChannel) {
  RgbaImage src(30, 20);
  fill_pattern(src);
  for (int channel = 0; channel < 4; ++channel) {
    RgbaImage full(30, 20);
    // Alpha is on because channel 3 is compared against this image too.
    recursive_gaussian_blur(&full, 9, &src, 2, 1);
    RgbaImage copied(30, 20), zeroed(30, 20);
    recursive_gaussian_blur_channel(&copied, 9, &src, 2, channel, 1);
    recursive_gaussian_blur_channel(&zeroed, 9, &src, 2, channel, 0);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x)
        for (int c = 0; c < 4; ++c) {
          // Indexing from the address of r relies on r, g, b, a being adjacent 16-bit members in
          // that order.
          const int want_copied = c == channel ? (&full.at(x, y).r)[c] : (&src.at(x, y).r)[c];
          ASSERT_EQ((&copied.at(x, y).r)[c], want_copied) << channel << " " << c;
          ASSERT_EQ((&zeroed.at(x, y).r)[c], c == channel ? want_copied : 0) << channel << " " << c;
        }
  }
}

TEST(RecursiveGaussian, SameResultOnAnyNumberOfThreads) {
  RgbaImage src(53, 41);
  fill_pattern(src);
  std::vector<std::vector<uint16_t>> results;
  for (int threads : {1, 3, 15}) {
    ThreadsGuard g(threads);
    RgbaImage out(53, 41);
    recursive_gaussian_blur(&out, 20, &src, 2, 1);
    RgbaImage chan(53, 41);
    recursive_gaussian_blur_channel(&chan, 20, &src, 2, 1, 1);
    // The samples are copied out because both images end with this pass of the loop; the
    // single-thread run, stored first, is the reference.
    std::vector<uint16_t> v(out.pixels, out.pixels + 53 * 41 * 4);
    v.insert(v.end(), chan.pixels, chan.pixels + 53 * 41 * 4);
    results.push_back(v);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// ---------------------------------------------------------------- Deriche

TEST(DericheGaussian, UnitGainFlatLinesAndANearGaussianImpulse) {
  double np[5], nm[5], dp[5], dm[5], bp[5], bm[5];
  deriche_gaussian_coefficients(10.05, np, nm, dp, dm, bp, bm);
  // The denominator starts at 1 for the current output's own coefficient, which the arrays leave
  // out. Forward and backward parts share one denominator, so the gain for a constant input is (sn
  // + sm) / sd.
  double sn = 0, sm = 0, sd = 1;
  for (int i = 0; i < 5; ++i) {
    sn += np[i];
    sm += nm[i];
    sd += dp[i];
    EXPECT_EQ(dp[i], dm[i]);
  }
  EXPECT_NEAR((sn + sm) / sd, 1.0, 1e-12);
  EXPECT_EQ(np[4], 0);
  // The backward part gives the centre sample no weight, so it is counted once, by the forward
  // part.
  EXPECT_EQ(nm[0], 0);

  // Steady-state ends: a flat line stays flat to its last sample.
  RgbaImage flat(90, 1);
  fill(flat, 32767, 32767, 32767, 32767);
  RgbaImage out(90, 1);
  deriche_gaussian_blur(&out, 40, &flat, 0, 1);
  // At the same amount the recursive filter above brings the first sample of a full-scale line
  // down to 28410.
  EXPECT_EQ(out.at(0, 0).r, 32767);
  EXPECT_EQ(out.at(89, 0).a, 32767);

  // Impulse within 0.5% of the true gaussian's peak.
  const int n = 1001, mid = 500;
  RgbaImage src(1, n);
  fill(src, 0, 0, 0, 0);
  src.at(0, mid).g = 32767;
  RgbaImage col(1, n);
  deriche_gaussian_blur_channel(&col, 40, &src, 1, 1, 1);
  const double peak = true_gaussian(0, 10.05, 32767);
  double worst = 0;
  for (int y = 0; y < n; ++y) worst = std::max(worst, std::fabs(col.at(0, y).g - true_gaussian(y - mid, 10.05, 32767)));
  // About 6.5 levels at this sigma, six times tighter than the bound for the recursive filter.
  EXPECT_LT(worst, 0.005 * peak);
}

}  // namespace

namespace {

// A negative amount gave negative end padding and indexed outside the line
// buffers; it now blurs exactly as amount 0, in both filters and both forms.
TEST(RecursiveGaussian, NegativeOrNanAmountBlursAsAmountZero) {
  RgbaImage src(23, 11);
  fill_pattern(src);
  // NaN needs its own case: it compares false with everything, so a plain test for amount < 0
  // would let it through.
  for (float bad : {-1.0f, -40.0f, std::nanf("")}) {
    for (int direction = 0; direction < 3; ++direction) {
      // Alpha is blurred as well, and the channel form copies the rest, so these images need no
      // clearing first.
      RgbaImage want(23, 11), got(23, 11);
      recursive_gaussian_blur(&want, 0.0f, &src, direction, 1);
      recursive_gaussian_blur(&got, bad, &src, direction, 1);
      EXPECT_TRUE(same_pixels(want, got)) << bad << " " << direction;
      deriche_gaussian_blur(&want, 0.0f, &src, direction, 1);
      deriche_gaussian_blur(&got, bad, &src, direction, 1);
      EXPECT_TRUE(same_pixels(want, got)) << bad << " " << direction;
      recursive_gaussian_blur_channel(&want, 0.0f, &src, direction, 1, 1);
      recursive_gaussian_blur_channel(&got, bad, &src, direction, 1, 1);
      EXPECT_TRUE(same_pixels(want, got)) << bad << " " << direction;
    }
  }
}

}  // namespace

namespace {

// The run-time choice of vector kernel (512-bit, 256-bit or baseline) must
// never change a bit, whatever the machine the tests run on.
TEST(RecursiveGaussian, EveryVectorKernelGivesTheSameBits) {
  struct Size {
    int w, h;
  };
  // 1x1 and 3x5 are smaller than a vector; 17, 33 and 257 are one past a multiple of 16, which
  // leaves a single sample over after full groups of 8 or 16.
  for (Size sz : {Size{1, 1}, Size{3, 5}, Size{17, 9}, Size{33, 40}, Size{257, 65}}) {
    RgbaImage src(sz.w, sz.h);
    fill_pattern(src);
    // Sigma 0.175, 2.55 and 10.05, so both the small-sigma and the large-sigma formulas are run.
    for (float amount : {0.5f, 10.0f, 40.0f}) {
      for (int direction = 0; direction < 3; ++direction) {
        for (int alpha = 0; alpha < 2; ++alpha) {
          RgbaImage best(sz.w, sz.h);
          best.clear();  // without alpha the destination's alpha stays
          // The limit outlasts the call, and the loop below leaves it at 0, so it must be raised
          // again before each reference blur.
          recursive_gaussian_limit_vectors(2);
          recursive_gaussian_blur(&best, amount, &src, direction, alpha);
          for (int level : {1, 0}) {
            RgbaImage got(sz.w, sz.h);
            got.clear();
            recursive_gaussian_limit_vectors(level);
            recursive_gaussian_blur(&got, amount, &src, direction, alpha);
            EXPECT_TRUE(same_pixels(best, got))
                << sz.w << "x" << sz.h << " amount " << amount << " dir " << direction << " level " << level;
          }
        }
      }
    }
  }
  // Later tests in this process would otherwise keep running at level 0. The checks above are
  // EXPECT, which carries on after a failure, so this line is still reached.
  recursive_gaussian_limit_vectors(2);
}

}  // namespace
