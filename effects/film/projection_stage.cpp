/*
 * Shifts the frame by whole pixels and then multiplies it by a lamp gain that depends on the
 * distance from the centre. Each half first works out a small value for the frame, WeaveOffset or
 * ProjectionLamp, and then applies it by rows, so the row functions share nothing that changes and
 * bands can run side by side. Only projection_lamp uses the generator, so it is called once per
 * frame, ahead of the rows.
 */
#include "projection_stage.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/controls.h"
#include "framework/row_split.h"
#include "imagelib/noise_table.h"

namespace {

// trunc(v), held within +-2^40 (0 for NaN): far beyond any frame.
int64_t trunc64(float v) {
  const float lim = 1099511627776.0f;
  if (!(v == v)) return 0;
  if (v >= lim) return (int64_t)lim;
  if (v <= -lim) return -(int64_t)lim;
  return (int64_t)v;
}

// Offsets far beyond any image stay far beyond it.
int clamp_shift(int64_t v) {
  const int64_t lim = 1 << 30;
  return (int)(v > lim ? lim : v < -lim ? -lim : v);
}

// A shift beyond the image moves everything out: keep it within +-(size + 1).
int bounded_shift(int64_t v, int size) {
  // Keeps y - dy and w + dx from overflowing. For size 100 a shift of 5000 becomes 101, which
  // still leaves no source pixel in the frame.
  const int64_t lim = (int64_t)size + 1;
  return (int)(v > lim ? lim : v < -lim ? -lim : v);
}

inline uint16_t clamp15(float v) {
  if (!(v >= 0)) return 0;
  if (v > 32767.0f) return 32767;
  return (uint16_t)(int)v;
}

}  // namespace

WeaveOffset weave_offset(const float* T, int f, float u, float S, float W) {
  WeaveOffset o;
  // A positive amplitude counts only beside a positive or zero one: S = 2 with W = -1 gives no
  // weave at all.
  const bool both = S > 0 && W > 0;
  const bool sprocket = both || (S > 0 && W == 0);
  const bool film = both || (W > 0 && S == 0);
  if (!sprocket && !film) return o;
  const uint32_t k = (uint32_t)(f % 12), uf = (uint32_t)f;
  int64_t dx = 0, dy = 0;
  if (sprocket) {
    // Truncated before adding, so parts of 0.6 and 0.6 give 0, not 1. An entry of 0.35 with u = 20
    // and S = 0.5 is 3.5, a shift of 3.
    dx += trunc64(noise_at(T, k) * u * S);
    dy += trunc64(noise_at(T, 5u * k) * u * S);
  }
  if (film) {
    dx += trunc64(noise_at(T, both ? 2u * uf : uf) * u * W);
    dy += trunc64(noise_at(T, both ? 10u * uf : 5u * uf) * u * W);
  }
  o.dx = clamp_shift(dx);
  o.dy = clamp_shift(dy);
  o.moved = true;
  return o;
}

void weave_rows(RgbaImage* dest, const RgbaImage* source, const WeaveOffset& o, int first, int last) {
  const int w = dest->width, h = dest->height;
  const int dx = bounded_shift(o.dx, w), dy = bounded_shift(o.dy, h);
  // Source columns x - dx inside 0..w-1: x in [x0, x1).
  const int x0 = dx > 0 ? (dx < w ? dx : w) : 0;
  // With w = 100, dx = 3 fills columns 3 to 99 from source 0 to 96, and dx = -3 fills 0 to 96 from
  // 3 to 99. The two clears and the copy cover the whole row, so dest needs no clearing first.
  const int x1 = dx < 0 ? (w + dx > 0 ? w + dx : 0) : w;
  for (int y = first; y <= last; ++y) {
    RgbaPixel* d = dest->row(y);
    const int sy = y - dy;
    if (sy < 0 || sy >= h || x1 <= x0) {
      std::memset(d, 0, sizeof(RgbaPixel) * (size_t)w);
      continue;
    }
    const RgbaPixel* s = source->row(sy);
    std::memset(d, 0, sizeof(RgbaPixel) * (size_t)x0);
    std::memcpy(d + x0, s + (x0 - dx), sizeof(RgbaPixel) * (size_t)(x1 - x0));
    std::memset(d + x1, 0, sizeof(RgbaPixel) * (size_t)(w - x1));
  }
}

void weave_image(RgbaImage* dest, const RgbaImage* source, const WeaveOffset& o) {
  if (!o.moved) {
    dest->copy_from(*source);
    return;
  }
  run_rows_fn(dest->height, [&](int a, int b) { weave_rows(dest, source, o, a, b); });
}

ProjectionLamp projection_lamp(const ProjectionSettings& s, MinimalStandardRandom& rng, int* seed) {
  ProjectionLamp lamp;
  const float d = s.dim * 0.01f;
  float D = 1 - d;
  lamp.on = s.projection && D < 1;
  if (!lamp.on) return lamp;
  if (s.auto_flicker && (s.frame & 1)) {
    const float v = rng.uniform(seed);
    // Flicker only brightens the edge: dim 80 and v = 0.5 give about 0.2 + 0.1 = 0.3. The lift
    // below is taken from this new D and shrinks to about 0.07.
    D = 1 - d + 0.25f * v * d;
  }
  lamp.dim_factor = D;
  lamp.lamp_lift = (1 - D) * 0.1f;
  lamp.radius = s.radius;
  lamp.aspect = s.aspect;
  lamp.aspect2 = s.aspect2;
  lamp.film_type = s.film_type;
  return lamp;
}

void projection_rows(RgbaImage* dest, const RgbaImage* source, const ProjectionLamp& lamp, int first, int last) {
  const int w = dest->width, h = dest->height;
  const double hw = w / 2.0, hh = h / 2.0;
  const float D = lamp.dim_factor, l = lamp.lamp_lift, R = lamp.radius;
  const float reach = R * (float)w * 0.5f;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = source->row(y);
    RgbaPixel* d = dest->row(y);
    const double ddy = (y - hh) / lamp.aspect;
    for (int x = 0; x < w; ++x) {
      float F = 1;
      // A radius of 0 would divide by zero; F stays 1 and the whole frame gets the edge gain.
      if (R != 0) {
        const double ddx = (x - hw) / lamp.aspect2;
        F = (float)std::sqrt(ddx * ddx + ddy * ddy) / reach;
        if (F > 1) F = 1;
      }
      // With D = 0.2 and lift 0.08, F = 0.9 gives K = 0.7 and a gain of 0.78. Below F = 0.84 K is
      // held at 1, so the gain is 1.08 and bright samples saturate.
      float K = (1 - F) * 5 + D;
      if (K > 1) K = 1;
      // No lift where K is 0 or less, so a lamp dimmed by 100 percent leaves the edge fully black.
      const float g = K > 0 ? K + l : K;
      if (lamp.film_type == 2) {
        const uint16_t v = clamp15(s[x].r * g);
        d[x].r = d[x].g = d[x].b = v;
        d[x].a = clamp15(s[x].a * g);
      } else {
        d[x].r = clamp15(s[x].r * g);
        d[x].g = clamp15(s[x].g * g);
        d[x].b = clamp15(s[x].b * g);
        d[x].a = clamp15(s[x].a * g);
      }
    }
  }
}

void project_image(RgbaImage* dest, const RgbaImage* source, const ProjectionLamp& lamp) {
  run_rows_fn(dest->height, [&](int a, int b) { projection_rows(dest, source, lamp, a, b); });
}
