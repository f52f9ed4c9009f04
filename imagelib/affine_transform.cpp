// The affine map of a ResampleFilter and the rows it resamples.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "resample_filter.h"
#include "sample_store.h"

namespace {

constexpr double kRadiansPerDegree = 0.017453292222222222;

// r = a x b: x -> a(b(x)).
void multiply(const double a[6], const double b[6], double r[6]) {
  // A map is stored column by column: x' = m[0] * x + m[2] * y + m[4] and y' = m[1] * x + m[3] * y
  // + m[5]. r must not be a or b, as its first elements are written before the inputs are fully
  // read.
  r[0] = a[0] * b[0] + a[2] * b[1];
  r[1] = a[1] * b[0] + a[3] * b[1];
  r[2] = a[0] * b[2] + a[2] * b[3];
  r[3] = a[1] * b[2] + a[3] * b[3];
  r[4] = a[0] * b[4] + a[2] * b[5] + a[4];
  r[5] = a[1] * b[4] + a[3] * b[5] + a[5];
}

void set6(double m[6], double m00, double m10, double m01, double m11, double m02, double m12) {
  m[0] = m00;
  m[1] = m10;
  m[2] = m01;
  m[3] = m11;
  m[4] = m02;
  m[5] = m12;
}

}  // namespace

// Order 2 applies the new step after the map so far, any other order before it. With a scale by 2
// followed by a translation of 10, order 2 gives 2x + 10 and the others 2(x + 10) = 2x + 20.
void ResampleFilter::compose() {
  if (order == 2)
    multiply(step_matrix, matrix, product);
  else
    multiply(matrix, step_matrix, product);
  for (int i = 0; i < 6; ++i) matrix[i] = product[i];
}

void ResampleFilter::translate(double tx, double ty) {
  set6(step_matrix, 1, 0, 0, 1, tx, ty);
  compose();
}

void ResampleFilter::scale(double sx, double sy) {
  set6(step_matrix, sx, 0, 0, sy, 0, 0);
  compose();
}

void ResampleFilter::rotate(double degrees) {
  const double t = degrees * kRadiansPerDegree;
  const double c = std::cos(t), s = std::sin(t);
  set6(step_matrix, c, s, -s, c, 0, 0);
  compose();
}

// Sets up the map from output pixels back to source positions, which transform_rows reads; it has
// to run again after the matrix changes. Mode 2 takes the matrix as being that map already.
void ResampleFilter::prepare_inverse(int map_mode) {
  const double* m = matrix;
  if (map_mode == 2) {
    for (int i = 0; i < 6; ++i) inverse[i] = m[i];
    inverse_divisor = 1;
    return;
  }
  const double det = m[0] * m[3] - m[2] * m[1];
  // Written as a negated test so that a NaN determinant also ends in the identity. A scale of
  // 0.0005 on both axes has a determinant of 2.5e-7 and lands here too.
  if (!(std::fabs(det) >= 1e-6)) {
    set6(inverse, 1, 0, 0, 1, 0, 0);
    inverse_divisor = 1;
    return;
  }
  set6(inverse, m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, (m[2] * m[5] - m[3] * m[4]) / det,
       (m[1] * m[4] - m[0] * m[5]) / det);
  // Rounding can leave this just off 1, as for a determinant of 49, and the division by it then
  // shifts positions in their last bits.
  inverse_divisor = det * (1 / det);
}

namespace {

// The float bilinear and 4 x 4 kernel samples of a position whose taps all
// lie inside the image: the same arithmetic, in the same order, as the
// general samplers, without their edge tests.
inline void bilinear_inside(RgbaPixel* out, const RgbaImage* src, double x, double y, double fx0, double fy0) {
  // The caller guarantees that x0, x0 + 1, y0 and y0 + 1 are inside the image; nothing is checked
  // here.
  const int x0 = (int)fx0, y0 = (int)fy0;
  const double fx = x - fx0, fy = y - fy0;
  const uint16_t* a = &src->row(y0)[x0].r;
  const uint16_t* b = &src->row(y0 + 1)[x0].r;
  uint16_t* o = &out->r;
  for (int c = 0; c < 4; ++c) {
    const double p00 = a[c], p10 = a[4 + c], p01 = b[c], p11 = b[4 + c];
    // With p00 = 100, p10 = 200 and fx = 0.25 the top is 125; with a bottom of 300 and fy = 0.5
    // the result is 212.5 before it is stored.
    const double top = p00 + fx * (p10 - p00);
    const double bottom = p01 + fx * (p11 - p01);
    o[c] = store_sample_rounded(top + fy * (bottom - top));
  }
}

inline void kernel4_inside(RgbaPixel* out, const RgbaImage* src, const double* table, double x, double y, double fx0,
                           double fy0) {
  const int ix = (int)fx0, iy = (int)fy0;
  // The fraction is cut to one of 512 steps, 0 to 511: x = 5.25 gives 128. Both axes look up their
  // four weights in the same table.
  const int kx = (int)((x - fx0) * 512), ky = (int)((y - fy0) * 512);
  double wx[4], wy[4];
  kernel_weights(table, kx, wx);
  kernel_weights(table, ky, wy);
  double total[4] = {0, 0, 0, 0};
  for (int j = 0; j < 4; ++j) {
    // Taps run from one pixel before the cell to two after it on each axis, hence the caller's
    // margins of 1 and 2.
    const uint16_t* p = &src->row(iy - 1 + j)[ix - 1].r;
    double row[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
      for (int c = 0; c < 4; ++c) row[c] += wx[i] * p[4 * i + c];
    for (int c = 0; c < 4; ++c) total[c] += wy[j] * row[c];
  }
  *out = RgbaPixel{store_sample_clamped(total[0]), store_sample_clamped(total[1]), store_sample_clamped(total[2]),
                   store_sample_clamped(total[3])};
}

// The same with four channels in one vector; chosen at run time.
__attribute__((target("avx2"))) inline __m256d load_pixel(const RgbaPixel* p) {
  // Loads exactly the 8 bytes of one pixel, so the last pixel of a row can be read without running
  // past it.
  return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)p)));
}

// Multiplies and adds stay separate and in the scalar order. A fused multiply-add would round once
// instead of twice and could give other pixels than bilinear_inside.
__attribute__((target("avx2"))) void bilinear_inside_avx2(RgbaPixel* out, const RgbaImage* src, double x, double y,
                                                          double fx0, double fy0) {
  const int x0 = (int)fx0, y0 = (int)fy0;
  const __m256d fx = _mm256_set1_pd(x - fx0), fy = _mm256_set1_pd(y - fy0);
  const RgbaPixel* a = &src->row(y0)[x0];
  const RgbaPixel* b = &src->row(y0 + 1)[x0];
  const __m256d p00 = load_pixel(a), p10 = load_pixel(a + 1), p01 = load_pixel(b), p11 = load_pixel(b + 1);
  const __m256d top = _mm256_add_pd(p00, _mm256_mul_pd(fx, _mm256_sub_pd(p10, p00)));
  const __m256d bottom = _mm256_add_pd(p01, _mm256_mul_pd(fx, _mm256_sub_pd(p11, p01)));
  double v[4];
  _mm256_storeu_pd(v, _mm256_add_pd(top, _mm256_mul_pd(fy, _mm256_sub_pd(bottom, top))));
  *out = RgbaPixel{store_sample_rounded(v[0]), store_sample_rounded(v[1]), store_sample_rounded(v[2]),
                   store_sample_rounded(v[3])};
}

__attribute__((target("avx2"))) void kernel4_inside_avx2(RgbaPixel* out, const RgbaImage* src, const double* table,
                                                         double x, double y, double fx0, double fy0) {
  const int ix = (int)fx0, iy = (int)fy0;
  const int kx = (int)((x - fx0) * 512), ky = (int)((y - fy0) * 512);
  double wx[4], wy[4];
  kernel_weights(table, kx, wx);
  kernel_weights(table, ky, wy);
  __m256d total = _mm256_setzero_pd();
  for (int j = 0; j < 4; ++j) {
    const RgbaPixel* p = &src->row(iy - 1 + j)[ix - 1];
    __m256d row = _mm256_setzero_pd();
    for (int i = 0; i < 4; ++i) {
      // The sum starts at zero and adds taps left to right as kernel4_inside does; regrouping them
      // would change the rounding.
      row = _mm256_add_pd(row, _mm256_mul_pd(_mm256_set1_pd(wx[i]), load_pixel(p + i)));
    }
    total = _mm256_add_pd(total, _mm256_mul_pd(_mm256_set1_pd(wy[j]), row));
  }
  double t[4];
  _mm256_storeu_pd(t, total);
  *out = RgbaPixel{store_sample_clamped(t[0]), store_sample_clamped(t[1]), store_sample_clamped(t[2]),
                   store_sample_clamped(t[3])};
}

}  // namespace

// Gives the distance covered in the source by one output step along x and along y, as the lengths
// of the inverse's columns. Shrinking to half size gives 2 for both.
void ResampleFilter::footprint_scales(double* su, double* sv) const {
  const double* e = inverse;
  *su = std::sqrt(e[0] * e[0] + e[1] * e[1]) / inverse_divisor;
  *sv = std::sqrt(e[2] * e[2] + e[3] * e[3]) / inverse_divisor;
}

// Fills output rows first to last, both included, and writes nothing else, so separate ranges can
// run side by side on one filter.
void ResampleFilter::transform_rows(const RgbaImage* in, RgbaImage* out, int first, int last) const {
  const double* e = inverse;
  const double t = inverse_divisor;
  double su, sv;
  footprint_scales(&su, &sv);
  // Above 1 on either axis, output pixels lie more than one source pixel apart, so the sampler is
  // given the footprint's size as well.
  const bool scaled = su > 1 || sv > 1;
  const bool unit = t == 1;  // dividing by 1 changes nothing
  const bool footprint = current_type >= 2 && current_type <= 6;
  // Point samples whose taps all lie inside take a shortcut that gives the
  // same pixels: taps from `lo` to `hi` pixels around the sample's cell.
  int lo = 0, hi = 0;
  if (!scaled && precision_mode == 1 && current_type == 2) hi = 1;
  if (!scaled && precision_mode == 1 && current_type >= 3 && current_type <= 6) lo = 1, hi = 2;
  // The last cell whose taps all fit: a width of 10 with hi = 2 gives 7, whose taps are 6 to 9.
  const double max_x = in->width - 1 - hi, max_y = in->height - 1 - hi;
  // Looked up once for the process. The AVX2 samplers must not be reached without this test, as a
  // processor lacking those instructions would fault.
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  const bool vector = has_avx2 && vector_samples;
  for (int y = first; y <= last; ++y) {
    RgbaPixel* row = out->row(y);
    for (int x = 0; x < out->width; ++x) {
      double u = e[0] * x + e[2] * y + e[4];
      double v = e[1] * x + e[3] * y + e[5];
      if (!unit) {
        u /= t;
        v /= t;
      }
      if (scaled) {
        // The footprint sampler returns false when it has not produced the pixel, and the general
        // one then does.
        if (!(footprint && sample_footprint_inside(&row[x], in, u, v, su, sv)))
          sample_scaled(&row[x], in, u, v, su, sv);
        continue;
      }
      // Inside, u and v are not negative: their floors are their integer
      // parts.
      if (hi > 0 && u >= lo && u < max_x + 1 && v >= lo && v < max_y + 1) {
        const double fu = (double)(int)u, fv = (double)(int)v;
        if (hi == 1 && vector)
          bilinear_inside_avx2(&row[x], in, u, v, fu, fv);
        else if (hi == 1)
          bilinear_inside(&row[x], in, u, v, fu, fv);
        else if (vector)
          kernel4_inside_avx2(&row[x], in, kernel_table, u, v, fu, fv);
        else
          kernel4_inside(&row[x], in, kernel_table, u, v, fu, fv);
        continue;
      }
      // Takes positions near or beyond the edges, the types and modes without a shortcut, and NaN
      // positions, which fail the comparisons above.
      sample_unscaled(&row[x], in, u, v);
    }
  }
}
