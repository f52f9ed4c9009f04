/*
 * Owns the zeroed per-pixel sums that rays are added into and turns them into average colours.
 */
#include "ray_walk.h"

#include <cstdlib>

RaySums::RaySums(int w, int h) : width(w), height(h) {
  const size_t n = (size_t)(w > 0 ? w : 0) * (size_t)(h > 0 ? h : 0);
  // An empty frame leaves the pointers null, so valid() is false, as it is after a failed
  // allocation; the destructor can free null pointers either way.
  if (n == 0) return;
  red = static_cast<float*>(std::calloc(n, sizeof(float)));
  green = static_cast<float*>(std::calloc(n, sizeof(float)));
  blue = static_cast<float*>(std::calloc(n, sizeof(float)));
  count = static_cast<int*>(std::calloc(n, sizeof(int)));
}

RaySums::~RaySums() {
  std::free(red);
  std::free(green);
  std::free(blue);
  std::free(count);
}

namespace {
inline unsigned short average15(float sum, int count) {
  const float v = sum / (float)count;
  // Written as !(v > 0) so that NaN gives 0. A sum of 100 over 3 hits gives 33.
  return (unsigned short)(!(v > 0) ? 0 : v >= 32767.0f ? 32767 : (int)v);
}
}  // namespace

void normalise_ray_sums(const RaySums& sums, RgbaImage* image, int first_row, int last_row) {
  for (int y = first_row; y <= last_row; ++y) {
    RgbaPixel* p = image->row(y);
    // Widened before multiplying, so a large frame cannot overflow int.
    const size_t base = (size_t)y * sums.width;
    for (int x = 0; x < sums.width; ++x) {
      const size_t k = base + x;
      const int c = sums.count[k];
      if (c > 0) {
        p[x].r = average15(sums.red[k], c);
        p[x].g = average15(sums.green[k], c);
        p[x].b = average15(sums.blue[k], c);
      } else {
        p[x].r = p[x].g = p[x].b = 0;
      }
      p[x].a = 0;
    }
  }
}
