/*
 * Estimates how each pixel moves from one picture to another and offers the bounds and drawing
 * helpers that go with it. The workspace owns all buffers, and they must be allocated at the
 * picture's size before an estimate. The estimate turns both pictures into blurred luminance
 * pyramids, matches blocks at grid points from coarse to fine, replaces outliers and interpolates
 * the grid to a dense field. That field lives in the workspace's planes, so it is valid only until
 * the next estimate or release.
 */
#include "motion_estimator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/overlay.h"
#include "framework/row_split.h"
#include "fxnode.h"
#include "imagelib/kernel_blur.h"

// ---------------------------------------------------------------- buffers

bool allocate_motion_buffers(MotionWorkspace& ws) {
  const int w = ws.width, h = ws.height;
  if (w < 1 || h < 1) return false;
  auto short_of = [&ws](const char* text) {
    // The warning shows once per run of shortages, until an allocation succeeds again. Everything
    // is released on failure, so no half-filled set of buffers remains.
    if (!ws.shortage_told) msgwarn(text);
    ws.shortage_told = true;
    release_motion_buffers(ws);
    return false;
  };
  for (int i = 0; i < ws.image_count; ++i) {
    ws.images[i] = new_rgba_image(w, h);
    if (!ws.images[i]) return short_of("Failed to get memory for the motion work images");
    ws.images[i]->clear();
  }
  const size_t cells = (size_t)w * (size_t)h;
  for (int i = 0; i < kMotionPlanes; ++i) {
    // Four bytes per pixel serve several uses: one float, or a 16-bit pyramid, whose levels
    // together need less than 4/3 of the base's samples, or the same pyramid as bytes.
    ws.planes[i] = std::calloc(cells, 4);
    if (!ws.planes[i]) {
      char text[64];
      std::snprintf(text, sizeof text, "Failed to get memory for buffer %02d", i);
      return short_of(text);
    }
  }
  // The size is recorded only after everything was obtained; estimate_motion and
  // motion_buffers_for_frame rely on it to tell whether the buffers fit.
  ws.made_width = w;
  ws.made_height = h;
  ws.shortage_told = false;
  return true;
}

// Can be called at any time, even twice: the pointers are cleared, and deleting or freeing null
// does nothing.
void release_motion_buffers(MotionWorkspace& ws) {
  for (RgbaImage*& img : ws.images) {
    delete img;
    img = nullptr;
  }
  for (void*& p : ws.planes) {
    std::free(p);
    p = nullptr;
  }
  ws.made_width = ws.made_height = 0;
}

// Keeps the buffers while the size stays the same, else makes new ones. `made` tells the caller
// that the contents start again from zero. After a failure the made size is 0, so the next frame
// tries again.
bool motion_buffers_for_frame(MotionWorkspace& ws, int w, int h, bool* made) {
  if (made) *made = false;
  ws.width = w;
  ws.height = h;
  if (!ws.first_call && ws.ready() && ws.made_width == w && ws.made_height == h) return true;
  ws.first_call = false;
  release_motion_buffers(ws);
  if (!allocate_motion_buffers(ws)) return false;
  if (made) *made = true;
  return true;
}

// The field borrows the two vector planes, so a workspace carries one usable field at a time. The
// planes are cleared because parts that are never matched or filled must read as no motion. Width
// and height must not exceed the allocated size.
MotionField* make_motion_field(MotionWorkspace& ws, int width, int height) {
  if (!ws.ready()) return nullptr;
  MotionField* f = new (std::nothrow) MotionField;
  if (!f) return nullptr;
  f->width = width;
  f->height = height;
  f->dx = ws.plane(kPlaneDx);
  f->dy = ws.plane(kPlaneDy);
  const size_t bytes = (size_t)width * (size_t)height * sizeof(float);
  std::memset(f->dx, 0, bytes);
  std::memset(f->dy, 0, bytes);
  return f;
}

// Frees only the struct; its planes stay with the workspace.
void free_motion_field(MotionField* f) { delete f; }

// ---------------------------------------------------------------- estimate

namespace {

// The weights sum to 256 and the result is not shifted down, so it keeps the full precision for
// the range scaling that follows.
inline int luminance77(const RgbaPixel& p) { return 77 * p.r + 128 * p.g + 51 * p.b; }

// Widens lo and hi instead of setting them, so two calls give the range of both pictures; the
// caller starts them at INT_MAX and INT_MIN. Each row has its own slot, so workers share no
// variable, and the slots are merged once the rows are done.
void luminance_range(const RgbaImage* img, int w, int h, int* lo, int* hi) {
  std::vector<int> row_lo((size_t)h, INT_MAX), row_hi((size_t)h, INT_MIN);
  run_rows_fn(h, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* p = img->row(y);
      int a = INT_MAX, b = INT_MIN;
      for (int x = 0; x < w; ++x) {
        const int l = luminance77(p[x]);
        a = std::min(a, l);
        b = std::max(b, l);
      }
      row_lo[(size_t)y] = a;
      row_hi[(size_t)y] = b;
    }
  });
  for (int y = 0; y < h; ++y) {
    *lo = std::min(*lo, row_lo[(size_t)y]);
    *hi = std::max(*hi, row_hi[(size_t)y]);
  }
}

void normalise_luminance(const RgbaImage* img, int w, int h, int lo, float s, uint16_t* out) {
  run_rows_fn(h, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* p = img->row(y);
      uint16_t* o = out + (size_t)y * w;
      // The darkest luminance of the pair maps to 0 and the brightest to the top of the 0..255
      // scale. lo must be no larger than any luminance here, or the difference would turn
      // negative.
      for (int x = 0; x < w; ++x) o[x] = (uint16_t)(int)((float)(luminance77(p[x]) - lo) * s);
    }
  });
}

// Separable blur of a w x h plane of 0..255 samples, edge samples repeated,
// through the float scratch.
void blur_luminance(uint16_t* plane, float* scratch, int w, int h, const float* k, int n) {
  const int c = n / 2;
  run_rows_fn(h, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const uint16_t* p = plane + (size_t)y * w;
      float* o = scratch + (size_t)y * w;
      for (int x = 0; x < w; ++x) {
        float sum = 0;
        // The index is held to the row, so at x = 0 with c = 2 the first three taps all read
        // sample 0.
        for (int j = 0; j < n; ++j) sum += k[j] * (float)p[std::min(std::max(x - c + j, 0), w - 1)];
        o[x] = sum;
      }
    }
  });
  // The vertical pass writes back into the plane the horizontal one reads, so it may begin only
  // when that is complete.
  run_rows_fn(h, [&](int first, int last) {
    // The window's rows of each output row, from a table when the worker
    // has room for one, else found as they are read: the same sums.
    std::unique_ptr<const float*[]> table(new (std::nothrow) const float*[(size_t)n]);
    auto window_row = [&](int y, int j) { return scratch + (size_t)std::min(std::max(y - c + j, 0), h - 1) * w; };
    for (int y = first; y <= last; ++y) {
      if (table)
        for (int j = 0; j < n; ++j) table[(size_t)j] = window_row(y, j);
      uint16_t* o = plane + (size_t)y * w;
      for (int x = 0; x < w; ++x) {
        float sum = 0;
        if (table)
          for (int j = 0; j < n; ++j) sum += k[j] * table[(size_t)j][x];
        else
          for (int j = 0; j < n; ++j) sum += k[j] * window_row(y, j)[x];
        // Rounding in the kernel can push a sum slightly past the limits; the clamp keeps samples
        // fit for the byte copies made later.
        if (sum < 0) sum = 0;
        if (sum > 255) sum = 255;
        o[x] = (uint16_t)(int)sum;
      }
    }
  });
}

// Levels 1 .. levels - 1 behind level 0 in the same plane.
void build_pyramid(uint16_t* plane, int w, int h, int levels, const uint16_t** level, int* lw, int* lh) {
  level[0] = plane;
  lw[0] = w;
  lh[0] = h;
  uint16_t* next = plane + (size_t)w * h;
  for (int i = 1; i < levels; ++i) {
    // Each level halves the size rounding down, so an odd last column or row is dropped: 5 samples
    // wide becomes 2.
    const int pw = lw[i - 1], ph = lh[i - 1], nw = pw / 2, nh = ph / 2;
    const uint16_t* prev = level[i - 1];
    for (int y = 0; y < nh; ++y) {
      const uint16_t* r0 = prev + (size_t)(2 * y) * pw;
      const uint16_t* r1 = r0 + pw;
      uint16_t* o = next + (size_t)y * nw;
      for (int x = 0; x < nw; ++x) o[x] = (uint16_t)((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2);
    }
    level[i] = next;
    lw[i] = nw;
    lh[i] = nh;
    next += (size_t)nw * nh;
  }
}

// Sum of absolute differences of an n x n block of a against b (8-bit
// copies of the 0..255 samples, strides sa and sb), every sample inside.
// `rows` rows of `n` samples.
inline int block_sad(const uint8_t* a, int sa, const uint8_t* b, int sb, int n, int rows) {
  int sum = 0;
#if defined(__SSE2__)
  // A width of 17 is what a search size of 16 or 17 gives (half = 8). Sixteen bytes are summed at
  // once and the last one apart; the register collects two partial sums, which are added at the
  // end. Both paths give the same total.
  if (n == 17) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < rows; ++y, a += sa, b += sb) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
      sum += std::abs((int)a[16] - (int)b[16]);
    }
    return sum + _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
  }
#endif
  for (int y = 0; y < rows; ++y, a += sa, b += sb)
    for (int x = 0; x < n; ++x) sum += std::abs((int)a[x] - (int)b[x]);
  return sum;
}

// The best window of B for the block of A centred on (bx, by), searched
// around the guess (gx, gy); the guess itself when nothing was compared.
// A8 and B8 are one level of the pyramids as bytes, w x h.
void match_block(const uint8_t* A8, const uint8_t* B8, int w, int h, int bx, int by, int gx, int gy, int e, int* rx,
                 int* ry) {
  // Half serves twice: the block reaches that far from its centre, and the candidates lie that far
  // around the guess. A search size of 16 compares up to 17 x 17 positions of a 17 x 17 block.
  const int half = e / 2;
  *rx = gx;
  *ry = gy;
  // A block entirely outside the picture has nothing to compare, so the guess stands.
  if (bx + half < 0 || bx - half >= w || by + half < 0 || by - half >= h) return;
  const int bx0 = std::max(bx - half, 0), bx1 = std::min(bx + half, w - 1);
  const int by0 = std::max(by - half, 0), by1 = std::min(by + half, h - 1);
  const int ox0 = gx - bx - half, oy0 = gy - by - half;  // offsets of the first candidate
  long best = LONG_MAX;
  int best_x = 0, best_y = 0;
  bool compared = false;
  // True when the block is uncut and both the first and the last candidate window lie inside B.
  // Every window between them then does too, and the loop below needs no clipping.
  const bool whole = bx0 == bx - half && bx1 == bx + half && by0 == by - half && by1 == by + half &&
                     bx0 + ox0 >= 0 && bx1 + ox0 + 2 * half < w && by0 + oy0 >= 0 && by1 + oy0 + 2 * half < h;
  if (whole) {
    const int n = 2 * half + 1;
    const uint8_t* a = A8 + (size_t)by0 * w + bx0;
    for (int m = -half; m <= half; ++m) {
      const int oy = gy - by + m;
      for (int k = -half; k <= half; ++k) {
        const int ox = gx - bx + k;
        const long cost = block_sad(a, w, B8 + (size_t)(by0 + oy) * w + (bx0 + ox), w, n, n);
        // Only a strictly lower cost replaces the best, so among equal candidates the first one
        // scanned stays, topmost and then leftmost.
        if (cost < best) {
          best = cost;
          best_x = bx0 + ox;
          best_y = by0 + oy;
        }
      }
    }
    *rx = best_x + half;
    *ry = best_y + half;
    return;
  }
  for (int m = -half; m <= half; ++m) {
    const int oy = gy - by + m;
    for (int k = -half; k <= half; ++k) {
      const int ox = gx - bx + k;
      // Window pixels outside B are left out of the sum.
      const int x0 = std::max(bx0, -ox), x1 = std::min(bx1, w - 1 - ox);
      // With oy = -5 and by0 = 2 the rows start at 5, whose partner in B is row 0.
      const int y0 = std::max(by0, -oy), y1 = std::min(by1, h - 1 - oy);
      long cost = 0;
      if (x0 <= x1 && y0 <= y1) {
        compared = true;
        cost = block_sad(A8 + (size_t)y0 * w + x0, w, B8 + (size_t)(y0 + oy) * w + x0 + ox, w, x1 - x0 + 1,
                         y1 - y0 + 1);
      }
      if (cost < best) {
        best = cost;
        best_x = bx0 + ox;
        best_y = by0 + oy;
      }
    }
  }
  // Nothing overlapped B, so the guess written at the start stays.
  if (!compared) return;
  *rx = best_x + half;
  *ry = best_y + half;
}

// Finds the motion of one grid point, starting at a coarse level where a small search covers a
// long way. With search 16 and three levels, the searches of 8 samples reach 32, 16 and 8 pixels,
// 56 in total. Each point writes only its own entry, so workers can run side by side.
void match_point(MotionWorkspace& ws, int x, int y) {
  const int W = ws.field->width, H = ws.field->height;
  // The distance to the nearest edge picks the coarsest level whose search reach stays inside it.
  // With search 16, a point 20 pixels from the edge starts at scale 2 (reach 16), since scale 4
  // would need more than 32.
  const int d = std::min(std::min(x, W - 1 - x), std::min(y, H - 1 - y));
  int L = 0;
  for (int r = ws.levels - 1; r >= 1; --r)
    if (d > ws.level_scale[r] * (ws.search / 2)) {
      L = r;
      break;
    }
  // The first guess is the point itself, which means no motion.
  int rx = x / ws.level_scale[L], ry = y / ws.level_scale[L];
  for (int r = L; r >= 0; --r) {
    const int s = ws.level_scale[r];
    int gx = rx, gy = ry;
    if (r < L) {
      // The match from the coarser level is doubled to become the next guess. Halving coordinates
      // loses the odd pixel, but the search around the guess is far wider than that error.
      gx = rx * ws.level_scale[r + 1] / s;
      gy = ry * ws.level_scale[r + 1] / s;
    }
    match_block(ws.level_a8[r], ws.level_b8[r], ws.level_width[r], ws.level_height[r], x / s, y / s, gx, gy,
                ws.search, &rx, &ry);
  }
  const size_t i = (size_t)y * W + x;
  // Level 0 has scale 1, so this is the matched position minus the point, in whole pixels.
  ws.field->dx[i] = (float)(rx * ws.level_scale[0] - x);
  ws.field->dy[i] = (float)(ry * ws.level_scale[0] - y);
}

// Grid points whose eight neighbours at +-s exist and whose length stands
// out from theirs take the neighbours' mean.
void filter_outliers(MotionWorkspace& ws, float threshold) {
  MotionField* f = ws.field;
  const int W = f->width, H = f->height, s = ws.grid_step, l = s / 2;
  float* ndx = ws.plane(kPlaneScratch2);
  float* ndy = ws.plane(kPlaneScratch);
  // Replacements wait in the scratch planes until all points are judged, so no decision sees a
  // neighbour that was already changed.
  std::vector<size_t> changed;
  // Starting one step in and stopping one step short keeps all eight neighbours inside the field.
  for (int y = l + s; y < H - s; y += s)
    for (int x = l + s; x < W - s; x += s) {
      float ms = 0, sx = 0, sy = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
          if (!i && !j) continue;
          const size_t n = (size_t)(y + j * s) * W + (x + i * s);
          ms += f->dx[n] * f->dx[n] + f->dy[n] * f->dy[n];
          sx += f->dx[n];
          sy += f->dy[n];
        }
      // The mean of squared lengths is compared with the centre's squared length, so the threshold
      // is a ratio of squares: a vector of length 6 among neighbours of length 2 gives 36 / 4 = 9.
      ms *= 0.125f;
      const size_t c = (size_t)y * W + x;
      const float C = f->dx[c] * f->dx[c] + f->dy[c] * f->dy[c];
      float ratio = 0;
      // The ratio is taken the larger way round, so a vector that is much too short stands out as
      // well. The 0.001 limits keep near-zero values out of the divisors; a point with almost no
      // motion of its own gets ratio 0 and is left alone.
      if (C > ms && ms > 0.001f)
        ratio = C / ms;
      else if (C > 0.001f)
        ratio = ms / C;
      if (ratio > threshold) {
        ndx[c] = sx * 0.125f;
        ndy[c] = sy * 0.125f;
        changed.push_back(c);
      }
    }
  for (size_t c : changed) {
    f->dx[c] = ndx[c];
    f->dy[c] = ndy[c];
  }
}

// Every pixel of a full grid cell from its four corners. A cell leaves its
// own top-left corner alone (the blend there is that corner's value): the
// cells of the row above read it while this row is filled.
void fill_dense(MotionWorkspace& ws) {
  MotionField* f = ws.field;
  const int W = f->width, H = f->height, s = ws.grid_step, l = s / 2;
  if (H - s <= l) return;
  // The number of cell rows whose lower corners still lie inside, rounded up. For H = 100 and s =
  // 8, l is 4 and this is 95 / 8 = 11: cells start at 4 to 84, and the last one's lower corners
  // are at 92.
  const int cells_y = (H - s - l + s - 1) / s;
  run_rows_fn(cells_y, [&](int first, int last) {
    for (int cy = first; cy <= last; ++cy) {
      const int Y = l + cy * s;
      for (int X = l; X < W - s; X += s) {
        const size_t tl = (size_t)Y * W + X, tr = tl + s, bl = tl + (size_t)s * W, br = bl + s;
        // The corners are read before the cell is written, and pixels outside full cells keep the
        // values they had.
        const float tlx = f->dx[tl], trx = f->dx[tr], blx = f->dx[bl], brx = f->dx[br];
        const float tly = f->dy[tl], try_ = f->dy[tr], bly = f->dy[bl], bry = f->dy[br];
        for (int j = 0; j < s; ++j) {
          const float fy = (float)j / (float)s;
          float* ox = f->dx + (size_t)(Y + j) * W + X;
          float* oy = f->dy + (size_t)(Y + j) * W + X;
          for (int i = j == 0 ? 1 : 0; i < s; ++i) {
            const float fx = (float)i / (float)s;
            const float topx = tlx + (trx - tlx) * fx, botx = blx + (brx - blx) * fx;
            const float topy = tly + (try_ - tly) * fx, boty = bly + (bry - bly) * fx;
            // Blends along the top and bottom edges first, then between them: with corners 0 and 8
            // on both edges and s = 8, column 2 gets 2 in every row.
            ox[i] = topx + (botx - topx) * fy;
            oy[i] = topy + (boty - topy) * fy;
          }
        }
      }
    }
  });
}

}  // namespace

MotionField* estimate_motion(MotionWorkspace& ws, const RgbaImage* a, const RgbaImage* b, int width, int height,
                             int search_size, int grid_step, float pre_blur, int levels, int x0, int x1, int y0,
                             int y1, int still_threshold, float consistency_threshold) {
  if (!a || !b || width < 1 || height < 1 || !ws.ready() || ws.made_width != width || ws.made_height != height)
    return nullptr;
  // Taking the field clears the vector planes, which ends the use of any field made earlier from
  // this workspace.
  MotionField* f = make_motion_field(ws, width, height);
  if (!f) return nullptr;
  const int W = width, H = height;
  uint16_t* pa = ws.plane16(kPlaneLumaA);
  uint16_t* pb = ws.plane16(kPlaneLumaB);

  // One range for both pictures keeps equal brightness equal after scaling; separate ranges would
  // turn a change of contrast into differences between the blocks.
  int lo = INT_MAX, hi = INT_MIN;
  luminance_range(a, W, H, &lo, &hi);
  luminance_range(b, W, H, &lo, &hi);
  // A zero range would divide by zero below. The result is a valid field of zeros, not null, so
  // the caller still has to free it.
  if (hi == lo) {
    // Both pictures one flat colour: nothing can be matched, nothing moved.
    msgwarn("URGH! Input image has zero range!\n");
    msgwarn("URGH! Input image has zero range!\n");
    return f;
  }
  const float s = 255.0f / (float)(hi - lo);
  normalise_luminance(a, W, H, lo, s, pa);
  normalise_luminance(b, W, H, lo, s, pb);

  int taps = 0;
  float* kernel = make_gaussian_kernel(pre_blur, &taps);
  if (!kernel) {
    msgwarn("Failed to blur cimg 1\n");
    free_motion_field(f);
    return nullptr;
  }
  blur_luminance(pa, ws.plane(kPlaneScratch), W, H, kernel, taps);
  blur_luminance(pb, ws.plane(kPlaneScratch), W, H, kernel, taps);
  std::free(kernel);

  levels = std::min(std::max(levels, 1), kMotionMaxLevels);
  ws.levels = levels;
  for (int i = 0; i < levels; ++i) ws.level_scale[i] = 1 << i;
  build_pyramid(pa, W, H, levels, ws.level_a, ws.level_width, ws.level_height);
  // Both pictures have the same size, so this call writes the same level sizes again.
  build_pyramid(pb, W, H, levels, ws.level_b, ws.level_width, ws.level_height);
  // Byte copies of both pyramids for the block sums, in planes the estimate
  // leaves alone (the accumulators of the fill).
  for (int k = 0; k < 2; ++k) {
    const uint16_t* const* from = k ? ws.level_b : ws.level_a;
    const uint8_t** to = k ? ws.level_b8 : ws.level_a8;
    uint8_t* next = static_cast<uint8_t*>(ws.planes[k ? kPlaneGreen : kPlaneRed]);
    for (int i = 0; i < levels; ++i) {
      const size_t n = (size_t)ws.level_width[i] * ws.level_height[i];
      for (size_t j = 0; j < n; ++j) next[j] = (uint8_t)from[i][j];
      to[i] = next;
      next += n;
    }
  }

  const int step = std::max(grid_step, 1), l = step / 2;
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  ws.grid_step = step;
  ws.search = search_size;
  ws.half_search = search_size / 2;
  // Moves the box onto the grid of points at l + n x step. With step 8 and l = 4, x0 = 30 gives
  // 28. For x0 = 0 the division truncates -4 / 8 to 0, so the first point is 4 and not a negative
  // one.
  ws.grid_x0 = l + step * ((x0 - l) / step);
  // An exclusive end: x1 = 62 gives 68, so the last point matched is 60. It never passes the
  // picture's width.
  ws.grid_x1 = std::min(W, step * ((x1 - l) / step + 1) + l);
  ws.grid_y0 = l + step * ((y0 - l) / step);
  ws.grid_y1 = std::min(H, step * ((y1 - l) / step + 1) + l);
  // match_point, the outlier filter and the fill reach the field through the workspace, so it must
  // be set before them; it is cleared again once they are done.
  ws.field = f;

  run_rows_fn(H, [&](int first, int last) {
    for (int y = ws.grid_y0; y < ws.grid_y1; y += step) {
      // Every worker steps through the same grid rows and keeps those in its own range, so the
      // grid does not depend on how the rows are split.
      if (y < first || y > last) continue;
      for (int x = ws.grid_x0; x < ws.grid_x1; x += step) match_point(ws, x, y);
    }
  });

  // The order matters: the filter works on bare grid points, the fill spreads them over the cells,
  // and the still test comes last because the fill would otherwise write motion back over the
  // zeros.
  filter_outliers(ws, consistency_threshold);
  fill_dense(ws);
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = (size_t)y * W + x;
        // Pixels that hardly differ between the blurred pictures count as still. The threshold is
        // in steps of the 0..255 scale, and 0 turns the test off.
        if (std::abs((int)pa[i] - (int)pb[i]) < still_threshold) {
          f->dx[i] = 0;
          f->dy[i] = 0;
        }
      }
  });
  ws.field = nullptr;
  return f;
}

// ---------------------------------------------------------------- bright box

namespace {

void bright_box(const RgbaImage* img, int threshold, int* x0, int* x1, int* y0, int* y1) {
  const int W = img->width, H = img->height;
  // The weights 5, 8 and 3 sum to 16, so comparing with 16 times the threshold tests the weighted
  // mean without a division.
  const long limit = 16L * threshold;
  int bx0 = INT_MAX, bx1 = -1, by0 = -1, by1 = -1;
  for (int y = 0; y < H; ++y) {
    const RgbaPixel* p = img->row(y);
    for (int x = 0; x < W; ++x)
      if (5L * p[x].r + 8L * p[x].g + 3L * p[x].b > limit) {
        bx0 = std::min(bx0, x);
        bx1 = std::max(bx1, x);
        if (by0 < 0) by0 = y;
        by1 = y;
      }
  }
  // With no bright pixel the box is the whole picture, so the result is never empty. The bounds
  // are inclusive.
  if (bx1 < 0) {
    bx0 = 0;
    bx1 = W - 1;
  }
  if (by1 < 0) {
    by0 = 0;
    by1 = H - 1;
  }
  *x0 = bx0;
  *x1 = bx1;
  *y0 = by0;
  *y1 = by1;
}

}  // namespace

void find_bright_bounds(MotionWorkspace& ws, ImageInput& input, double length, RgbaImage* scratch, int f) {
  if (!scratch) return;
  const int last = std::max((int)length - 1, 0);
  int box[2][4];
  for (int k = 0; k < 2; ++k) {
    // Looks at frame f and the one after it, both held to the clip; at the last frame the same
    // picture is measured twice. The result is the smallest box that holds both.
    const int frame = std::min(std::max(f + k, 0), last);
    input.get_frame_at((double)frame, &scratch);
    bright_box(scratch, ws.bright_threshold, &box[k][0], &box[k][1], &box[k][2], &box[k][3]);
  }
  ws.bright_x0 = std::min(box[0][0], box[1][0]);
  ws.bright_x1 = std::max(box[0][1], box[1][1]);
  ws.bright_y0 = std::min(box[0][2], box[1][2]);
  ws.bright_y1 = std::max(box[0][3], box[1][3]);
}

// ---------------------------------------------------------------- arrows

void draw_motion_arrow(OverlayQ7* ov, float x0, float y0, float x1, float y1, float s) {
  ov->draw_line(x0, y0, x1, y1);
  float ux = x1 - x0, uy = y1 - y0;
  const float len = std::sqrt(ux * ux + uy * uy);
  // An arrow of almost no length is not normalised, which avoids dividing by zero; its head then
  // shrinks to the tip.
  if (len > 0.000001f) {
    ux /= len;
    uy /= len;
  }
  // The two strokes of the head run back 10s along the shaft and 6s to either side. For an arrow
  // pointing right with s = 0.3 they end at x1 - 3 and y1 + 1.8 or y1 - 1.8.
  ov->draw_line(x1, y1, x1 - 10 * s * ux - 6 * s * uy, y1 - 10 * s * uy + 6 * s * ux);
  ov->draw_line(x1, y1, x1 - 10 * s * ux + 6 * s * uy, y1 - 10 * s * uy - 6 * s * ux);
}

void draw_motion_vectors(OverlayQ7* ov, const MotionField* field) {
  if (!field || field->width < 1 || field->height < 1) return;
  // Field pixels are stretched to the overlay's size, so start and motion scale together: on an
  // overlay twice as wide, a dx of 5 is drawn 10 long.
  const float sx = (float)ov->width / (float)field->width, sy = (float)ov->height / (float)field->height;
  ov->set_colour(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  for (int i = 0; i < field->height; i += 10)
    for (int j = 0; j < field->width; j += 10) {
      const size_t n = (size_t)i * field->width + j;
      const float dx = field->dx[n], dy = field->dy[n];
      if (dx != 0) draw_motion_arrow(ov, sx * j, sy * i, sx * (j + dx), sy * (i + dy), 0.3f);
    }
}

void bind_region_handles(OverlayQ7* ov, int* grabbed, CrosshairOverlayQ7& centre_handle,
                         RectangleOverlayQ7& region_handle, PositionControlQ7* centre, FloatControlQ7* width,
                         FloatControlQ7* height) {
  // Both handles are bound to the same overlay and the same grabbed variable; the crosshair drives
  // the centre, the rectangle the width and height.
  centre_handle.bind(ov, grabbed, centre);
  region_handle.bind(ov, grabbed, width, height);
  const int region_colour[4] = {0xA0A0, 0x2020, 0xF0F0, 0xFFFF};
  for (int c = 0; c < 4; ++c) {
    centre_handle.colour[c] = 0xFFFF;
    region_handle.colour[c] = region_colour[c];
  }
}
