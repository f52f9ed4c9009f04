// Pieces the weather simulations (Snow, Rain, Smoke) share in their frame
// and step: the emitter line, the pre-roll length, the push of a wind cone and the death of a record.
#pragma once

#include <cmath>
#include <cstdint>

#include "effects/simulation/step_numbers.h"
#include "framework/rgba_image.h"
#include "imagelib/particle_pool.h"

// The line from (x0, y0) to (x1, y1), fractions of a width x height frame,
// as whole pixel points (both ends; equal ends give their point twice).
inline int trace_emitter_line(double x0, double y0, double x1, double y1, int width, int height, float* xs,
                              float* ys, int max) {
  const float ex[2] = {(float)(width * x0), (float)(width * x1)};
  const float ey[2] = {(float)(height * y0), (float)(height * y1)};
  return trace_polyline_points(ex, ey, 2, xs, ys, max);
}

// "PreRoll" held to 0..1000 steps.
inline int preroll_steps(int v) { return v < 0 ? 0 : (v > 1000 ? 1000 : v); }

// Degrees to radians as the weather steps convert angle controls (the whole
// and the half angle).
constexpr double kDegree = 0.017453292522222223;
constexpr double kHalfDegree = 0.00872663888888889;

// A control value, or `fallback` where it is not finite.
inline float finite_or(double v, float fallback) { return std::isfinite(v) ? (float)v : fallback; }

// (dx, dy) scaled to unit length; a zero vector stays zero.
inline void normalise_direction(float* dx, float* dy) {
  const float len = std::sqrt(*dx * *dx + *dy * *dy);
  if (len > 0) {
    *dx /= len;
    *dy /= len;
  }
}

// The wind cone: with d the unit direction from the wind origin to (x, y)
// and c = d . direction, a point inside the cone (c > cone) moves along the
// direction by (c - cone) / max(1 - cone, 0.000001) x c x speed.
inline void push_by_wind_cone(float* x, float* y, float origin_x, float origin_y, float dir_x, float dir_y,
                              float cone, float speed) {
  float dx = *x - origin_x, dy = *y - origin_y;
  normalise_direction(&dx, &dy);
  const float c = dx * dir_x + dy * dir_y;
  if (!(c > cone)) return;
  const float room = 1.0f - cone > 0.000001f ? 1.0f - cone : 0.000001f;
  const float k = (c - cone) / room * c;
  *x += dir_x * k * speed;
  *y += dir_y * k * speed;
}

// Moves the record at *link from the live list to the free list.
template <class R>
void retire_particle(R** link, ParticlePool<R>* pool) {
  R* r = *link;
  *link = r->next;
  r->next = pool->free_list;
  pool->free_list = r;
  --pool->live_count;
}

// Noise is sampled only at coordinates it can hash: a particle flung out to
// huge or non-finite positions gets no swirl.
inline bool noise_coordinates_ok(float x, float y, float z) {
  return std::fabs(x) < 1e7f && std::fabs(y) < 1e7f && std::fabs(z) < 1e7f;
}
