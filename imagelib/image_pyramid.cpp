/*
 * Builds a chain of halved copies of an image and averages rectangles by reading the copies whose
 * pixels are about as large as the rectangle. build_image_pyramid copies the image with its
 * samples reversed and reduces level after level into one shared block. The public samplers go
 * through area_core, which settles the edges, or straight to inner_core, which picks two levels
 * and blends two bilinear_level reads. Sampling only reads the pyramid and the process-wide fill
 * colour, so both must be set up before workers start.
 */
#include "image_pyramid.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <cstring>
#include <utility>

#include "framework/row_split.h"

namespace {

// Held in the usual sample order, not the pyramid's reversed one, since it is mixed with samples
// already turned back. Nothing locks it.
int g_fill_colour[4] = {0, 0, 0, 0};

// Turns log10 into log2. The float lies slightly below the exact factor, so powers of two come out
// just under a whole number: a side of 256 gives 7.9999998, truncated to 7, while 300 gives 8.
const float kLog2Factor = 3.321928f;

// Small levels are cheaper on the calling thread than split over the pool.
template <class F>
void run_level_rows(int rows, int width, F&& f) {
  // The limit is 262144 pixels, so a 512 x 512 level is split. The callback takes an inclusive row
  // range, hence rows - 1 below and no call at all for zero rows.
  if ((long long)rows * width >= (1 << 18))
    run_rows_fn(rows, f);
  else if (rows > 0)
    f(0, rows - 1);
}

// Reads through the row pointers and writes tightly packed rows, so a pyramid smaller than its
// image takes the top left part.
void copy_pyramid_base(const RgbaImage* image, uint16_t* base, int width, int height) {
  run_level_rows(height, width, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const unsigned short* s = image->rows[y];
      uint16_t* d = base + (size_t)y * width * 4;
      for (int x = 0; x < width; ++x, s += 4, d += 4) {
        d[0] = s[3];
        d[1] = s[2];
        d[2] = s[1];
        d[3] = s[0];
      }
    }
  });
}

// Each output sample is the mean of a 2 x 2 block, rounded down: 1, 2, 2, 2 gives 7 >> 2 = 1. An
// odd last column or row of the source is left out, so a width of 5 reduces to 2 from columns 0 to
// 3.
void reduce_pyramid_level(const uint16_t* src, int src_width, uint16_t* dst, int width, int height) {
  run_level_rows(height, width, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const uint16_t* a = src + (size_t)(2 * y) * src_width * 4;
      const uint16_t* b = a + (size_t)src_width * 4;
      uint16_t* d = dst + (size_t)y * width * 4;
      for (int x = 0; x < width; ++x, a += 8, b += 8, d += 4)
        for (int k = 0; k < 4; ++k) d[k] = (uint16_t)(((int)a[k] + a[k + 4] + b[k] + b[k + 4]) >> 2);
    }
  });
}

// NaN gives 0.
inline float nan_to_zero(float v) { return v == v ? v : 0.0f; }

// hi is tested last and wins if the bounds cross; a NaN v passes through, which is why callers
// remove NaN first.
inline float clampf(float v, float lo, float hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

// Bilinear read of one level with 14-bit weights; a neighbour beyond the
// level's last column or row repeats the pixel itself. out[k] in the usual
// sample order, flagged samples only.
void bilinear_level(const ImagePyramid* p, int level, float px, float py, const int f[4], int out[4]) {
  const int lw = p->level_width[level], lh = p->level_height[level];
  int ix = (int)px, iy = (int)py;
  if (ix > lw - 1) ix = lw - 1;
  if (iy > lh - 1) iy = lh - 1;
  if (ix < 0) ix = 0;
  if (iy < 0) iy = 0;
  // 16384 stands for 1, so px = 3.25 gives column 3 and fx = 4096. Rounding can bring the weight
  // to 16384 itself, which reads only the right neighbour.
  int fx = (int)((px - (float)ix) * 16384.0f + 0.5f);
  int fy = (int)((py - (float)iy) * 16384.0f + 0.5f);
  if (fx < 0) fx = 0;
  if (fx > 16384) fx = 16384;
  if (fy < 0) fy = 0;
  if (fy > 16384) fy = 16384;
  // Steps are counted in samples, four to a pixel; a step of 0 at the last column or row keeps the
  // reads inside the level.
  const int dx = ix < lw - 1 ? 4 : 0;
  const size_t dy = iy < lh - 1 ? (size_t)lw * 4 : 0;
  const uint16_t* q = p->level_pixels[level] + ((size_t)iy * lw + ix) * 4;
#if defined(__SSE2__)
  // This path writes all four outputs, so it may run only when every sample is flagged; the scalar
  // loop leaves unflagged ones as the caller set them.
  if (f[0] && f[1] && f[2] && f[3]) {
    // The four samples at once, in the same integer steps: exact 32-bit
    // products from the low and high halves of 16-bit ones.
    auto mix = [](__m128i a, __m128i b, int w) {
      const __m128i wa = _mm_set1_epi16((short)(16384 - w)), wb = _mm_set1_epi16((short)w);
      const __m128i pa = _mm_unpacklo_epi16(_mm_mullo_epi16(a, wa), _mm_mulhi_epu16(a, wa));
      const __m128i pb = _mm_unpacklo_epi16(_mm_mullo_epi16(b, wb), _mm_mulhi_epu16(b, wb));
      return _mm_srli_epi32(_mm_add_epi32(pa, pb), 14);  // 0..65535 in 32-bit lanes
    };
    // 32-bit lanes of 0..65535 back to 16-bit ones.
    auto narrow = [](__m128i v) {
      const __m128i bias = _mm_set1_epi32(32768);
      // SSE2 packs 32-bit lanes only with signed saturation, so the values are moved into the
      // signed range and back. 40000 becomes 7232, packs unchanged, and adding -32768 gives the
      // 16-bit pattern of 40000 again.
      return _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(v, bias), _mm_sub_epi32(v, bias)), _mm_set1_epi16(-32768));
    };
    auto load = [](const uint16_t* r) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r)); };
    const __m128i top = mix(load(q), load(q + dx), fx);
    const __m128i bottom = mix(load(q + dy), load(q + dy + dx), fx);
    const __m128i v = mix(narrow(top), narrow(bottom), fy);
    // Reverses the lanes, as 3 - k does in the scalar loop.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)));
    return;
  }
#endif
  for (int k = 0; k < 4; ++k) {
    if (!f[k]) continue;
    const int s = 3 - k;
    // The two weights add up to 16384, so the sum is at most 65535 x 16384, which fits a 32-bit
    // int.
    const int top = (q[s] * (16384 - fx) + q[s + dx] * fx) >> 14;
    const int bottom = (q[s + dy] * (16384 - fx) + q[s + dy + dx] * fx) >> 14;
    int v = (top * (16384 - fy) + bottom * fy) >> 14;
    out[k] = v > 65535 ? 65535 : v;
  }
}

void inner_core(const ImagePyramid* p, float x0, float y0, float x1, float y1, float area, const int f[4],
                int out[4]) {
  for (int k = 0; k < 4; ++k) out[k] = 0;
  x0 = nan_to_zero(x0);
  y0 = nan_to_zero(y0);
  x1 = nan_to_zero(x1);
  y1 = nan_to_zero(y1);
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  // Worked out before the clamping below, so a rectangle reaching past the edge keeps the level of
  // its full size.
  if (area < 0) area = (x1 - x0) * (y1 - y0);
  if (area != area) area = 0;  // from infinite coordinates: a point sample
  // Stops the centre short of the last columns so that a right neighbour exists: a width of 100
  // allows up to about 97.9999, which reads columns 97 and 98.
  float hx = (float)p->width - 2.0001f, hy = (float)p->height - 2.0001f;
  // Images of one or two columns (rows) sample at their first one.
  if (hx < 0) hx = 0;
  if (hy < 0) hy = 0;
  x0 = clampf(x0, 0, hx);
  y0 = clampf(y0, 0, hy);
  x1 = clampf(x1, x0, hx);
  y1 = clampf(y1, y0, hy);
  const float cx = (x0 + x1) / 2.0f, cy = (y0 + y1) / 2.0f;
  const int L = p->level_count;
  // Up to one pixel of area, a single level 0 read is enough. Without reduced levels this return
  // is also needed, as li would become -1 below.
  if (area <= 1.0f || L < 1) {
    bilinear_level(p, 0, cx, cy, f, out);
    return;
  }
  // Limits the level to about 3.82, so levels beyond 4 are not read however large the rectangle.
  if (area > 200.0f) area = 200.0f;
  // The level is log2 of the side of a square of this area. An area of 9 has side 3 and level
  // 1.585: li = 1 and t = 9584, about 58% of level 2.
  const double lev = std::log10(std::sqrt((double)area)) * (double)kLog2Factor;
  int li = (int)lev;
  const int t = (int)((lev - (double)li) * 16384.0 + 0.5);
  // Leaves room for li + 1, which must not exceed L, the last level built.
  if (li >= L) li = L - 1;
  const float px = cx * p->level_scale_x[li], py = cy * p->level_scale_y[li];
  int b0[4] = {0, 0, 0, 0}, b1[4] = {0, 0, 0, 0};
  bilinear_level(p, li, px, py, f, b0);
  bilinear_level(p, li + 1, px * 0.5f, py * 0.5f, f, b1);
  for (int k = 0; k < 4; ++k) {
    if (!f[k]) continue;
    const int v = (b0[k] * (16384 - t) + b1[k] * t) >> 14;
    out[k] = v > 65535 ? 65535 : v;
  }
}

// Up to three intervals of [lo, hi] cut at 0 and at limit.
int split_range(float lo, float hi, float limit, float cuts[4]) {
  int n = 0;
  cuts[n++] = lo;
  if (lo < 0 && hi > 0) cuts[n++] = 0;
  if (hi > limit && lo < limit) cuts[n++] = limit;
  cuts[n++] = hi;
  return n - 1;
}

// c moved into [0, period) by whole periods; 0 without a period or for an
// infinite c.
inline float wrap_coordinate(float c, float period) {
  if (!(period > 0) || !std::isfinite(c)) return 0;
  // fmod keeps the sign of c, hence the correction below: -5 with period 99 becomes 94.
  c = std::fmod(c, period);
  if (c < 0) c += period;
  return c;
}

// A piece [a0, a1] of a split range that lies beyond either end, moved back
// by one period.
inline void wrap_fragment(float& a0, float& a1, float period) {
  if (a0 < 0) {
    a0 += period;
    a1 += period;
  } else if (a1 > period) {
    a0 -= period;
    a1 -= period;
  }
}

inline int store_accumulated(float v) {
  // NaN and large values are dealt with before the cast, since converting a float outside int's
  // range is undefined.
  if (v != v) return 0;
  if (v > 65535.0f) v = 65535.0f;
  return (int)(v + 0.5f);
}

// Rectangles within the image take the same path in every mode, and mode 0 sends the others there
// too because inner_core clamps. Wrapping cuts the rectangle into pieces, filling crops it; either
// way the parts are weighted by area. A null pyramid gives zeros.
void area_core(const ImagePyramid* p, float x0, float y0, float x1, float y1, int mode, const int f[4], int out[4]) {
  for (int k = 0; k < 4; ++k) out[k] = 0;
  if (!p) return;
  x0 = nan_to_zero(x0);
  y0 = nan_to_zero(y0);
  x1 = nan_to_zero(x1);
  y1 = nan_to_zero(y1);
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  const float W = (float)(p->width - 1), H = (float)(p->height - 1);
  float A = (x1 - x0) * (y1 - y0);
  if ((x0 >= 0 && x1 <= W && y0 >= 0 && y1 <= H) || mode == 0) {
    inner_core(p, x0, y0, x1, y1, A, f, out);
    return;
  }
  float acc[4] = {0, 0, 0, 0};
  int s[4];
  if (mode == 2) {
    float cx = (x0 + x1) / 2.0f, cy = (y0 + y1) / 2.0f;
    cx = wrap_coordinate(cx, W);
    cy = wrap_coordinate(cy, H);
    float hw = (x1 - x0) / 2.0f, hh = (y1 - y0) / 2.0f;
    const float cap_w = (float)((p->width - 1) / 2), cap_h = (float)((p->height - 1) / 2);
    // Keeps the rectangle within one period, so no part is counted twice: a width of 100 allows a
    // half width of 49 and a period of 99. The negated test also catches the NaN that infinite
    // corners produce.
    if (!(hw <= cap_w)) hw = cap_w;
    if (!(hh <= cap_h)) hh = cap_h;
    x0 = cx - hw;
    x1 = cx + hw;
    y0 = cy - hh;
    y1 = cy + hh;
    A = (x1 - x0) * (y1 - y0);
    if (A == 0.0f) {
      inner_core(p, cx, cy, cx, cy, 0.0f, f, out);
      return;
    }
    float xc[4], yc[4];
    const int nx = split_range(x0, x1, W, xc), ny = split_range(y0, y1, H, yc);
    for (int j = 0; j < ny; ++j) {
      float py0 = yc[j], py1 = yc[j + 1];
      wrap_fragment(py0, py1, H);
      for (int i = 0; i < nx; ++i) {
        float px0 = xc[i], px1 = xc[i + 1];
        wrap_fragment(px0, px1, W);
        const float fragment = (px1 - px0) * (py1 - py0);
        // Passes the area of the whole rectangle, so every piece is read at the same level of
        // detail instead of a sharper one.
        inner_core(p, px0, py0, px1, py1, A, f, s);
        // With 95..105 and period 99 the pieces are 4 and 6 wide and weigh about 0.4 and 0.6. The
        // small addend guards the division.
        const float w = fragment / (A + 0.00001f);
        for (int k = 0; k < 4; ++k)
          if (f[k]) acc[k] += (float)s[k] * w;
      }
    }
  } else {
    if (x0 > W || x1 < 0 || y0 > H || y1 < 0) {
      for (int k = 0; k < 4; ++k) out[k] = f[k] ? g_fill_colour[k] : 0;
      return;
    }
    const float px0 = x0 < 0 ? 0 : x0, px1 = x1 > W ? W : x1;
    const float py0 = y0 < 0 ? 0 : y0, py1 = y1 > H ? H : y1;
    inner_core(p, px0, py0, px1, py1, A, f, s);
    // The share of the rectangle that lies on the image; the fill colour takes the rest. A
    // rectangle from -5 to 5 that is inside vertically gets about half of each.
    const float w = ((px1 - px0) * (py1 - py0)) / (A + 0.00001f);
    for (int k = 0; k < 4; ++k)
      if (f[k]) acc[k] = (float)s[k] * w + (float)g_fill_colour[k] * (1.0f - w);
  }
  for (int k = 0; k < 4; ++k) out[k] = f[k] ? store_accumulated(acc[k]) : 0;
}

inline void to_pixel(const int v[4], RgbaPixel* out) {
  out->r = (uint16_t)v[0];
  out->g = (uint16_t)v[1];
  out->b = (uint16_t)v[2];
  out->a = (uint16_t)v[3];
}

const int kAllSamples[4] = {1, 1, 1, 1};

}  // namespace

ImagePyramid* build_image_pyramid(const RgbaImage* image, int width, int height) {
  if (!image || !image->valid() || width < 1 || height < 1 || width > image->width || height > image->height)
    return nullptr;
  const int m = width < height ? width : height;
  const int L = (int)(std::log10((double)m) * (double)kLog2Factor);
  // Levels are indexed 0..L, so L may be at most the last index of the arrays.
  if (L > kPyramidMaxLevels - 1) return nullptr;
  const size_t block = (size_t)width * height * 4;
  ImagePyramid* p = (ImagePyramid*)std::calloc(1, sizeof(ImagePyramid));
  // One block the size of the base holds all reduced levels: each has at most a quarter of the
  // samples of the one before, so together they stay below a third.
  uint16_t* reduced = (p && L > 0) ? (uint16_t*)std::malloc(block * sizeof(uint16_t)) : nullptr;
  // Attempted only when the earlier allocations succeeded, so the single test of base covers all
  // three.
  uint16_t* base = (p && (L == 0 || reduced)) ? (uint16_t*)std::malloc(block * sizeof(uint16_t)) : nullptr;
  if (!base) {
    std::free(reduced);
    std::free(p);
    return nullptr;
  }
  p->width = width;
  p->height = height;
  p->level_count = L;
  p->base_pixels = base;
  p->reduced_pixels = reduced;
  p->level_pixels[0] = base;
  p->level_width[0] = width;
  p->level_height[0] = height;
  p->level_scale_x[0] = 1.0f;
  p->level_scale_y[0] = 1.0f;
  copy_pyramid_base(image, base, width, height);
  uint16_t* next = reduced;
  // Must run in rising order, since each level is reduced from the one before it.
  for (int i = 1; i <= L; ++i) {
    const int lw = p->level_width[i - 1] >> 1, lh = p->level_height[i - 1] >> 1;
    p->level_width[i] = lw;
    p->level_height[i] = lh;
    p->level_pixels[i] = next;
    next += (size_t)lw * lh * 4;
    reduce_pyramid_level(p->level_pixels[i - 1], p->level_width[i - 1], p->level_pixels[i], lw, lh);
    // Maps positions into 0..lw - 1; a level one pixel wide gets scale 0 and reads column 0.
    p->level_scale_x[i] = (float)(lw - 1) / (float)width;
    p->level_scale_y[i] = (float)(lh - 1) / (float)height;
  }
  return p;
}

// The level pointers point into these two blocks and must not be freed themselves.
void free_image_pyramid(ImagePyramid* pyramid) {
  if (!pyramid) return;
  std::free(pyramid->reduced_pixels);
  std::free(pyramid->base_pixels);
  std::free(pyramid);
}

void sample_pyramid_area(RgbaPixel* out, const ImagePyramid* pyramid, float x0, float y0, float x1, float y1,
                         int edge_mode) {
  int v[4];
  area_core(pyramid, x0, y0, x1, y1, edge_mode, kAllSamples, v);
  to_pixel(v, out);
}

void sample_pyramid_area_inner(RgbaPixel* out, const ImagePyramid* pyramid, float x0, float y0, float x1, float y1,
                               float area) {
  // Zeroed first, so a null pyramid gives a pixel of zeros.
  int v[4] = {0, 0, 0, 0};
  if (pyramid) inner_core(pyramid, x0, y0, x1, y1, area, kAllSamples, v);
  to_pixel(v, out);
}

void sample_pyramid_area_masked(RgbaPixel* out, const ImagePyramid* pyramid, float x0, float y0, float x1, float y1,
                                int edge_mode, int f0, int f1, int f2, int f3) {
  const int f[4] = {f0, f1, f2, f3};
  int v[4];
  area_core(pyramid, x0, y0, x1, y1, edge_mode, f, v);
  to_pixel(v, out);
}

void sample_pyramid_area_masked_inner(RgbaPixel* out, const ImagePyramid* pyramid, float x0, float y0, float x1,
                                      float y1, float area, int f0, int f1, int f2, int f3) {
  const int f[4] = {f0, f1, f2, f3};
  int v[4] = {0, 0, 0, 0};
  if (pyramid) inner_core(pyramid, x0, y0, x1, y1, area, f, v);
  to_pixel(v, out);
}

void set_sampler_fill_colour(int c0, int c1, int c2, int c3) {
  const int c[4] = {c0, c1, c2, c3};
  for (int k = 0; k < 4; ++k) g_fill_colour[k] = c[k] <= 0 ? 0 : (c[k] >= 65535 ? 65535 : c[k]);
}

bool PyramidSampler::build(const RgbaImage* image) {
  // Released before building, so a failed build leaves no stale pyramid; pointers from pyramid()
  // end here.
  release();
  if (image) pyramid_ = build_image_pyramid(image, image->width, image->height);
  return pyramid_ != nullptr;
}

void PyramidSampler::release() {
  free_image_pyramid(pyramid_);
  // Cleared so that a second release, or the destructor after one, does nothing.
  pyramid_ = nullptr;
}
