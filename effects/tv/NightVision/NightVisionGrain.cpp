// The goggles' sensor grain: gaussian values around mid grey, one per pixel
// or stamped as soft blobs whose cells a random bit table thins out.
#include <cstdlib>
#include <memory>
#include <new>

#include "NightVision.h"
#include "effects/film/blob_kernel.h"

namespace {

inline uint16_t grain_clamp(int64_t v) { return (uint16_t)(v < 0 ? 0 : v > 32767 ? 32767 : v); }

// How much grain a pixel of the picture takes under "Luminance Bi":
// (32767 - luma)^2 >> 15.
inline int64_t grain_bias(const RgbaPixel& p) {
  int64_t d = 32767 - p.luma();
  if (d < 0) d = 0;
  return (d * d) >> 15;
}

// A band's place in the tables. Its start is formed in 64 bits and read
// modulo the uniform table, so frames one pixel wide (a negative start) and
// huge ones (past the int range) start where the table says.
struct NightGrainCursor {
  NightGrainCursor(const NightVisionTables& tables, int first_row, int width) : t(tables) {
    const int64_t f = (int64_t)first_row * ((int64_t)width - 2) * 4;
    i = (int)(t.uniform[f & (kNightVisionUniformSize - 1)] * kNightVisionTableSize);
    u = (int)(t.uniform[(f + 1) & (kNightVisionUniformSize - 1)] * kNightVisionTableSize);
    q = f + 2;
  }
  int64_t gaussian() {
    const int64_t v = t.gaussian[i];
    if (++i > kNightVisionTableSize - 1) i = (int)(uniform() * kNightVisionTableSize);
    return v;
  }
  float uniform() { return t.uniform[q++ & (kNightVisionUniformSize - 1)]; }

  const NightVisionTables& t;
  int i;
  int64_t u, q;
};

// Per pixel of the picture the share of grain it takes, or null for all.
typedef const uint16_t* BiasPlane;

void pixel_grain_rows(RgbaImage* grain, BiasPlane bias, const NightVisionTables& t, int first, int last) {
  const int W = grain->width;
  NightGrainCursor c(t, first, W);
  for (int y = first; y <= last; ++y) {
    RgbaPixel* g = grain->row(y);
    const uint16_t* b = bias ? bias + (size_t)y * W : nullptr;
    for (int x = 0; x < W; ++x) {
      int64_t v = c.gaussian();
      if (b) v = (v * b[x]) >> 15;
      const uint16_t s = grain_clamp(v + 16383);
      g[x] = RgbaPixel{s, s, s, s};
    }
  }
}

struct NightBlobs {
  const int* kernel;
  // Per cell the bits that let it through: weight / 88 + 1.
  std::unique_ptr<int[]> pass;
  int side, half, step;
};

// The blobs of band [a, b] in their order, each cell that lands on rows
// [p, q] added there; cells on other rows of the picture still take their
// bit draws, so the band reads the bit table as it would drawing them all.
void stamp_night_band(RgbaImage* grain, BiasPlane bias, const NightVisionTables& t, const NightBlobs& k, int a,
                      int b, int p, int q) {
  const int64_t W = grain->width, H = grain->height;
  const int n = k.side, half = k.half;
  NightGrainCursor c(t, a, (int)W);
  for (int64_t y = a; y <= b; y += k.step)
    for (int64_t x = 0; x <= W - 1; x += k.step) {
      const int64_t v = c.gaussian();
      int dy = (int)((0.5f - c.uniform()) * half);
      int dx = (int)((0.5f - c.uniform()) * half);
      if (dy < 1) dy = 1;
      if (dx < 1) dx = 1;
      const BlobPlace at = place_blob(x, y, dx, dy, n, W, H);
      if (at.empty()) continue;  // no cell inside: no bit draws
      const int64_t top = at.top, left = at.left, r0 = at.r0, c0 = at.c0, c1 = at.c1, across = at.across();
      const int64_t lo = r0 > p ? r0 : p, hi = at.r1 < q ? at.r1 : q;
      for (int64_t ty = lo; ty <= hi; ++ty) {
        int64_t u = c.u + (ty - r0) * across;
        const int* weights = k.kernel + (ty - top) * n - left;
        const int* pass = k.pass.get() + (ty - top) * n - left;
        const int* bits = t.bits;
        RgbaPixel* row = grain->row((int)ty);
        // A cell the bits turn away adds 0 and leaves its pixel as it is:
        // no branch on the random bits.
        if (bias) {
          const uint16_t* bs = bias + (size_t)ty * W;
          for (int64_t tx = c0; tx <= c1; ++tx, ++u) {
            const int64_t w = weights[tx] & -(int64_t)((pass[tx] & bits[u & (kNightVisionTableSize - 1)]) != 0);
            const uint16_t s = grain_clamp(row[tx].r + ((((bs[tx] * w) >> 8) * v) >> 15));
            row[tx] = RgbaPixel{s, s, s, s};
          }
        } else {
          for (int64_t tx = c0; tx <= c1; ++tx, ++u) {
            const int64_t w = weights[tx] & -(int64_t)((pass[tx] & bits[u & (kNightVisionTableSize - 1)]) != 0);
            const uint16_t s = grain_clamp(row[tx].r + ((w * v) >> 8));
            row[tx] = RgbaPixel{s, s, s, s};
          }
        }
      }
      c.u += at.cells();
    }
}

}  // namespace

bool night_vision_grain(RgbaImage* grain, const RgbaImage* picture, const NightVisionTables& t,
                        const NightVisionGrain& s) {
  const int W = grain->width, H = grain->height;
  std::unique_ptr<uint16_t[]> plane;
  if (s.luminance_bias) {
    plane.reset(new (std::nothrow) uint16_t[(size_t)W * H]);
    if (!plane) return false;
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        const RgbaPixel* p = picture->row(y);
        uint16_t* b = plane.get() + (size_t)y * W;
        for (int x = 0; x < W; ++x) b[x] = (uint16_t)grain_bias(p[x]);
      }
    });
  }
  const BiasPlane bias = plane.get();
  if (s.radius <= 1) {
    run_fixed_bands(H, [&](int a, int b) { pixel_grain_rows(grain, bias, t, a, b); });
    return true;
  }
  NightBlobs k;
  k.kernel = make_blob_kernel(s.radius, &k.side, nullptr);
  const size_t cells = k.kernel ? (size_t)k.side * k.side : 0;
  if (k.kernel) k.pass.reset(new (std::nothrow) int[cells]);
  if (!k.kernel || !k.pass) {
    std::free((void*)k.kernel);
    msgwarn("Cannot allocate memory for blob kernel\n");
    return false;
  }
  for (size_t i = 0; i < cells; ++i) k.pass[i] = k.kernel[i] / 88 + 1;
  k.half = k.side / 2;
  k.step = k.side / 4 > 1 ? k.side / 4 : 1;
  // Each worker adds, to its own rows, every band's blobs that reach them,
  // band after band: no addition is lost and any processor count gives
  // the same pixels.
  run_rows_fn(H, [&](int p, int q) {
    for_bands_reaching(H, k.half, p, q, [&](int a, int b) { stamp_night_band(grain, bias, t, k, a, b, p, q); });
  });
  std::free((void*)k.kernel);
  return true;
}
