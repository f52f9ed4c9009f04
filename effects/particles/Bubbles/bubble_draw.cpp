/*
 * Builds bubble sprites and composites them into an RGBA image in 15-bit fixed point.
 * make_bubble_sprite supersamples a disc into intensities and normals, and make_scaled_sprite
 * derives a copy of another width. For each bubble light_bubble first works out a BubbleLook from
 * the frame's BubbleLight; the two draw functions then walk the sprite's cells with it and hand
 * them to composite_bubble_cell. The draw functions write only to rows first..last, and the
 * sprites they read are left unchanged. Whoever receives a sprite owns it and releases it with
 * free_bubble_sprite.
 */
#include "bubble_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "effects/particles/resample_normals.h"
#include "framework/saturating.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/sprite.h"

namespace {

// Takes 64 bits so that sums of blend, highlight and reflection arrive whole and are cut to
// 0..32767 only here.
inline int clamp15(int64_t v) { return v < 0 ? 0 : (v > 32767 ? 32767 : (int)v); }

// Truncation held to the int range (NaN gives 0).
inline int64_t trunc64(double v) { return saturate_int64(v, (int64_t)-9e18, (int64_t)9e18); }

// The zeroed struct matters: if one of the arrays can't be had, free_bubble_sprite meets either a
// real pointer or null in each field. The zeroed arrays matter too, as make_bubble_sprite adds
// into intensity.
BubbleSprite* alloc_sprite(int w, int h) {
  BubbleSprite* s = (BubbleSprite*)std::calloc(1, sizeof(BubbleSprite));
  if (!s) return nullptr;
  s->width = w;
  s->height = h;
  const size_t n = (size_t)w * (size_t)h;
  s->intensity = (int32_t*)std::calloc(n, sizeof(int32_t));
  s->normal_x = (float*)std::calloc(n, sizeof(float));
  s->normal_y = (float*)std::calloc(n, sizeof(float));
  if (!s->intensity || !s->normal_x || !s->normal_y) {
    free_bubble_sprite(s);
    return nullptr;
  }
  return s;
}

}  // namespace

void free_bubble_sprite(BubbleSprite* s) {
  if (!s) return;
  std::free(s->intensity);
  std::free(s->normal_x);
  std::free(s->normal_y);
  std::free(s);
}

BubbleSprite* make_bubble_sprite(float a, float b) {
  if (a < 0.01f) a = 0.01f;
  // Small discs get more samples per cell side: radius 1 takes 16, radius 2 takes 8, and radius 5
  // works out at 3 and is raised to 4.
  int e = (int)(16.0f / a);
  e = std::min(16, std::max(4, e));
  const int g = 2 * (int)std::ceil(a) + 1;
  BubbleSprite* s = alloc_sprite(g, g);
  if (!s) return nullptr;
  const float l = (float)e * a;
  // ri is where the ring peaks. With b = 20 it lies at 0.75 l, and the ring's linear part falls to
  // 0 over 0.25 l on either side.
  const float ri = l - l * b * 0.025f * 0.5f;
  const float inv = std::fabs(1.0f / (l - ri));
  const int N = e * g;
  const float c = (float)(N - 1) * 0.5f;
  const float p = 2.3f;
  const int ee = e * e;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      const float dy = (float)i - c, dx = (float)j - c;
      const float A = std::sqrt(dx * dx + dy * dy);
      if (A > l) continue;
      const float D = std::pow(A / l, p);
      // The power term D is added both inside and outside the lower clamp, so the disc brightens
      // smoothly towards the rim. With b = 20, F is 0 at the centre, about 0.41 at half the radius
      // and 1 from ri outwards.
      const float F = std::min(1.0f, std::max(0.0f, 1.0f - std::fabs(A - ri) * inv + D) + D);
      const int cell = (i / e) * g + j / e;
      s->intensity[cell] += (int)(F * 32767.0f);
      // Holding the sum at ee or more leaves at least 1 after the division below. Zero therefore
      // means outside the disc, which both the border test and draw_bubble_sprite rely on.
      if (s->intensity[cell] < ee) s->intensity[cell] = ee;
      if (A < l) {
        // Normals are overwritten, not averaged: the last sample inside the disc, in row order,
        // gives the cell its normal.
        s->normal_x[cell] = dx / l;
        s->normal_y[cell] = dy / l;
      }
    }
  }
  // Dividing by the full sample count, samples outside the disc included, softens the cells that
  // the rim only partly covers.
  for (int k = 0; k < g * g; ++k) s->intensity[k] /= ee;
  // Rounding the radius up can leave an empty border one cell wide, which is cut off. Radius 2.25
  // gives g = 7 and is trimmed to 5, while radius 2.75 reaches into the border and stays at 7.
  if (g > 1) {
    bool ring_empty = true;
    for (int k = 0; k < g && ring_empty; ++k)
      ring_empty = s->intensity[k] == 0 && s->intensity[(g - 1) * g + k] == 0 && s->intensity[k * g] == 0 &&
                   s->intensity[k * g + g - 1] == 0;
    if (ring_empty) {
      BubbleSprite* t = alloc_sprite(g - 2, g - 2);
      if (!t) {
        free_bubble_sprite(s);
        return nullptr;
      }
      for (int y = 0; y < g - 2; ++y)
        for (int x = 0; x < g - 2; ++x) {
          t->intensity[y * (g - 2) + x] = s->intensity[(y + 1) * g + x + 1];
          t->normal_x[y * (g - 2) + x] = s->normal_x[(y + 1) * g + x + 1];
          t->normal_y[y * (g - 2) + x] = s->normal_y[(y + 1) * g + x + 1];
        }
      free_bubble_sprite(s);
      s = t;
    }
  }
  return s;
}

BubbleSprite* make_scaled_sprite(const BubbleSprite* base, float ratio) {
  if (!base) return nullptr;
  double wd = std::trunc((double)base->width * ratio + 0.5);
  // The negated test also sends NaN to a width of 1. A base width of 7 at ratio 0.5 gives 4, and
  // widths stop at 4096.
  int w = !(wd >= 1.0) ? 1 : (wd > 4096.0 ? 4096 : (int)wd);
  const int h = std::max(1, base->height);
  BubbleSprite* s = alloc_sprite(w, h);
  if (!s) return nullptr;
  if (resample_sprite((const uint32_t*)base->intensity, base->width, base->height, (uint32_t*)s->intensity, w, h,
                      1) != 0) {
    free_bubble_sprite(s);
    return nullptr;
  }
  // The resampler works on the cells as unsigned values, so the 0..32767 range is put back before
  // the sprite is used.
  for (int k = 0; k < w * h; ++k) s->intensity[k] = std::min(32767, std::max(0, (int)s->intensity[k]));
  resample_normals(base->normal_x, base->width, base->height, s->normal_x, w, h);
  resample_normals(base->normal_y, base->width, base->height, s->normal_y, w, h);
  return s;
}

BubbleLook light_bubble(const BubbleLight& L, float x, float y, float red, float green, float blue, float density,
                        int age, int fade_span) {
  BubbleLook k{};
  // Holding the centre to a billion either way keeps the cast to int defined and leaves room to
  // add sprite offsets.
  k.ix = (int)std::max(-1.0e9, std::min(1.0e9, std::trunc((double)x + 0.5)));
  k.iy = (int)std::max(-1.0e9, std::min(1.0e9, std::trunc((double)y + 0.5)));
  const int64_t R = trunc64(red), G = trunc64(green), B = trunc64(blue);
  int64_t d;
  const int64_t span = fade_span != 0 ? fade_span : 1;
  if (L.fade == 0) {
    // The weights 5, 8 and 3 sum to 16, hence the shift by 4. A grey of 16000 at age 25 of a span
    // of 100 gives 12000 here and stays 16000 in mode 1. An age past the span turns d negative,
    // and clamp15 makes it 0.
    d = ((5 * R + 8 * G + 3 * B) >> 4) * ((int64_t)fade_span - age) / span;
  } else if (L.fade == 1) {
    d = (5 * R + 8 * G + 3 * B) >> 4;
  } else {
    d = trunc64((double)((int64_t)fade_span - age) * density / (double)span);
  }
  int r = clamp15(R), g = clamp15(G), b = clamp15(B), dn = clamp15(d);
  float t = 0;
  // composite_bubble_cell takes the unlit path on a negative u, so the spotlight branch has to
  // leave u at 0 or more even where no light falls.
  int u = -1;
  if (L.spotlight) {
    float axx = L.target_x - L.source_x, axy = L.target_y - L.source_y;
    float al = std::sqrt(axx * axx + axy * axy);
    if (al > 0.0001f) {
      axx /= al;
      axy /= al;
    }
    float dx = x - L.source_x, dy = y - L.source_y;
    float dl = std::sqrt(dx * dx + dy * dy);
    if (dl > 0.0001f) {
      dx /= dl;
      dy /= dl;
    }
    float cosang = axx * dx + axy * dy;
    if (cosang > 0) {
      cosang = std::min(cosang, 0.99999f);
      const float half = L.half_spread;
      // The cone has full strength up to 0.7 of the half angle and fades to nothing at the half
      // angle, which is in radians to match acos.
      t = (1.0f - smoothstep(std::acos(std::max(-1.0f, std::min(1.0f, cosang))), 0.7 * half, half)) * L.intensity;
      u = (int)std::min<int64_t>(1 << 30, trunc64(std::pow((double)cosang, (double)L.glisten) * t * 32767.0));
    } else {
      t = 0;
      u = 0;
    }
    r = clamp15(trunc64((double)((r * L.light_r) >> 15) * t));
    g = clamp15(trunc64((double)((g * L.light_g) >> 15) * t));
    b = clamp15(trunc64((double)((b * L.light_b) >> 15) * t));
    // Density is dimmed along with the colour. Outside the cone t and u are 0, so opacity,
    // highlight and reflection all vanish and the bubble leaves the picture as it was instead of
    // painting a black disc.
    dn = clamp15(trunc64((double)dn * t));
  }
  k.r = r;
  k.g = g;
  k.b = b;
  k.density = dn;
  k.t = t;
  k.u = u;
  // Points from the bubble to the source. light_z counts in frame widths, so it is turned into
  // pixels to match the other two axes.
  float lx = L.source_x - (float)k.ix, ly = L.source_y - (float)k.iy, lz = L.light_z * (float)L.width;
  const float ll = std::sqrt(lx * lx + ly * ly + lz * lz);
  if (ll > 0.0001f) {
    lx /= ll;
    ly /= ll;
    lz /= ll;
  }
  k.lx = lx;
  k.ly = ly;
  k.lz = lz;
  return k;
}

int64_t lit_opacity(int density, int u, double d, double shine, double min_bright, int intensity) {
  // Past 2^32 either factor caps the result; held there, the product stays
  // in 64 bits.
  const int64_t hold = (int64_t)1 << 32;
  const int64_t lit = std::max(-hold, std::min(hold, ((int64_t)density * u) >> 15));
  const int64_t shade = std::max(-hold, std::min(hold, trunc64((std::pow(d, shine) + min_bright) * intensity)));
  // With density 16384, u 32767, d 1, min_bright 0 and intensity 32767, lit is 16383, shade is
  // 32767 and the result 16382, about half of the 32768 that stands for opaque.
  const int64_t a = (lit * shade) >> 15;
  return a > 32768 ? 32768 : a;
}

void composite_bubble_cell(RgbaImage* out, int px, int py, int I, float nx, float ny, const BubbleLook& k,
                           const BubbleLight& L) {
  int64_t RR = 0, RG = 0, RB = 0, RL = 0;
  if (L.reflections && L.reflected) {
    // The normal picks the reflected pixel, so a bubble mirrors the whole frame: at a width of 720
    // nx = 0 reads column 360 and nx = 0.5 column 540. The clamp then uses the reflected image's
    // own size, which may differ from the frame's.
    int cx = (int)trunc64((nx + 1.0) * (L.width / 2));
    int cy = (int)trunc64((ny + 1.0) * (L.height / 2));
    cx = std::max(0, std::min(L.reflected->width - 1, cx));
    cy = std::max(0, std::min(L.reflected->height - 1, cy));
    const RgbaPixel& q = L.reflected->at(cx, cy);
    RR = clamp15(((int64_t)I * trunc64((float)q.r * k.t * L.ref_intensity)) >> 15);
    RG = clamp15(((int64_t)I * trunc64((float)q.g * k.t * L.ref_intensity)) >> 15);
    RB = clamp15(((int64_t)I * trunc64((float)q.b * k.t * L.ref_intensity)) >> 15);
    RL = (5 * RR + 8 * RG + 3 * RB) >> 4;
  }
  int64_t a, h;
  if (k.u >= 0) {
    // Completes the unit normal of a sphere facing the viewer. The inner max keeps rounding at the
    // rim from passing a negative number to sqrt.
    const float nz = std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny));
    float d = nz * k.lz + ny * k.ly + nx * k.lx;
    d = std::max(0.0f, std::min(1.0f, d));
    a = lit_opacity(k.density, k.u, d, L.shine, L.min_bright, I);
    h = std::min<int64_t>((int64_t)1 << 32, trunc64(std::pow((double)d, (double)L.highlight) * k.u));
  } else {
    a = ((int64_t)I * k.density) >> 15;
    if (a > 32768) a = 32768;
    h = 0;
  }
  RgbaPixel& p = out->at(px, py);
  // Blends by opacity, then adds highlight and reflection on top, so these show even on a thin
  // bubble. A pixel of 10000 under a colour of 20000 with a = 16384 becomes 15000 before the
  // additions.
  p.r = (uint16_t)clamp15((((int64_t)p.r * (32768 - a) + (int64_t)k.r * a) >> 15) + h + RR);
  p.g = (uint16_t)clamp15((((int64_t)p.g * (32768 - a) + (int64_t)k.g * a) >> 15) + h + RG);
  p.b = (uint16_t)clamp15((((int64_t)p.b * (32768 - a) + (int64_t)k.b * a) >> 15) + h + RB);
  p.a = (uint16_t)clamp15((int64_t)p.a + h + a + RL);
}

namespace {

// The sprite's first column and row at the bubble's centre; false when it
// misses the frame's columns or the band's rows.
bool place_sprite(const BubbleSprite* s, const BubbleLook& k, const BubbleLight& L, int first, int last, int* x0,
                  int* y0) {
  const int hw = s->width / 2, hh = s->height / 2;
  *x0 = k.ix - hw;
  *y0 = k.iy - hh;
  // For an even size the far edge tested is one cell beyond the sprite. The test may thus let
  // through a sprite that just misses, never drop one that touches; the callers still clip cell by
  // cell.
  return !(k.ix + hw < 0 || *x0 >= L.width || k.iy + hh < first || *y0 > last);
}

}  // namespace

void draw_bubble_sprite(RgbaImage* out, const BubbleSprite* s, const BubbleLook& k, const BubbleLight& L,
                        int first, int last) {
  int x0, y0;
  if (!place_sprite(s, k, L, first, last, &x0, &y0)) return;
  for (int sy = 0; sy < s->height; ++sy) {
    const int oy = y0 + sy;
    if (oy < first) continue;
    if (oy > last) break;
    for (int sx = 0; sx < s->width; ++sx) {
      const int ox = x0 + sx;
      if (ox < 0) continue;
      if (ox >= L.width) break;
      const int c = sy * s->width + sx;
      const int I = s->intensity[c];
      if (I == 0) continue;
      composite_bubble_cell(out, ox, oy, I, s->normal_x[c], s->normal_y[c], k, L);
    }
  }
}

void draw_burst_sprite(RgbaImage* out, const BubbleSprite* s, const BubbleLook& k, const BubbleLight& L, int first,
                       int last, const float* table, int* counter) {
  int x0, y0;
  if (!place_sprite(s, k, L, first, last, &x0, &y0)) return;
  const int hw = s->width / 2, hh = s->height / 2;
  // Source rows aren't clipped to the band, because the scatter can carry a cell from a row
  // outside into it. Only the landing point is tested against first and last.
  for (int sy = 0; sy < s->height; ++sy) {
    for (int sx = 0; sx < s->width; ++sx) {
      const int ox = x0 + sx;
      if (ox < 0) continue;
      if (ox >= L.width) break;
      const int c = sy * s->width + sx;
      const int I = s->intensity[c];
      // Faint cells drop out before a random number is drawn, so they don't advance the counter.
      if ((((int64_t)I * k.density) >> 15) < 11) continue;
      const float v = 2.0f * (bubble_next_random(table, counter) - 0.5f);
      if (!(v > L.burst_keep)) continue;
      // One factor serves both axes, so a cell flies straight out from the centre: 3 columns off
      // with sc = 1.5 and burst_extent = 2 lands 9 columns off. Several cells may land on one
      // pixel and are composited in turn.
      const float sc = 1.0f + bubble_next_random(table, counter);
      const int64_t tx = trunc64((float)(sx - hw) * sc * L.burst_extent + (float)k.ix);
      const int64_t ty = trunc64((float)(sy - hh) * sc * L.burst_extent + (float)k.iy);
      if (tx < 0 || tx >= L.width || ty < first || ty > last) continue;
      composite_bubble_cell(out, (int)tx, (int)ty, I, s->normal_x[c], s->normal_y[c], k, L);
    }
  }
}
