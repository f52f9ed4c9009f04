// Bilinear resampling of a float plane that drops the source's outer ring
// and stretches its inner cells over the destination.
#pragma once

#include <cmath>

// Destination column j of dw takes source column 1 + j (sw - 3) / (dw - 1),
// row i of dh likewise (single precision); a one-cell side takes the middle
// of the source. Neighbours beyond the last column or row are the cell
// itself; coordinates are held inside the source.
inline void resample_normals(const float* src, int sw, int sh, float* dst, int dw, int dh) {
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return;
  auto coordinate = [](int k, int source, int dest) {
    float u = dest == 1 ? (float)(source - 1) * 0.5f : 1.0f + (float)k * (float)(source - 3) / (float)(dest - 1);
    if (!(u >= 0.0f)) u = 0.0f;
    if (u > (float)(source - 1)) u = (float)(source - 1);
    return u;
  };
  for (int i = 0; i < dh; ++i) {
    const float v = coordinate(i, sh, dh);
    const int y0 = (int)std::floor(v);
    const int y1 = y0 + 1 < sh ? y0 + 1 : y0;
    const float fy = v - (float)y0;
    for (int j = 0; j < dw; ++j) {
      const float u = coordinate(j, sw, dw);
      const int x0 = (int)std::floor(u);
      const int x1 = x0 + 1 < sw ? x0 + 1 : x0;
      const float fx = u - (float)x0;
      const float top = src[y0 * sw + x0] * (1.0f - fx) + src[y0 * sw + x1] * fx;
      const float bottom = src[y1 * sw + x0] * (1.0f - fx) + src[y1 * sw + x1] * fx;
      dst[i * dw + j] = top * (1.0f - fy) + bottom * fy;
    }
  }
}
