/*
 * Builds a grey layer from round cones and then subtracts it from the picture or adds it.
 * run_frame resets the radius and starts up to two passes; run_pass clears the shared layer, draws
 * the blobs one after another and applies the sum. Rows are split into bands within each blob, but
 * a blob has to be finished before the next, which reads the layer it left. The layer must be at
 * least as large as the picture.
 */
#include "mould_stage.h"

#include <cmath>
#include <cstdint>

#include "framework/controls.h"
#include "framework/row_split.h"

namespace {

inline uint16_t clamp15(float v) {
  // Written as a negated test so that NaN also gives 0.
  if (!(v >= 0)) return 0;
  if (v > 32767.0f) return 32767;
  return (uint16_t)(int)v;
}

void apply_layer_rows(RgbaImage* picture, const RgbaImage* layer, float k, int film_type, bool keep_alpha, float sign,
                      int first, int last) {
  const int w = picture->width;
  for (int y = first; y <= last; ++y) {
    RgbaPixel* p = picture->row(y);
    const RgbaPixel* L = layer->row(y);
    for (int x = 0; x < w; ++x) {
      if (film_type == 2) {
        p[x].r = p[x].g = p[x].b = clamp15(std::trunc((float)p[x].r + sign * ((float)L[x].r * k)));
      } else {
        p[x].r = clamp15(std::trunc((float)p[x].r + sign * ((float)L[x].r * k)));
        p[x].g = clamp15(std::trunc((float)p[x].g + sign * ((float)L[x].g * k)));
        p[x].b = clamp15(std::trunc((float)p[x].b + sign * ((float)L[x].b * k)));
        if (keep_alpha) p[x].a = clamp15(std::trunc((float)p[x].a + sign * ((float)L[x].a * k)));
      }
    }
  }
}

// Pixel bounds the cone can reach, one pixel wider: outside them d >= 1.
int lower_bound_of(float c, float reach) {
  // Limits are applied while the value is still a float, because converting one outside the int
  // range is undefined. For c = 100.5 and reach = 20 the bounds are 79 and 122.
  const float v = std::floor(c - reach) - 1;
  return v < -1 ? -1 : v > 2e9f ? 2000000000 : (int)v;
}
int upper_bound_of(float c, float reach, int size) {
  const float v = std::ceil(c + reach) + 1;
  return v > (float)size ? size : v < -1 ? -1 : (int)v;
}

}  // namespace

void draw_mould_blob_rows(RgbaImage* layer, const MouldBlob& b, float a1, float a2, int first, int last) {
  if (b.radius == 0) return;  // d = 1 everywhere: nothing added
  const int w = layer->width;
  int x0 = 0, x1 = w - 1, y0 = first, y1 = last;
  // The box only saves work. It holds for a positive radius and aspects; otherwise the whole band
  // is scanned.
  if (b.radius > 0 && a1 > 0 && a2 > 0) {
    x0 = lower_bound_of(b.cx, b.radius * a2);
    x1 = upper_bound_of(b.cx, b.radius * a2, w - 1);
    const int ylo = lower_bound_of(b.cy, b.radius * a1), yhi = upper_bound_of(b.cy, b.radius * a1, layer->height - 1);
    if (ylo > y0) y0 = ylo;
    if (yhi < y1) y1 = yhi;
    if (x0 < 0) x0 = 0;
  }
  for (int y = y0; y <= y1; ++y) {
    RgbaPixel* p = layer->row(y);
    const float ty = ((float)y - b.cy) / a1;
    for (int x = x0; x <= x1; ++x) {
      const float tx = ((float)x - b.cx) / a2;
      float d = std::sqrt(ty * ty + tx * tx) / b.radius;
      if (d > 1) d = 1;
      // Adds to what earlier blobs left in red: two cones that each give 24575 at d = 0.25
      // saturate at 32767.
      const uint16_t v = clamp15(std::trunc((1 - d) * 32767.0f + (float)p[x].r));
      p[x].r = p[x].g = p[x].b = p[x].a = v;
    }
  }
}

void darken_by_mould_rows(RgbaImage* picture, const RgbaImage* layer, float density, int film_type, bool keep_alpha,
                          int first, int last) {
  apply_layer_rows(picture, layer, density, film_type, keep_alpha, -1.0f, first, last);
}

void lighten_by_mould_rows(RgbaImage* picture, const RgbaImage* layer, float density, int film_type, bool keep_alpha,
                           int first, int last) {
  apply_layer_rows(picture, layer, density, film_type, keep_alpha, 1.0f, first, last);
}

bool MouldStage::run_pass(RgbaImage* picture, RgbaImage* layer, const MouldSettings& s, bool negative,
                          MinimalStandardRandom& rng, int* seed) {
  // Leaves before any draw, so a skipped pass does not advance the generator or touch the layer.
  if (!(s.blobs > 0 && radius > 0 && s.density > 0)) return false;
  layer->clear();
  const int W = layer->width;
  for (int i = 0; i < s.blobs; ++i) {
    const double u1 = rng.uniform(seed), u2 = rng.uniform(seed), u3 = rng.uniform(seed);
    MouldBlob b;
    b.radius = (float)((u1 + 0.5) * ((double)W * s.spread * 0.5));
    // Uses the offset of the previous blob, so it must be read before it is replaced below. With W
    // = 2000 and spread 0.25 the radius runs from 125 to 375; a blob of radius 125.7 lets the next
    // centre stray by up to 125 pixels.
    b.cx = (float)((2 * u2 - 1) * offset + s.centre_x);
    b.cy = (float)((2 * u3 - 1) * offset + s.centre_y);
    run_rows_fn(layer->height, [&](int a, int c) { draw_mould_blob_rows(layer, b, s.aspect, s.aspect2, a, c); });
    radius = b.radius;
    offset = saturate_int(std::trunc(b.radius));
  }
  run_rows_fn(picture->height, [&](int a, int c) {
    if (negative)
      lighten_by_mould_rows(picture, layer, s.density, s.film_type, s.keep_alpha, a, c);
    else
      darken_by_mould_rows(picture, layer, s.density, s.film_type, s.keep_alpha, a, c);
  });
  return true;
}

void MouldStage::run_frame(RgbaImage* picture, RgbaImage* layer, const MouldSettings& s, int mode,
                           MinimalStandardRandom& rng, int* seed) {
  // Only the radius is reset; the offset carries on. In mode 3 the second pass is therefore gated
  // by the last blob of the first, and works on the picture already darkened.
  radius = s.spread;
  if (mode == 1 || mode == 3) run_pass(picture, layer, s, false, rng, seed);
  if (mode == 2 || mode == 3) run_pass(picture, layer, s, true, rng, seed);
}
