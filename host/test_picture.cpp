/*
 * Paints a 16-bit picture whose pixels depend only on their position and the image size. The entry
 * point checks the image and hands a job on its own stack to smp_exec, which returns once each
 * slice is done, so the pointer stays valid. A slice works out its band of rows from its processor
 * id and fills them one by one. Bands do not overlap, so the shared image needs no lock.
 */
#include "test_picture.h"

#include <algorithm>
#include <cmath>

namespace {

struct Job {
  _image_str* img;
};

constexpr double kPi = 3.14159265358979323846;

inline double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

struct Circle {
  double cx, cy, r, half_width;  // viewer pixels; half_width < 0: filled
  double rgb[3];
};

// One picture row; vy counts from the top.
void fill_row(_image_str* img, int row) {
  const int w = img->width, h = img->height, ch = img->channels == 4 ? 4 : 3;
  // Row 0 in memory is the bottom one: with h = 100 it gets vy = 99.
  const int vy = h - 1 - row;
  const double v = (vy + 0.5) / h;
  const double s = std::min(w, h);
  const Circle circles[] = {
      {w * 0.5, h * 0.5, s * 0.45, std::max(1.0, s * 0.003), {0.5, 0.5, 0.5}},
      {w * 0.5, h * 0.5, s * 0.25, std::max(1.0, s * 0.002), {1.0, 1.0, 1.0}},
      {w * 0.08, h * 0.2, s * 0.05, -1, {0.1, 0.1, 0.1}},
      {w * 0.92, h * 0.2, s * 0.05, -1, {0.9, 0.9, 0.9}},
      {w * 0.08, h * 0.82, s * 0.04, -1, {1.0, 0.5, 0.0}},
      {w * 0.92, h * 0.82, s * 0.04, -1, {0.0, 0.5, 1.0}},
  };
  static const double bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                    {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  unsigned short* out = img->data + (size_t)row * w * ch;
  for (int x = 0; x < w; ++x, out += ch) {
    const double u = (x + 0.5) / w;
    double c[3];
    if (v < 0.40) {
      const double* b = bars[std::min(7, (int)(u * 8))];
      c[0] = b[0];
      c[1] = b[1];
      c[2] = b[2];
    } else if (v < 0.50) {
      c[0] = c[1] = c[2] = u;
    } else if (v < 0.65) {
      // v = 0.56 gives 0.06 / 0.05 = 1.2, so k = 1, the green ramp.
      const int k = std::min(2, (int)((v - 0.50) / 0.05));
      c[0] = c[1] = c[2] = 0;
      c[k] = u;
    } else {
      // Fine detail, four panels.
      const int panel = std::min(3, (int)(u * 4));
      const double x0 = panel * w / 4.0, x1 = (panel + 1) * w / 4.0;
      const double y0 = 0.65 * h, y1 = (double)h;
      const double px = x + 0.5 - (x0 + x1) / 2, py = vy + 0.5 - (y0 + y1) / 2;
      double g;
      switch (panel) {
        case 0: g = ((x + vy) & 1) ? 1 : 0; break;
        case 1: {
          const double span = std::max(1.0, x1 - x0);
          // The rings tighten outwards: at a distance of span / 2 the phase grows by pi per pixel,
          // the finest pattern pixels can hold.
          g = 0.5 + 0.5 * std::cos(kPi * (px * px + py * py) / span);
          break;
        }
        case 2: {
          // Horizontal then vertical gratings of 1, 2 and 4 pixels.
          const int band = std::min(5, (int)((vy - y0) / std::max(1.0, (y1 - y0) / 6)));
          // Band 4 gives 4 % 3 = 1, so stripes 2 pixels wide, taken from x.
          const int period = 1 << (band % 3);
          g = band < 3 ? ((vy / period) & 1) : ((x / period) & 1);
          break;
        }
        default: {
          const double a = std::atan2(py, px) + kPi;
          // 48 sectors make 24 bright spokes. An angle of exactly 2 pi gives 48, which is even
          // like sector 0, so no seam shows.
          g = ((int)std::floor(a / (2 * kPi) * 48)) & 1;
          break;
        }
      }
      c[0] = c[1] = c[2] = g;
    }
    for (const Circle& cr : circles) {
      const double dx = x + 0.5 - cr.cx, dy = vy + 0.5 - cr.cy;
      if (std::fabs(dx) > cr.r + cr.half_width + 2 || std::fabs(dy) > cr.r + cr.half_width + 2) continue;
      const double d = std::sqrt(dx * dx + dy * dy);
      // Coverage falls from 1 to 0 over one pixel across the edge: a filled circle of radius 10
      // gives 0.5 at d = 10.
      const double a = cr.half_width < 0 ? clamp01(cr.r + 0.5 - d) : clamp01(cr.half_width + 0.5 - std::fabs(d - cr.r));
      if (a <= 0) continue;
      for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - a) + cr.rgb[k] * a;
    }
    for (int k = 0; k < 3; ++k) out[k] = (unsigned short)std::lround(clamp01(c[k]) * 65535.0);
    if (ch == 4) out[3] = 65535;
  }
}

void worker(void* a, void*, void*, void*) {
  _image_str* img = static_cast<Job*>(a)->img;
  const int n = smp_numprocs(), id = smp_id();
  // Each slice ends where the next begins: 10 rows over 4 ids split at 0, 2, 5, 7 and 10.
  const int r0 = (int)((long long)img->height * id / n), r1 = (int)((long long)img->height * (id + 1) / n);
  for (int row = r0; row < r1; ++row) fill_row(img, row);
}

}  // namespace

void make_test_picture(_image_str* img) {
  if (!img || !img->data || img->width <= 0 || img->height <= 0) return;
  Job job{img};
  smp_exec(worker, &job, nullptr, nullptr, nullptr, 0, 0);
  img->flags = 0;
}
