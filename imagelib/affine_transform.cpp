// The affine map of a ResampleFilter and the rows it resamples.
#include <cmath>

#include "resample_filter.h"

namespace {

constexpr double kRadiansPerDegree = 0.017453292222222222;

// r = a x b: x -> a(b(x)).
void multiply(const double a[6], const double b[6], double r[6]) {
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

void ResampleFilter::prepare_inverse(int map_mode) {
  const double* m = matrix;
  if (map_mode == 2) {
    for (int i = 0; i < 6; ++i) inverse[i] = m[i];
    inverse_divisor = 1;
    return;
  }
  const double det = m[0] * m[3] - m[2] * m[1];
  if (!(std::fabs(det) >= 1e-6)) {
    set6(inverse, 1, 0, 0, 1, 0, 0);
    inverse_divisor = 1;
    return;
  }
  set6(inverse, m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, (m[2] * m[5] - m[3] * m[4]) / det,
       (m[1] * m[4] - m[0] * m[5]) / det);
  inverse_divisor = det * (1 / det);
}

void ResampleFilter::transform_rows(const RgbaImage* in, RgbaImage* out, int first, int last) const {
  const double* e = inverse;
  const double t = inverse_divisor;
  const double su = std::sqrt(e[0] * e[0] + e[1] * e[1]) / t;
  const double sv = std::sqrt(e[2] * e[2] + e[3] * e[3]) / t;
  const bool scaled = su > 1 || sv > 1;
  for (int y = first; y <= last; ++y) {
    RgbaPixel* row = out->row(y);
    for (int x = 0; x < out->width; ++x) {
      const double u = (e[0] * x + e[2] * y + e[4]) / t;
      const double v = (e[1] * x + e[3] * y + e[5]) / t;
      if (scaled)
        sample_scaled(&row[x], in, u, v, su, sv);
      else
        sample_unscaled(&row[x], in, u, v);
    }
  }
}
