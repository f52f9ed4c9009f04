/*
 * Turns polylines into lists of unit-step points, and supplies the random variation given to
 * position, velocity and colour. The variation helpers come in two forms, one drawing from a
 * seeded generator and one from a RandomTable through a counter. Both forms advance the caller's
 * seed or counter, so the order and number of draws decide what later calls receive.
 */
#include "particle_pool.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "framework/random.h"
#include "fxnode.h"

// ---------------------------------------------------------------- polyline

namespace {

// Rounded ends beyond this bound lie far outside any frame; a segment is
// clipped to the square it bounds, which keeps its direction, so that
// conversions stay defined and steps fit 64-bit integers.
constexpr double kTraceBound = 1073741824.0;  // 2^30

// NaN fails both comparisons, so it takes the slower path that replaces it.
bool within_trace_bound(float v) { return v > -kTraceBound && v < kTraceBound; }

// Clips a + t (b - a), t in 0..1, to |x|, |y| <= kTraceBound; false when the
// segment misses the square.
bool clip_to_trace_bound(double* ax, double* ay, double* bx, double* by) {
  // t0..t1 is the part of the segment still inside, narrowed by each axis in turn. From x = 0 to
  // 2^31 the x axis gives -0.5..0.5, so t1 becomes 0.5 and the end lands on 2^30.
  double t0 = 0, t1 = 1;
  const double d[2] = {*bx - *ax, *by - *ay};
  const double a[2] = {*ax, *ay};
  for (int k = 0; k < 2; ++k) {
    if (d[k] == 0) {
      if (!(a[k] >= -kTraceBound && a[k] <= kTraceBound)) return false;
      continue;
    }
    double lo = (-kTraceBound - a[k]) / d[k], hi = (kTraceBound - a[k]) / d[k];
    if (lo > hi) std::swap(lo, hi);
    if (lo > t0) t0 = lo;
    if (hi < t1) t1 = hi;
  }
  if (!(t0 <= t1)) return false;
  // Both ends are computed from the original start before the outputs are overwritten.
  const double x0 = *ax + t0 * d[0], y0 = *ay + t0 * d[1];
  const double x1 = *ax + t1 * d[0], y1 = *ay + t1 * d[1];
  *ax = x0, *ay = y0, *bx = x1, *by = y1;
  return true;
}

// Non-finite coordinates: NaN counts as 0, infinities as the bound.
double finite_or_bound(float v) {
  if (std::isnan(v)) return 0;
  if (std::isinf(v)) return v < 0 ? -kTraceBound : kTraceBound;
  return v;
}

// Clamps even after clipping, because a + t * d may round slightly past the bound.
long long bounded_truncation(double v) {
  return (long long)std::min(kTraceBound, std::max(-kTraceBound, v));
}

}  // namespace

// Walks each segment in unit steps along its longer axis, emitting both ends, so a joint between
// two segments appears twice. A single point is copied unrounded. Output stops as soon as max
// points are stored.
int trace_polyline_points(const float* xs, const float* ys, int n, float* out_x, float* out_y, int max) {
  if (n < 1 || max < 1) return 0;
  if (n == 1) {
    out_x[0] = xs[0];
    out_y[0] = ys[0];
    return 1;
  }
  int stored = 0;
  auto emit = [&](long long x, long long y) {
    out_x[stored] = (float)x;
    out_y[stored] = (float)y;
    return ++stored == max;
  };
  for (int j = 0; j + 1 < n; ++j) {
    const float rx0 = xs[j] + 0.5f, ry0 = ys[j] + 0.5f;
    const float rx1 = xs[j + 1] + 0.5f, ry1 = ys[j + 1] + 0.5f;
    long long x, y, x1, y1;
    if (within_trace_bound(rx0) && within_trace_bound(ry0) && within_trace_bound(rx1) && within_trace_bound(ry1)) {
      x = (int)rx0, y = (int)ry0, x1 = (int)rx1, y1 = (int)ry1;
    } else {
      double ax = finite_or_bound(rx0), ay = finite_or_bound(ry0);
      double bx = finite_or_bound(rx1), by = finite_or_bound(ry1);
      if (!clip_to_trace_bound(&ax, &ay, &bx, &by)) {
        // Wholly outside: both ends pulled in onto the square.
        ax = std::min(kTraceBound, std::max(-kTraceBound, ax)), ay = std::min(kTraceBound, std::max(-kTraceBound, ay));
        bx = std::min(kTraceBound, std::max(-kTraceBound, bx)), by = std::min(kTraceBound, std::max(-kTraceBound, by));
      }
      x = bounded_truncation(ax), y = bounded_truncation(ay);
      x1 = bounded_truncation(bx), y1 = bounded_truncation(by);
    }
    const long long dx = x1 - x, dy = y1 - y;
    const long long adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const bool x_major = adx >= ady;
    const long long L = x_major ? adx : ady;
    // A segment that rounds to one point still emits two, its start and its end.
    if (L == 0) {
      if (emit(x, y) || emit(x, y)) return stored;
      continue;
    }
    const long long minor = x_major ? ady : adx;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    // Integer error term: each step adds twice the minor length, and a positive value triggers a
    // minor step. From (0,0) to (4,2) this visits (0,0), (1,0), (2,1), (3,1), (4,2).
    long long err = -L;
    for (long long i = 0; i <= L; ++i) {
      if (emit(x, y)) return stored;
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
  // The allocation in the constructor can fail, and then filling does nothing.
  if (!values) return;
  int state = seed;
  for (int i = 0; i < kRandomTableSize; ++i) values[i] = random_uniform(&state);
}

// The generator is taken by reference and advances with the fill, while the seed is a local copy.
void RandomTable::fill(int seed, MinimalStandardRandom& generator) {
  if (!values) return;
  int state = seed;
  for (int i = 0; i < kRandomTableSize; ++i) values[i] = generator.uniform(&state);
}

// Times one unit apart give seeds 10 apart: control 2 at time 5 gives -80.
int RandomTable::frame_seed(double seed_control, double time) { return (int)(0.0 - (seed_control + time + 1.0) * 10.0); }

float RandomTable::next_warned(int* counter, const char* warning) const {
  if (in_parallel) msgwarn(warning);
  // Increments before reading, so a counter starting at 0 first reads entry 1. The reset to 0
  // keeps the int from overflowing. The update is not atomic, hence the warning in parallel
  // regions.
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

// A draw of 0.75 with centre 10 and range 2 gives 11.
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
  // Draws candidates from a square and retries until one falls inside, so the number of draws
  // varies. With radius 10 and aspect 2, an x offset of 8 counts as 16 and is rejected, while 4
  // with no y offset passes. Radius 0 accepts the first candidate.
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
  // Replaces the old colour rather than adding to it. Variation 0.1 with a draw of 0.75 adds about
  // 1638 to the base; nothing is clamped here.
  for (int k = 0; k < 4; ++k) *out[k] = (2.0f * draw() - 1.0f) * s.variation * 32767.0f + s.base[k];
  // The fifth and last draw shifts all four channels, alpha included, by the same amount.
  const float m = (2.0f * draw() - 1.0f) * s.mono_variation * 32767.0f;
  for (int k = 0; k < 4; ++k) *out[k] += m;
}

// Undoes the aspect scaling before taking the length: vx = 6, vy = 4 with pa = 2, ay = 1 gives 5.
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
  // The speed must be taken before vx and vy are overwritten. The first draw is kept for the
  // angle, where spread 0.25 allows about 45 degrees either way.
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
  // Weighs vx by aspect_y, where the generator form uses pixel_aspect for both components; with
  // equal positive aspects the two base angles agree.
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
  // sysconf returns -1 when it cannot tell, which becomes one processor.
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : (int)n;
}
