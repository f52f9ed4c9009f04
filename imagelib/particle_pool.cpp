#include "particle_pool.h"

#include <unistd.h>

#include <cmath>

#include "framework/random.h"
#include "fxnode.h"

// ---------------------------------------------------------------- polyline

int trace_polyline_points(const float* xs, const float* ys, int n, float* out_x, float* out_y, int max) {
  if (n < 1 || max < 1) return 0;
  if (n == 1) {
    out_x[0] = xs[0];
    out_y[0] = ys[0];
    return 1;
  }
  int stored = 0;
  auto emit = [&](int x, int y) {
    if (stored < max) {
      out_x[stored] = (float)x;
      out_y[stored] = (float)y;
      ++stored;
    }
  };
  for (int j = 0; j + 1 < n; ++j) {
    int x = (int)(xs[j] + 0.5f), y = (int)(ys[j] + 0.5f);
    const int x1 = (int)(xs[j + 1] + 0.5f), y1 = (int)(ys[j + 1] + 0.5f);
    const int dx = x1 - x, dy = y1 - y;
    const int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const bool x_major = adx >= ady;
    const int L = x_major ? adx : ady;
    if (L == 0) {
      emit(x, y);
      emit(x, y);
      continue;
    }
    const int minor = x_major ? ady : adx;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    int err = -L;
    for (int i = 0; i <= L; ++i) {
      emit(x, y);
      err += 2 * minor;
      if (x_major)
        x += sx;
      else
        y += sy;
      if (err > 0) {
        if (x_major)
          y += sy;
        else
          x += sx;
        err -= 2 * L;
      }
    }
  }
  return stored;
}

// ---------------------------------------------------------------- random table

RandomTable::RandomTable() { values = (float*)std::calloc(kRandomTableSize, sizeof(float)); }

RandomTable::~RandomTable() { std::free(values); }

void RandomTable::fill(int seed) {
  if (!values) return;
  int state = seed;
  for (int i = 0; i < kRandomTableSize; ++i) values[i] = random_uniform(&state);
}

int RandomTable::frame_seed(double seed_control, double time) { return (int)(0.0 - (seed_control + time + 1.0) * 10.0); }

float RandomTable::next_warned(int* counter, const char* warning) const {
  if (in_parallel) msgwarn(warning);
  ++*counter;
  if (*counter > 1000000000) *counter = 0;
  return values[*counter & kRandomTableMask];
}

float RandomTable::part_rand_01(int* counter) const {
  return cap(next_warned(counter, "part_rand_01() called with MP region!\n"));
}

float RandomTable::part_rand_11(int* counter) const {
  return 2.0f * next_warned(counter, "part_rand_11() called with MP region!\n") - 1.0f;
}

float RandomTable::part_var_1(float centre, float range, int* counter) const {
  return centre + range * (2.0f * next_warned(counter, "part_var_1() called with MP region!\n") - 1.0f);
}

// ---------------------------------------------------------------- birth variation

namespace {

struct GeneratorDraw {
  int* seed;
  float operator()() const { return random_uniform(seed); }
};

struct TableDraw {
  const RandomTable& table;
  int* counter;
  float operator()() const { return table.next_plain(counter); }
};

template <class Draw>
void ellipse_point(float* x, float* y, float radius, double pixel_aspect, Draw draw) {
  // A negative (or undefined) radius would never accept a candidate.
  if (!(radius > 0.0f)) radius = 0.0f;
  for (;;) {
    const float u = draw();
    const float v = draw();
    const float cx = *x + radius * (2.0f * u - 1.0f);
    const float cy = *y + radius * (2.0f * v - 1.0f);
    const double dx = pixel_aspect * (double)(cx - *x), dy = (double)(cy - *y);
    if (std::sqrt(dx * dx + dy * dy) <= (double)radius) {
      *x = cx;
      *y = cy;
      return;
    }
  }
}

template <class Draw>
void colour_jitter(const ColourJitter& s, float* r, float* g, float* b, float* a, Draw draw) {
  float* out[4] = {r, g, b, a};
  for (int k = 0; k < 4; ++k) *out[k] = (2.0f * draw() - 1.0f) * s.variation * 32767.0f + s.base[k];
  const float m = (2.0f * draw() - 1.0f) * s.mono_variation * 32767.0f;
  for (int k = 0; k < 4; ++k) *out[k] += m;
}

inline double speed_of(float vx, float vy, double pa, double ay) {
  return std::sqrt((double)vx * vx / (pa * pa) + (double)vy * vy / (ay * ay));
}

}  // namespace

void random_in_ellipse(float* x, float* y, float radius, double pixel_aspect, int* seed) {
  ellipse_point(x, y, radius, pixel_aspect, GeneratorDraw{seed});
}

void random_in_ellipse(float* x, float* y, float radius, double pixel_aspect, const RandomTable& table,
                       int* counter) {
  ellipse_point(x, y, radius, pixel_aspect, TableDraw{table, counter});
}

void perturb_velocity(float* vx, float* vy, float speed_variation, float spread, float scale, double pixel_aspect,
                      double aspect_y, int* seed) {
  const float u1 = random_uniform(seed);
  const float u2 = random_uniform(seed);
  const double pa = pixel_aspect;
  const double speed = ((double)u2 * speed_variation + 1.0) * speed_of(*vx, *vy, pa, aspect_y) * scale;
  const float angle =
      (float)((2.0 * u1 - 1.0) * spread * 3.141592 + std::atan2(pa * (double)*vy, pa * (double)*vx));
  *vx = (float)(speed * std::cos((double)angle));
  *vy = (float)(speed * std::sin((double)angle) * pa);
}

void perturb_velocity(float* vx, float* vy, float speed_variation, float spread, float scale, double pixel_aspect,
                      double aspect_y, const RandomTable& table, int* counter) {
  const float u1 = table.next_plain(counter);
  float u2 = table.next_plain(counter);
  if (u2 > 0.999999f) u2 = 0.999999f;
  const double pa = pixel_aspect;
  const double speed = ((double)u2 * speed_variation + 1.0) * speed_of(*vx, *vy, pa, aspect_y) * scale;
  const double angle = std::atan2(pa * (double)*vy, aspect_y * (double)*vx) + (2.0 * u1 - 1.0) * spread * 3.141592;
  *vx = (float)(speed * std::cos(angle));
  *vy = (float)(speed * std::sin(angle) * pa);
}

void jitter_colour(const ColourJitter& settings, float* r, float* g, float* b, float* a, int* seed) {
  colour_jitter(settings, r, g, b, a, GeneratorDraw{seed});
}

void jitter_colour(const ColourJitter& settings, float* r, float* g, float* b, float* a, const RandomTable& table,
                   int* counter) {
  colour_jitter(settings, r, g, b, a, TableDraw{table, counter});
}

// ---------------------------------------------------------------- system

int get_processor_count() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : (int)n;
}
