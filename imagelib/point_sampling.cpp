// Filtered point sampling through a ResampleFilter.
#include <cmath>
#include <cstdint>

#include "resample_filter.h"
#include "sample_store.h"

namespace {

inline RgbaPixel zero_pixel() { return RgbaPixel{0, 0, 0, 0}; }

// Reads channel c (0 to 3) by stepping from r, so RgbaPixel must keep its four channels adjacent,
// of one type and in this order.
inline int sample_of(const RgbaPixel& p, int c) { return (&p.r)[c]; }

inline bool inside(const RgbaImage* src, long long x, long long y) {
  return x >= 0 && y >= 0 && x < src->width && y < src->height;
}

// Integer floor/ceil limited far outside any image, so that huge positions
// stay defined.
inline long long floor_ll(double v) {
  v = std::floor(v);
  // The negated test also catches NaN, which becomes -1e15 here and, through ceil_ll, +1e15;
  // converting NaN or an out-of-range double to an integer would be undefined.
  if (!(v > -1e15)) return -1000000000000000LL;
  if (v > 1e15) return 1000000000000000LL;
  return (long long)v;
}
inline long long ceil_ll(double v) { return -floor_ll(-v); }

}  // namespace

RgbaPixel ResampleFilter::sample_filtered(RgbaPixel* out, const RgbaImage* src, double x, double y, double scale_x,
                                          double scale_y) const {
  // One axis above 1 is enough to choose the scaled path for both. A NaN scale fails the tests and
  // counts as unscaled.
  if (scale_x > 1 || scale_y > 1) return sample_scaled(out, src, x, y, scale_x, scale_y);
  return sample_unscaled(out, src, x, y);
}

RgbaPixel ResampleFilter::sample_unscaled(RgbaPixel* out, const RgbaImage* src, double x, double y) const {
  switch (current_type) {
    case 1: return sample_nearest(out, src, x, y);
    case 2: return precision_mode == 1 ? sample_bilinear_float(out, src, x, y) : sample_bilinear_fixed(out, src, x, y);
    case 3:
    case 4:
    case 5:
    case 6: return precision_mode == 1 ? sample_kernel4_float(out, src, x, y) : sample_kernel4_fixed(out, src, x, y);
    default: return *out = zero_pixel();
  }
}

RgbaPixel ResampleFilter::sample_scaled(RgbaPixel* out, const RgbaImage* src, double x, double y, double scale_x,
                                        double scale_y) const {
  // Type 1 and unknown types take the nearest pixel here, whereas sample_unscaled gives zero for
  // an unknown type.
  if (current_type >= 2 && current_type <= 6) return sample_footprint(out, src, x, y, scale_x, scale_y);
  return sample_nearest(out, src, x, y);
}

RgbaPixel ResampleFilter::sample_nearest(RgbaPixel* out, const RgbaImage* src, double x, double y) const {
  // Truncation toward zero: positions down to just above -1.5 land on 0.
  const double cx = x + 0.5, cy = y + 0.5;
  // The range is tested on the double because an out-of-range cast is undefined; NaN fails the
  // negated test and gives zero. With width 100, x = 99.4 becomes 99.9 and reads column 99, while
  // 99.5 is outside.
  if (!(cx > -1.0 && cx < src->width && cy > -1.0 && cy < src->height)) return *out = zero_pixel();
  return *out = src->at((int)cx, (int)cy);
}

namespace {

struct Neighbours {
  RgbaPixel p00, p10, p01, p11;
};

// The four neighbours of (x0, y0); false when the cell lies wholly outside.
bool neighbours(const RgbaImage* src, double x, double y, long long* x0, long long* y0, Neighbours* n) {
  *x0 = floor_ll(x);
  *y0 = floor_ll(y);
  // A cell at x0 = -1 still touches column 0 and stays. floor_ll has turned NaN into -1e15, which
  // is rejected here, so callers never convert a NaN fraction.
  if (*x0 >= src->width || *x0 + 1 < 0 || *y0 >= src->height || *y0 + 1 < 0) return false;
  // Neighbours outside count as zero in all four channels, so the border fades over one pixel: x =
  // -0.25 mixes a quarter of zero with three quarters of column 0.
  auto get = [src](long long px, long long py) { return inside(src, px, py) ? src->at((int)px, (int)py) : zero_pixel(); };
  n->p00 = get(*x0, *y0);
  n->p10 = get(*x0 + 1, *y0);
  n->p01 = get(*x0, *y0 + 1);
  n->p11 = get(*x0 + 1, *y0 + 1);
  return true;
}

}  // namespace

RgbaPixel ResampleFilter::sample_bilinear_fixed(RgbaPixel* out, const RgbaImage* src, double x, double y) const {
  long long x0, y0;
  Neighbours n;
  if (!neighbours(src, x, y, &x0, &y0, &n)) return *out = zero_pixel();
  // Fractions have 13 bits, with 8192 standing for 1. The value 8192 itself can occur: for x =
  // -1e-20 the floor is -1 and the difference rounds to 1.0, which selects the right neighbour
  // exactly.
  const int tx = (int)((x - (double)x0) * 8192), ty = (int)((y - (double)y0) * 8192);
  uint16_t v[4];
  for (int c = 0; c < 4; ++c) {
    const int p00 = sample_of(n.p00, c), p10 = sample_of(n.p10, c);
    const int p01 = sample_of(n.p01, c), p11 = sample_of(n.p11, c);
    // The shift rounds down on both slopes: halfway from 100 to 101 gives 100, and so does halfway
    // from 101 to 100. Products with 16-bit samples stay below 2^29, within int.
    const int top = p00 + ((tx * (p10 - p00)) >> 13);
    const int bottom = p01 + ((tx * (p11 - p01)) >> 13);
    int value = top + (((bottom - top) * ty) >> 13);
    if (value > 32767) value = 32767;
    v[c] = (uint16_t)value;
  }
  return *out = RgbaPixel{v[0], v[1], v[2], v[3]};
}

RgbaPixel ResampleFilter::sample_bilinear_float(RgbaPixel* out, const RgbaImage* src, double x, double y) const {
  long long x0, y0;
  Neighbours n;
  if (!neighbours(src, x, y, &x0, &y0, &n)) return *out = zero_pixel();
  const double fx = x - (double)x0, fy = y - (double)y0;
  uint16_t v[4];
  for (int c = 0; c < 4; ++c) {
    const double p00 = sample_of(n.p00, c), p10 = sample_of(n.p10, c);
    const double p01 = sample_of(n.p01, c), p11 = sample_of(n.p11, c);
    const double top = p00 + fx * (p10 - p00);
    const double bottom = p01 + fx * (p11 - p01);
    v[c] = store_sample_rounded(top + fy * (bottom - top));
  }
  return *out = RgbaPixel{v[0], v[1], v[2], v[3]};
}

namespace {

// Cell and fractions of a 4 x 4 sample; false when it lies wholly outside.
bool kernel_cell(const RgbaImage* src, double x, double y, long long* ix, long long* iy, int* kx, int* ky) {
  *ix = floor_ll(x);
  *iy = floor_ll(y);
  // The 4 x 4 block covers columns ix - 1 to ix + 2, and rows likewise. This test only discards
  // distant positions; the samplers still check each tap.
  if (*iy - 2 >= src->height || *iy + 2 < 0 || *ix - 2 >= src->width || *ix + 2 < 0) return false;
  *kx = (int)((x - (double)*ix) * 512);
  *ky = (int)((y - (double)*iy) * 512);
  return true;
}

}  // namespace

RgbaPixel ResampleFilter::sample_kernel4_fixed(RgbaPixel* out, const RgbaImage* src, double x, double y) const {
  long long ix, iy;
  // Fractions in steps of 1/512 that choose the weights: x = 10.25 gives kx = 128. Rounding just
  // below a whole position can make it 512.
  int kx, ky;
  if (!kernel_cell(src, x, y, &ix, &iy, &kx, &ky)) return *out = zero_pixel();
  int wx[4], wy[4];
  kernel_weights(kernel_table_fixed, kx, wx);
  kernel_weights(kernel_table_fixed, ky, wy);
  int64_t total[4] = {0, 0, 0, 0};
  for (int j = 0; j < 4; ++j) {
    const long long py = iy - 1 + j;
    if (py < 0 || py >= src->height) continue;
    int64_t row[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      const long long px = ix - 1 + i;
      // Taps outside are dropped without rescaling the remaining weights, so the missing pixels
      // act as zeros.
      if (px < 0 || px >= src->width) continue;
      const RgbaPixel& p = src->at((int)px, (int)py);
      for (int c = 0; c < 4; ++c) row[c] += (int64_t)wx[i] * sample_of(p, c);
    }
    // Shifting each row back by 13 bits leaves one weight factor in the total, which the final
    // shift removes.
    for (int c = 0; c < 4; ++c) total[c] += (int64_t)wy[j] * (row[c] >> 13);
  }
  uint16_t v[4];
  for (int c = 0; c < 4; ++c) {
    const int64_t s = total[c];
    // A negative sum becomes 0. 2^28 is 32768 x 8192, so the first sum that would shift to 32768
    // is already held at 32767.
    v[c] = s < 0 ? 0 : (s >= (int64_t)1 << 28 ? 32767 : (uint16_t)(s >> 13));
  }
  return *out = RgbaPixel{v[0], v[1], v[2], v[3]};
}

RgbaPixel ResampleFilter::sample_kernel4_float(RgbaPixel* out, const RgbaImage* src, double x, double y) const {
  long long ix, iy;
  int kx, ky;
  if (!kernel_cell(src, x, y, &ix, &iy, &kx, &ky)) return *out = zero_pixel();
  double wx[4], wy[4];
  kernel_weights(kernel_table, kx, wx);
  kernel_weights(kernel_table, ky, wy);
  double total[4] = {0, 0, 0, 0};
  for (int j = 0; j < 4; ++j) {
    const long long py = iy - 1 + j;
    if (py < 0 || py >= src->height) continue;
    double row[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      const long long px = ix - 1 + i;
      if (px < 0 || px >= src->width) continue;
      const RgbaPixel& p = src->at((int)px, (int)py);
      for (int c = 0; c < 4; ++c) row[c] += wx[i] * sample_of(p, c);
    }
    for (int c = 0; c < 4; ++c) total[c] += wy[j] * row[c];
  }
  return *out = RgbaPixel{store_sample_clamped(total[0]), store_sample_clamped(total[1]),
                          store_sample_clamped(total[2]), store_sample_clamped(total[3])};
}

RgbaPixel ResampleFilter::sample_footprint(RgbaPixel* out, const RgbaImage* src, double x, double y, double scale_x,
                                           double scale_y) const {
  // NaN must leave first: floor_ll and ceil_ll would turn it into a range of about 2 x 10^15 rows
  // or columns to loop over.
  if (std::isnan(x) || std::isnan(y) || std::isnan(scale_x) || std::isnan(scale_y)) return *out = zero_pixel();
  const long long x0 = floor_ll(x - scale_x), x1 = ceil_ll(x + scale_x);
  const long long y0 = floor_ll(y - scale_y), y1 = ceil_ll(y + scale_y);
  if (x1 < 0 || x0 >= src->width || y1 < 0 || y0 >= src->height) return *out = zero_pixel();
  const double sx = footprint_radius(scale_x), sy = footprint_radius(scale_y);
  const double step_x = 1 / sx, step_y = 1 / sy;
  const bool whole = x0 >= 0 && x1 < src->width && y0 >= 0 && y1 < src->height;

  double total[4] = {0, 0, 0, 0};
  double wy_sum = 0;
  // The distance from the centre falls by one step per row and its size lowers the weight
  // linearly: y = 10 with scale and radius 2 starts at row 8 and gives 1, 0.5, 0, -0.5, -1.
  double ey = (y - (double)y0) / sy;
  for (long long i = y0; i <= y1; ++i, ey -= step_y) {
    const double wy = 1 - std::fabs(ey);
    if (!(wy > 0)) continue;
    if (!whole && (i < 0 || i >= src->height)) continue;
    const RgbaPixel* row = src->row((int)i);
    double row_sum[4] = {0, 0, 0, 0};
    double wx_sum = 0;
    double ex = (x - (double)x0) / sx;
    for (long long k = x0; k <= x1; ++k, ex -= step_x) {
      const double wx = 1 - std::fabs(ex);
      if (!(wx > 0)) continue;
      if (!whole && (k < 0 || k >= src->width)) continue;
      const RgbaPixel& p = row[k];
      if (whole) {
        for (int c = 0; c < 4; ++c) row_sum[c] += wx * sample_of(p, c);
        wx_sum += wx;
      } else {
        for (int c = 0; c < 4; ++c) total[c] += wx * wy * sample_of(p, c);
      }
    }
    if (whole) {
      for (int c = 0; c < 4; ++c) total[c] += wy * (row_sum[c] / wx_sum);
      wy_sum += wy;
    }
  }
  // Inside the image each row is already a weighted mean, so only the row weights remain to divide
  // out. At the border the divisor is the full tent's volume, so pixels outside count as zero:
  // with sx = 2 at a whole x, the weights 0.5, 1, 0.5 add up to 2.
  const double norm = whole ? wy_sum : sx * sy;
  return *out = RgbaPixel{store_sample_rounded(total[0] / norm), store_sample_rounded(total[1] / norm),
                          store_sample_rounded(total[2] / norm), store_sample_rounded(total[3] / norm)};
}
