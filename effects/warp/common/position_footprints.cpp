/*
 * Warps an image through two planes of source positions, then lays the result over a background if
 * a blend is asked for. render_footprint_warp drives the sequence: it sizes the planes, lets the
 * caller's map function fill them, samples the source's pyramid through them and, for a blend,
 * samples the weight image through the same planes. The planes must therefore keep their contents
 * until that second sampling is done. Rows are worked in bands, and the last row is copied only
 * once the bands have finished.
 */
#include "position_footprints.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fxnode.h"

#include "capped_area_sample.h"
#include "pass_through.h"

#include "framework/row_split.h"

bool PositionPlanes::allocate(int w, int h) {
  release();
  if (w < 1 || h < 1) return false;
  const size_t n = (size_t)w * (size_t)h;
  x = (float*)std::malloc(n * sizeof(float));
  y = x ? (float*)std::malloc(n * sizeof(float)) : nullptr;
  // y is also null when x failed, so this one test covers both allocations.
  if (!y) {
    release();
    return false;
  }
  width = w;
  height = h;
  return true;
}

void PositionPlanes::release() {
  std::free(x);
  std::free(y);
  x = y = nullptr;
  width = height = 0;
}

void sample_position_footprints(const ImagePyramid* pyramid, const PositionPlanes& planes, int edge_mode,
                                bool red_only, RgbaImage* dst, int first, int last) {
  const int W = planes.width, H = planes.height;
  if (W < 3 || H < 2) return;
  // Each row also reads the plane row below it, so H - 2 is the last row that can be sampled; a
  // band ending at H - 1 is cut here.
  if (last > H - 2) last = H - 2;
  for (int a = first; a <= last; ++a) {
    if (check_abort()) return;
    const float* x0row = planes.x + (size_t)a * W;
    const float* x1row = x0row + W;
    const float* y0row = planes.y + (size_t)a * W;
    const float* y1row = y0row + W;
    RgbaPixel* out = dst->row(a);
    for (int i = 1; i <= W - 2; ++i) {
      const float xa = x0row[i - 1], xb = x0row[i], xc = x1row[i - 1], xd = x1row[i];
      const float ya = y0row[i], yb = y0row[i + 1], yc = y1row[i], yd = y1row[i + 1];
      // With planes that hold each pixel's own position, pixel (5, 3) gets x from 4 + 0.5 = 4.5 to
      // 5.5 and y from 3 - 0.5 = 2.5 to 3.5, a one-pixel box centred on itself. The minimum and
      // maximum keep the box ordered where the map mirrors or folds.
      const float bx0 = std::min(std::min(xa, xb), std::min(xc, xd)) + 0.5f;
      const float bx1 = std::max(std::max(xa, xb), std::max(xc, xd)) + 0.5f;
      const float by0 = std::min(std::min(ya, yb), std::min(yc, yd)) - 0.5f;
      const float by1 = std::max(std::max(ya, yb), std::max(yc, yd)) - 0.5f;
      if (red_only)
        sample_pyramid_area_masked(&out[i], pyramid, bx0, by0, bx1, by1, edge_mode, 1, 0, 0, 0);
      else
        sample_pyramid_area(&out[i], pyramid, bx0, by0, bx1, by1, edge_mode);
    }
    repeat_edge_columns(out, W);
  }
}

void fill_reveal_mask(RgbaImage* mask, int border) {
  const int W = mask->width, H = mask->height;
  mask->fill(32767, 32767, 32767, 32767);
  if (border <= 0) return;
  const RgbaPixel white = {32767, 32767, 32767, 32767}, black = {0, 0, 0, 0};
  for (int y = 0; y < H; ++y) {
    RgbaPixel* row = mask->row(y);
    // A width of 10 with border 3 leaves columns 3 to 6 white; with border 5 no column passes both
    // tests and the mask is all black.
    const bool inside_rows = y >= border && y < H - border;
    for (int x = 0; x < W; ++x) row[x] = inside_rows && x >= border && x < W - border ? white : black;
  }
}

void blend_over_background(RgbaImage* out, const RgbaImage* weight, const RgbaImage* background, bool invert,
                           int raise_above, int first, int last) {
  const int W = out->width;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* o = out->row(y);
    const RgbaPixel* m = weight->row(y);
    const RgbaPixel* b = background->row(y);
    for (int x = 0; x < W; ++x) {
      int t = m[x].r;
      if (t > 32767) t = 32767;
      if (invert) t = 32767 - t;
      // Raising 32767 to 32768 makes n zero, so full weight returns the warp exactly. The two
      // weights add up to 32768, which keeps the sums of 16-bit samples within int.
      if (t > raise_above) t += 1;
      const int n = 32768 - t;
      o[x].r = (uint16_t)((o[x].r * t + b[x].r * n) >> 15);
      o[x].g = (uint16_t)((o[x].g * t + b[x].g * n) >> 15);
      o[x].b = (uint16_t)((o[x].b * t + b[x].b * n) >> 15);
    }
  }
}

void render_footprint_warp(const char* effect, const ImageInput& source, RgbaImage* out, int edge_mode,
                           const FootprintBlend& blend, PositionPlanes& planes, RowRangeFn map, void* map_context) {
  const RgbaImage* src = source.image;
  const int W = out->width, H = out->height;
  if (W < 3 || H < 2) {
    pass_source_through(effect, "has no inner pixel to sample", source, out);
    return;
  }
  char message[160];
  PyramidSampler pyramid;
  if (!planes.allocate(W, H) || !pyramid.build(src)) {
    std::snprintf(message, sizeof message, "%s: not enough memory for the frame; the source is passed through.", effect);
    pass_input_through(source, out, message);
    planes.release();
    return;
  }
  run_row_ranges(H, map, map_context);
  auto warp_into = [&](RgbaImage* dst, bool red_only) {
    run_rows_fn(H, [&](int a, int b) {
      sample_position_footprints(pyramid.pyramid(), planes, edge_mode, red_only, dst, a, b);
    });
    copy_last_footprint_row(dst);
    // Frees the source's levels before the same sampler builds the weight image's pyramid.
    pyramid.release();
  };
  warp_into(out, false);
  if (blend.matte || blend.reveal_border >= 0) {
    RgbaImage mask(W, H), warped(W, H);
    const RgbaImage* weight = blend.matte ? blend.matte : &mask;
    if (!blend.matte && mask.valid()) fill_reveal_mask(&mask, blend.reveal_border);
    if (mask.valid() && warped.valid() && pyramid.build(weight)) {
      warp_into(&warped, true);
      run_rows_fn(H, [&](int a, int b) {
        blend_over_background(out, &warped, blend.background, blend.invert, blend.raise_above, a, b);
      });
    } else {
      std::snprintf(message, sizeof message, "%s: not enough memory for the matte; the warp is shown without it.",
                    effect);
      msgwarn(message);
    }
  }
  // The planes object is the caller's, but its buffers last only for this call.
  planes.release();
}
