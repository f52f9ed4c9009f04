/*
 * Computes an edge map in one pass by weighing the pixels around each position with a signed
 * kernel, once as stored and once transposed. edge_map builds the kernel, makes sure the source is
 * separate from the target, and lets row workers run edge_map_rows; edge_value turns the two sums
 * into a sample. The two short functions at the end fix the peak and gain scale.
 */
#include "edge_map.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "framework/row_split.h"
#include "fxnode.h"

int* build_edge_map_kernel(int peak, float radius, int image_width, int image_height, int* size, int* half) {
  // Also catches NaN, and keeps the division by radius below away from zero.
  if (!(radius >= 0.01f)) radius = 0.01f;
  const int m = (image_height < image_width ? image_height : image_width) + 1;
  // Half the shorter side plus one, rounded down: 100 x 60 pixels allow a radius of at most 30.
  const float limit = (float)(m / 2);
  if (radius > limit) radius = limit;
  const int d = (int)std::ceil(radius);
  const int n = 2 * d + 1;
  int* kernel = (int*)std::malloc(sizeof(int) * (size_t)n * n);
  if (!kernel) return nullptr;
  const float g = -(float)peak / radius;
  for (int i = 0; i < n; ++i) {
    const int ri = i < d ? d - i : i - d;
    const double L = (double)peak + (double)g * (double)(ri - 1);
    for (int k = 0; k < n; ++k) {
      const int ck = k < d ? d - k : k - d;
      const double T = ck == 0 ? 0.0 : (double)peak + (double)g * (double)(ck - 1);
      // Weights are stored times 256, which edge_value shifts out again. For peak 2 and radius 2
      // the middle row is -768, -1536, 0, 1536, 768. Flooring before the sign is applied keeps
      // both halves equal, so flat areas cancel where the window is complete.
      const int v = (int)std::floor(T * L * 256.0);
      kernel[i * n + k] = k < d ? -v : v;
    }
  }
  *size = n;
  *half = d;
  return kernel;
}

namespace {

// Adds the absolute sums of both directions instead of taking a root.
inline uint16_t edge_value(long long gx, long long gy, float gain) {
  const long long mag = ((gx < 0 ? -gx : gx) >> 8) + ((gy < 0 ? -gy : gy) >> 8);
  const float v = (float)mag * gain;
  if (!(v > 0.0f)) return 0;
  if (v >= 32767.0f) return 32767;
  return (uint16_t)(int)v;
}

void edge_map_rows(RgbaImage* image, const RgbaImage* src, const int* kernel, int size, int d, float gain,
                   int with_alpha, int first_row, int last_row) {
  const int w = image->width, h = image->height;
  const int nc = with_alpha ? 4 : 3;
  for (int y = first_row; y <= last_row; ++y) {
    check_abort();
    unsigned short* out = image->rows[y];
    // The window is clipped at the image edge, so outside pixels add nothing. With d = 2, row 0
    // starts at kernel row 2.
    const int i0 = d - y > 0 ? d - y : 0;
    const int i1 = h - 1 - y + d < size - 1 ? h - 1 - y + d : size - 1;
    for (int x = 0; x < w; ++x) {
      const int k0 = d - x > 0 ? d - x : 0;
      const int k1 = w - 1 - x + d < size - 1 ? w - 1 - x + d : size - 1;
      long long gx[4] = {0, 0, 0, 0}, gy[4] = {0, 0, 0, 0};
      for (int i = i0; i <= i1; ++i) {
        const unsigned short* row = src->rows[y - d + i];
        const int* krow = kernel + i * size;
        for (int k = k0; k <= k1; ++k) {
          // Swapping the indices reads the transposed kernel, so one table serves both directions.
          const long long kx = krow[k], ky = kernel[k * size + i];
          const unsigned short* s = row + 4 * (x - d + k);
          for (int c = 0; c < nc; ++c) {
            gx[c] += kx * s[c];
            gy[c] += ky * s[c];
          }
        }
      }
      for (int c = 0; c < nc; ++c) out[4 * x + c] = edge_value(gx[c], gy[c], gain);
      if (!with_alpha) out[4 * x + 3] = 0;
    }
  }
}

}  // namespace

bool edge_map(RgbaImage* image, int peak, float radius, float gain, const RgbaImage* source, int with_alpha) {
  if (!image || !image->valid()) return false;
  if (source && source != image && (source->width != image->width || source->height != image->height)) return false;
  RgbaImage* copy = nullptr;
  // Workers read rows around the one they write, so working in place needs a copy.
  if (!source || source == image) {
    copy = new (std::nothrow) RgbaImage(*image);
    if (!copy || !copy->valid()) {
      delete copy;
      return false;
    }
    source = copy;
  }
  int size = 0, d = 0;
  int* kernel = build_edge_map_kernel(peak, radius, image->width, image->height, &size, &d);
  if (!kernel) {
    msgwarn("Cannot allocate memory for kernel");
    delete copy;
    return false;
  }
  run_rows_fn(image->height, [&](int first, int last) {
    edge_map_rows(image, source, kernel, size, d, gain, with_alpha, first, last);
  });
  std::free(kernel);
  delete copy;
  return true;
}

// Peak 2 makes the weights about four times those of peak 1; with half the gain factor, equal
// amounts give roughly twice the result.
bool edge_map_peak2(RgbaImage* image, float radius, float amount, const RgbaImage* source, int with_alpha) {
  return edge_map(image, 2, radius, amount * 0.2f, source, 1);
}

bool edge_map_peak1(RgbaImage* image, float radius, float amount, const RgbaImage* source, int with_alpha) {
  return edge_map(image, 1, radius, amount * 0.4f, source, 1);
}
