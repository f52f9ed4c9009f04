// BitsFly's pixel formulas: the light on the tiles and on the background,
// the blend of tile pixels into the tile layer through the 3D matte and the
// edge coverage, the restart frame's picture and the mix of the tile layer
// over the background through the 2D matte.
#include <cmath>

#include "BitsFly.h"
#include "imagelib/vector_helpers.h"

namespace {

constexpr double kInv15 = 1.0 / 32767.0;

// A sample value held to 0..32767 and truncated; NaN gives 0.
inline uint16_t to15(double v) {
  if (!(v > 0)) return 0;
  return v < 32767.0 ? (uint16_t)(int)v : (uint16_t)32767;
}

// Adds the light colour times brightness times |f|^gloss to R, G and B.
inline void add_light(const BitsFrame& f, float factor, RgbaPixel* p) {
  const float s = std::pow(std::fabs(factor), f.gloss);
  const float b = f.light_bright;
  p->r = to15((float)p->r + (float)f.light_r * b * s);
  p->g = to15((float)p->g + (float)f.light_g * b * s);
  p->b = to15((float)p->b + (float)f.light_b * b * s);
}

// The z of the unit vector from (x, y, depth) to the light, 0 when it
// points away: the light on a plane facing the viewer.
inline float facing_light(const BitsFrame& f, float x, float y, float depth) {
  float l[3] = {f.light_x - x, f.light_y - y, f.light_z - depth};
  vec3_normalize(l);
  return l[2] > 0 ? l[2] : 0.0f;
}

inline int matte_value(int red, bool invert) { return invert ? 32767 - red : red; }

}  // namespace

float BitsTileMapping::light_factor(const BitsFrame& f, float x, float y) const {
  // The depth under the pixel, from the unclamped normal's plane.
  const float z = p1.z + (nx * (p1.x - x) + ny * (p1.y - y)) / nz_safe;
  float l[3] = {f.light_x - x, f.light_y - y, f.light_z - z};
  vec3_normalize(l);
  const float d = l[0] * unit_normal[0] + l[1] * unit_normal[1] + l[2] * unit_normal[2];
  return d > 0 ? d : 0.0f;
}

void BitsFly::shade_tile_pixel(const BitsTileMapping& tile, int x, int y, RgbaPixel colour, float m, float c) {
  const BitsFrame& f = frame;
  if (f.use_light && f.light_bright > 0) add_light(f, tile.light_factor(f, (float)x, (float)y), &colour);
  // Weight 0 and full weight give exact values in double precision.
  const double k = (double)m * (double)c * kInv15;
  RgbaPixel& l = f.layer->at(x, y);
  l.r = to15(((double)l.r * (32767.0 - k) + (double)colour.r * k) * kInv15);
  l.g = to15(((double)l.g * (32767.0 - k) + (double)colour.g * k) * kInv15);
  l.b = to15(((double)l.b * (32767.0 - k) + (double)colour.b * k) * kInv15);
  if (alpha_flag) l.a = to15((double)colour.a * k * kInv15 + (double)l.a);
}

void BitsFly::light_background_rows(int first_row, int last_row) {
  const BitsFrame& f = frame;
  for (int y = first_row; y <= last_row; ++y) {
    if (check_abort()) return;
    const RgbaPixel* b = f.b->row(y);
    RgbaPixel* l = f.layer->row(y);
    RgbaPixel* o = f.out->row(y);
    for (int x = 0; x < f.W; ++x) {
      RgbaPixel p = b[x];
      add_light(f, facing_light(f, (float)x, (float)y, f.background_depth), &p);
      if (p.a > 32767) p.a = 32767;
      l[x] = o[x] = p;
    }
  }
}

namespace {

// The home picture over the tile layer: pixel a of input A (lit or not),
// through the 3D matte when it is used.
inline void home_pixel(const BitsFrame& f, RgbaPixel a, int x, int y, RgbaPixel* l) {
  const int sum = a.a + l->a;
  if (!f.use_3d) {
    l->r = a.r;
    l->g = a.g;
    l->b = a.b;
    l->a = (uint16_t)(sum < 32767 ? sum : 32767);
    return;
  }
  const int m = matte_value(f.d->at(x, y).r, f.invert_3d);
  l->r = (uint16_t)((l->r * (32767 - m) + a.r * m) >> 15);
  l->g = (uint16_t)((l->g * (32767 - m) + a.g * m) >> 15);
  l->b = (uint16_t)((l->b * (32767 - m) + a.b * m) >> 15);
  const int alpha = ((a.a * m) >> 15) + l->a;
  l->a = (uint16_t)(alpha < 32767 ? alpha : 32767);
}

}  // namespace

void BitsFly::render_home_tiles(int first_row, int last_row) {
  const BitsFrame& f = frame;
  for (int y = first_row; y <= last_row; ++y) {
    if (check_abort()) return;
    const RgbaPixel* a = f.a->row(y);
    RgbaPixel* l = f.layer->row(y);
    for (int x = 0; x < f.W; ++x) home_pixel(f, a[x], x, y, &l[x]);
  }
}

void BitsFly::render_home_tiles_lit(int first_row, int last_row) {
  const BitsFrame& f = frame;
  for (int y = first_row; y <= last_row; ++y) {
    if (check_abort()) return;
    const RgbaPixel* a = f.a->row(y);
    RgbaPixel* l = f.layer->row(y);
    for (int x = 0; x < f.W; ++x) {
      RgbaPixel p = a[x];
      add_light(f, facing_light(f, (float)x, (float)y, f.foreground_depth), &p);
      if (p.a > 32767) p.a = 32767;
      home_pixel(f, p, x, y, &l[x]);
    }
  }
}

void BitsFly::composite_tile_layer(int first_row, int last_row) {
  const BitsFrame& f = frame;
  for (int y = first_row; y <= last_row; ++y) {
    if (check_abort()) return;
    const RgbaPixel* l = f.layer->row(y);
    RgbaPixel* o = f.out->row(y);
    if (!f.use_2d) {
      for (int x = 0; x < f.W; ++x) o[x] = l[x];
      continue;
    }
    const RgbaPixel* c = f.c->row(y);
    for (int x = 0; x < f.W; ++x) {
      const double m = matte_value(c[x].r, f.invert_2d);
      const uint16_t* lp = &l[x].r;
      uint16_t* op = &o[x].r;
      for (int k = 0; k < 4; ++k) op[k] = to15(((double)lp[k] * m + (double)op[k] * (32767.0 - m)) * kInv15);
    }
  }
}
