// Footprint means of footprints inside the image: sample_footprint's
// arithmetic, in its order, with the column weights (the same for every
// row) computed once per sample, and the four channels in one vector where
// the processor has one.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "resample_filter.h"
#include "sample_store.h"

namespace {

// The range test in sample_footprint_inside keeps the last column minus the first below this, so
// even with both ends counted at most 64 taps are stored and the arrays cannot overflow.
constexpr int kMaxColumns = 64;

struct Columns {
  int first[kMaxColumns];  // column of each tap with a positive weight
  double weight[kMaxColumns];
  int count;
  // Each row's total is divided by this, so the column weights act as if they added up to 1.
  double sum;
};

// Adds each weighted row's normalised mean, times its weight wy, to total, and wy to wy_sum; the
// caller divides one by the other at the end. ey is the signed distance from row y0 to the sample
// centre in units of the radius, so wy peaks at 1 where ey crosses 0.
void rows_scalar(const RgbaImage* src, const Columns& c, long long y0, long long y1, double ey, double step_y,
                 double total[4], double* wy_sum) {
  for (long long i = y0; i <= y1; ++i, ey -= step_y) {
    const double wy = 1 - std::fabs(ey);
    // Written as a negated test so that a NaN weight is skipped as well.
    if (!(wy > 0)) continue;
    const uint16_t* row = &src->row((int)i)->r;
    double sum[4] = {0, 0, 0, 0};
    for (int k = 0; k < c.count; ++k) {
      const uint16_t* p = row + 4 * c.first[k];
      for (int ch = 0; ch < 4; ++ch) sum[ch] += c.weight[k] * p[ch];
    }
    for (int ch = 0; ch < 4; ++ch) total[ch] += wy * (sum[ch] / c.sum);
    *wy_sum += wy;
  }
}

__attribute__((target("avx2"))) void rows_avx2(const RgbaImage* src, const Columns& c, long long y0, long long y1,
                                               double ey, double step_y, double total[4], double* wy_sum) {
  __m256d t = _mm256_loadu_pd(total);
  const __m256d wsum = _mm256_set1_pd(c.sum);
  for (long long i = y0; i <= y1; ++i, ey -= step_y) {
    const double wy = 1 - std::fabs(ey);
    if (!(wy > 0)) continue;
    const RgbaPixel* row = src->row((int)i);
    __m256d sum = _mm256_setzero_pd();
    for (int k = 0; k < c.count; ++k) {
      // Loads one pixel, four 16-bit samples in 8 bytes, and widens it to doubles; the steps
      // follow the order of rows_scalar.
      const __m256d p = _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)(row + c.first[k]))));
      sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(c.weight[k]), p));
    }
    t = _mm256_add_pd(t, _mm256_mul_pd(_mm256_set1_pd(wy), _mm256_div_pd(sum, wsum)));
    *wy_sum += wy;
  }
  _mm256_storeu_pd(total, t);
}

}  // namespace

bool ResampleFilter::sample_footprint_inside(RgbaPixel* out, const RgbaImage* src, double x, double y, double scale_x,
                                             double scale_y) const {
  // Only finite positions whose footprint lies inside.
  const double fx0 = std::floor(x - scale_x), fx1 = std::ceil(x + scale_x);
  const double fy0 = std::floor(y - scale_y), fy1 = std::ceil(y + scale_y);
  // A NaN bound fails this negated test too. On false, out is left untouched. For x = 10.3 and
  // scale_x = 1.5 the columns run from floor(8.8) = 8 to ceil(11.8) = 12.
  if (!(fx0 >= 0 && fx1 < src->width && fy0 >= 0 && fy1 < src->height)) return false;
  if (fx1 - fx0 >= kMaxColumns) return false;
  const long long x0 = (long long)fx0, x1 = (long long)fx1, y0 = (long long)fy0, y1 = (long long)fy1;
  const double sx = footprint_radius(scale_x), sy = footprint_radius(scale_y);
  const double step_x = 1 / sx, step_y = 1 / sy;
  Columns c;
  c.count = 0;
  c.sum = 0;
  double ex = (x - (double)x0) / sx;
  // ex is stepped by subtraction, not worked out anew from k, so its rounding carries from column
  // to column; another form could change the low bits of the weights.
  for (long long k = x0; k <= x1; ++k, ex -= step_x) {
    const double wx = 1 - std::fabs(ex);
    if (!(wx > 0)) continue;
    c.first[c.count] = (int)k;
    c.weight[c.count++] = wx;
    c.sum += wx;
  }
  double total[4] = {0, 0, 0, 0};
  double wy_sum = 0;
  const double ey = (y - (double)y0) / sy;
  // The processor is asked once, on first use; later samples only read the answer.
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (has_avx2 && vector_samples)
    rows_avx2(src, c, y0, y1, ey, step_y, total, &wy_sum);
  else
    rows_scalar(src, c, y0, y1, ey, step_y, total, &wy_sum);
  *out = RgbaPixel{store_sample_rounded(total[0] / wy_sum), store_sample_rounded(total[1] / wy_sum),
                   store_sample_rounded(total[2] / wy_sum), store_sample_rounded(total[3] / wy_sum)};
  return true;
}

RgbaPixel ResampleFilter::sample_filtered_quick(RgbaPixel* out, const RgbaImage* src, double x, double y,
                                                double scale_x, double scale_y) const {
  // The inner call comes last because it writes out; whatever it declines falls through to
  // sample_filtered.
  if ((scale_x > 1 || scale_y > 1) && current_type >= 2 && current_type <= 6 &&
      sample_footprint_inside(out, src, x, y, scale_x, scale_y))
    return *out;
  return sample_filtered(out, src, x, y, scale_x, scale_y);
}
