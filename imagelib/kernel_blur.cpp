/*
 * Filters 16-bit RGBA rows with gaussian weights. The blur entry points go through dispatch, which
 * calls run_pass once per direction; a pass builds fixed-point taps and hands rows or columns to
 * blur_line. The unsharp mask instead sums a square window of integer weights and pushes each
 * sample away from that average. Both need a source that stays unchanged while the image is
 * written, so a null source is replaced by a private copy.
 */
#include "kernel_blur.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "framework/row_split.h"
#include "fxnode.h"

const char* const kKernelAllocMessage = "Cannot allocate memory for gaussian kernel :-( \n";

// Samples the gaussian at whole offsets and drops taps that floor to 0. Radius 1.1 gives b = 2 and
// room for five taps, but those at -2 and 2 floor to 0, so three remain. On failure count, sum and
// shift are not written.
int* build_gaussian_kernel_1d(float radius, int* count, int* sum, int* shift) {
  if (radius < 0.01f) radius = 0.01f;
  int b = (int)std::ceil(radius);
  int* taps = (int*)std::malloc(sizeof(int) * (size_t)(2 * b + 1));
  if (!taps) return nullptr;
  double sigma = radius * (1.0 / 3.0);
  double q = 1.0 / (2 * sigma * sigma);
  int n = 0;
  long long total = 0;
  for (int k = -b; k <= b; ++k) {
    int t = (int)std::floor(std::exp(-(double)k * k * q) * 65536.0);
    if (t != 0) {
      taps[n++] = t;
      total += t;
    }
  }
  double s = 65536.0 / (double)total;
  long long rescaled = 0;
  for (int i = 0; i < n; ++i) {
    taps[i] = (int)(taps[i] * s);
    rescaled += taps[i];
  }
  // Truncation while rescaling loses a little; the centre tap takes the difference, so a flat area
  // keeps its exact value. n / 2 is the centre because k and -k are kept or dropped together.
  taps[n / 2] += (int)(65536 - rescaled);
  *count = n;
  if (sum) *sum = 65536;
  if (shift) *shift = 16;
  return taps;
}

float* make_gaussian_kernel(float sigma, int* count) {
  if (sigma < 0.01f) sigma = 0.01f;
  const int r = (int)std::ceil(sigma);
  float* taps = (float*)std::malloc(sizeof(float) * (size_t)(2 * r + 1));
  if (!taps) return nullptr;
  const float d = sigma / 3.0f;
  const float e = 1.0f / (2.0f * d * d);
  int n = 0;
  float total = 0;
  for (int k = -r; k <= r; ++k) {
    const float t = std::exp(-(float)(k * k) * e);
    if (t > 0.00001f) {
      taps[n++] = t;
      total += t;
    }
  }
  // The tap at k = 0 is exp(0) = 1, so total is at least 1 and the division is defined.
  const float s = 1.0f / total;
  for (int i = 0; i < n; ++i) taps[i] *= s;
  *count = n;
  return taps;
}

// Weights fall with distance from the centre, which gets 64. Radius 2 gives size 3: 37 beside the
// centre, 21 on the diagonals, and a sum of 64 + 4 * 37 + 4 * 21 = 296.
int* build_gaussian_kernel_2d(float radius, int* size, int* sum) {
  int a = (int)radius;
  if (a < 2) a = 2;
  int n = 2 * a - 1;
  int* w = (int*)std::malloc(sizeof(int) * (size_t)n * n);
  if (!w) return nullptr;
  int total = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      int dy = i - (a - 1), dx = j - (a - 1);
      float r = std::sqrt((float)(dx * dx + dy * dy));
      float u = 2.5f * r / (float)a;
      float e = std::exp(-0.347f * u * u);
      if (e < 0) e = 0;
      if (e > 1) e = 1;
      int v = (int)std::floor(64.0f * e);
      w[i * n + j] = v;
      total += v;
    }
  }
  *size = n;
  if (sum) *sum = total;
  return w;
}

namespace {

// One separable pass over `lines` lines of `len` samples. get(line, i) and
// put(line, i) address pixel i of a line.
struct Pass {
  const int* taps;
  int count;
  // Index of the centre tap: 3 for 7 taps.
  int half;
  bool replicate;
  int len;
};

template <class Src, class Dst>
void blur_line(const Pass& p, Src src, Dst dst, int c0, int c1) {
  for (int x = 0; x < p.len; ++x) {
    const bool inner = x - p.half >= 0 && x - p.half + p.count - 1 < p.len;
    for (int c = c0; c <= c1; ++c) {
      // The taps total 65536, so samples up to 32767 reach at most 2147418112, which still fits an
      // int.
      int acc = 0;
      if (inner) {
        for (int t = 0; t < p.count; ++t) acc += p.taps[t] * (int)src(x - p.half + t, c);
      } else {
        for (int t = 0; t < p.count; ++t) {
          int q = x - p.half + t;
          if (q < 0 || q >= p.len) {
            // Without replication an outside tap adds nothing and the rest are not rescaled, so
            // results sink towards 0 near the border.
            if (!p.replicate) continue;
            q = q < 0 ? 0 : p.len - 1;
          }
          acc += p.taps[t] * (int)src(q, c);
        }
      }
      dst(x, c, acc >> 16);
    }
  }
}

// Runs a row (vertical = false) or column pass of image from src.
bool run_pass(RgbaImage* image, const RgbaImage* source, float radius, int replicate, bool vertical,
              int c0, int c1, bool one_channel) {
  int count = 0;
  int* taps = build_gaussian_kernel_1d(radius, &count, nullptr, nullptr);
  if (!taps) {
    msgwarn(kKernelAllocMessage);
    return false;
  }
  std::unique_ptr<RgbaImage> copy;
  // A given source is read directly: it needs at least the image's width and height and must not
  // share its rows.
  const RgbaImage* src = source;
  if (!src) {
    copy.reset(new (std::nothrow) RgbaImage(*image));
    if (!copy || !copy->valid()) {
      std::free(taps);
      return false;
    }
    src = copy.get();
  }
  Pass p{taps, count, count / 2, replicate != 0, vertical ? image->height : image->width};
  const int lines = vertical ? image->width : image->height;
  auto store = [one_channel](unsigned short* d, int v) {
    if (one_channel && v > 32767) v = 32767;
    *d = (unsigned short)v;
  };
  run_rows_fn(lines, [&](int first, int last) {
    for (int line = first; line <= last; ++line) {
      // An abort leaves the remaining lines unwritten, yet the pass still counts as run.
      if (check_abort()) return;
      if (!vertical) {
        const unsigned short* s = src->rows[line];
        unsigned short* d = image->rows[line];
        blur_line(
            p, [s](int i, int c) { return s[4 * i + c]; }, [d, &store](int i, int c, int v) { store(d + 4 * i + c, v); },
            c0, c1);
      } else {
        blur_line(
            p, [src, line](int i, int c) { return src->rows[i][4 * line + c]; },
            [image, line, &store](int i, int c, int v) { store(image->rows[i] + 4 * line + c, v); }, c0, c1);
      }
    }
  });
  std::free(taps);
  return true;
}

int dispatch(RgbaImage* image, float radius, int replicate, const RgbaImage* source, int direction, int c0, int c1,
             bool one_channel) {
  bool ran = true;
  switch (direction) {
    case 0: ran = run_pass(image, source, radius, replicate, false, c0, c1, one_channel); break;
    case 1: ran = run_pass(image, source, radius, replicate, true, c0, c1, one_channel); break;
    case 2:
      // The column pass gets a null source so that it filters a copy of the row pass's result;
      // passing source again would discard that result.
      ran = run_pass(image, source, radius, replicate, false, c0, c1, one_channel) &&
            run_pass(image, nullptr, radius, replicate, true, c0, c1, one_channel);
      break;
    // Direction 3 returns 1 and -1 returns -3. Only direction 1 would give -1, and it is handled
    // above, so this cannot be mistaken for kKernelBlurShortOfMemory.
    default: return direction - 2;
  }
  return ran ? 0 : kKernelBlurShortOfMemory;
}

}  // namespace

int kernel_gaussian_blur(RgbaImage* image, float radius, int replicate_edges, const RgbaImage* source,
                         int direction, int with_alpha) {
  if (!image || !image->valid()) return 0;
  return dispatch(image, radius, replicate_edges, source, direction, 0, with_alpha ? 3 : 2, false);
}

int kernel_gaussian_blur_channel(RgbaImage* image, float radius, int replicate_edges, const RgbaImage* source,
                                 int direction, int channel, int copy_source) {
  if (!image || !image->valid() || channel < 0 || channel > 3) return 0;
  if (source) {
    // Prepares the channels the blur will not write: copied from source or cleared, at 8 bytes per
    // pixel. It must come before dispatch, or it would wipe the blurred channel.
    for (int y = 0; y < image->height; ++y) {
      if (copy_source)
        std::memcpy(image->rows[y], source->rows[y], (size_t)image->width * 8);
      else
        std::memset(image->rows[y], 0, (size_t)image->width * 8);
    }
  }
  return dispatch(image, radius, replicate_edges, source, direction, channel, channel, true);
}

bool unsharp_mask(RgbaImage* image, float radius, float amount, const RgbaImage* source, int with_alpha) {
  if (!image || !image->valid()) return true;
  int size = 0, total = 0;
  int* w = build_gaussian_kernel_2d(radius, &size, &total);
  if (!w) {
    msgwarn(kKernelAllocMessage);
    return false;
  }
  std::unique_ptr<RgbaImage> copy;
  const RgbaImage* src = source;
  if (!src) {
    copy.reset(new (std::nothrow) RgbaImage(*image));
    if (!copy || !copy->valid()) {
      std::free(w);
      return false;
    }
    src = copy.get();
  }
  const int h = size / 2;
  const int W = image->width, H = image->height;
  const int nch = with_alpha ? 4 : 3;
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      unsigned short* d = image->rows[y];
      const unsigned short* srow = src->rows[y];
      for (int x = 0; x < W; ++x) {
        int64_t acc[4] = {0, 0, 0, 0};
        for (int i = 0; i < size; ++i) {
          int sy = y - h + i;
          if (sy < 0 || sy >= H) continue;
          const unsigned short* r = src->rows[sy];
          const int* wr = w + i * size;
          // Limits j to columns inside the image. With size 9, h = 4 and x = 1, j0 is 3, which
          // addresses column 0.
          int j0 = h - x > 0 ? h - x : 0;
          int j1 = W - 1 - x + h < size - 1 ? W - 1 - x + h : size - 1;
          for (int j = j0; j <= j1; ++j) {
            const unsigned short* p = r + 4 * (x - h + j);
            int wt = wr[j];
            acc[0] += wt * p[0];
            acc[1] += wt * p[1];
            acc[2] += wt * p[2];
            acc[3] += wt * p[3];
          }
        }
        for (int c = 0; c < nch; ++c) {
          int v = srow[4 * x + c];
          // Always divides by the full weight sum, so window cells outside the image count as 0.
          int blur = (int)(acc[c] / total);
          int dlt = v - blur;
          // With v = 10000, blur = 8000 and amount = 0.5 this gives 11000; results are held to
          // 0..32767.
          double o = std::trunc((double)dlt * (double)amount + v + 0.5);
          d[4 * x + c] = (unsigned short)(o < 0 ? 0 : (o > 32767 ? 32767 : o));
        }
        if (!with_alpha) d[4 * x + 3] = srow[4 * x + 3];
      }
    }
  });
  std::free(w);
  return true;
}
