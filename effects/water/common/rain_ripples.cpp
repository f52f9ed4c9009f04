/*
 * Keeps a list of ripples through birth, ageing, drawing and removal. Each frame
 * spawn_rain_ripples adds and ages them, after preroll_rain_ripples has rebuilt the list on a
 * restart. A height pass then marks the faded ripples and sums the rest into a plane, which feeds
 * either RainHeights or write_height_map, and retire_rain_ripples erases the marked ones. All
 * steps share RainState, whose size, table, rate, endurance and random state must be set before
 * spawning.
 */
#include "rain_ripples.h"

#include <algorithm>
#include <cmath>

#include "framework/controls.h"
#include "framework/row_split.h"
#include "framework/random.h"
#include "sine_table_1024.h"

namespace {

// Amplitude at which a ripple counts as gone. It matches the 0.004 in spawn_one's decay, so a
// ripple fades out when its age reaches the endurance; change both together.
constexpr float kGone = 0.004f;

// u' = u x 32767 / 32768: one draw in [0, 1).
float draw(RainState& s) { return random_uniform(&s.random_state) * 32767.0f / 32768.0f; }

// A frame's count of new ripples, at most what the list can hold (a stored
// node may hold any rate).
int ripple_count(float rate, float jitter) {
  const float c = rate * 10 + jitter;
  // Written as a negation so that a NaN also gives no ripples. The upper limit is tested before
  // the cast because converting an oversized float to int is undefined.
  if (!(c > 0)) return 0;
  return c >= (float)kMaxRainRipples ? (int)kMaxRainRipples : (int)c;
}

void spawn_one(RainState& s, int frame) {
  RainRipple r;
  r.birth_frame = frame;
  r.finished = 0;
  // Each ripple takes three draws in the order x, y, speed. Another order or number of draws
  // changes every later ripple of the same random state.
  const float u = draw(s), v = draw(s);
  if (s.mapped) {
    r.x = (u - 0.5f) * s.spread_x + 0.5f;
    r.y = (v - 0.5f) * s.spread_y + 0.5f;
  } else {
    r.x = u;
    // Centres cover a square one frame width high, centred on the frame. At H/W = 0.5625 y runs
    // from about -0.22 to 0.78, so rings can also enter from above and below.
    r.y = v - (1 - (float)s.height / (float)s.width) / 2;
  }
  const float inv = 1.0f / s.endurance;
  r.decay = (float)(-std::log(0.004) * inv);
  // By the end of its life the ring reaches 1 to 1.5 times the radius: radius 0.1 and endurance 2
  // give speeds of 0.05 to 0.075.
  r.speed = inv * (s.radius + draw(s) * s.radius * 0.5f);
  s.ripples.push_back(r);
}

void age_all(RainState& s, int frame) {
  for (RainRipple& r : s.ripples) {
    // Age is taken from the birth frame, not accumulated, so ageing twice for one frame changes
    // nothing.
    r.age = (float)(frame - r.birth_frame) * 0.05f;
    r.amplitude = std::exp(-r.age * r.decay);
  }
}

void keep_under_cap(RainState& s) {
  if (s.ripples.size() <= kMaxRainRipples) return;
  // New ripples are pushed at the back, so the front holds the oldest.
  s.ripples.erase(s.ripples.begin(), s.ripples.begin() + (s.ripples.size() - kMaxRainRipples));
  if (!s.cap_warned) {
    msgwarn("Rain: more than 100000 ripples; the oldest are dropped.");
    s.cap_warned = true;
  }
}

template <class Pred>
void remove_if(RainState& s, Pred p) {
  s.ripples.erase(std::remove_if(s.ripples.begin(), s.ripples.end(), p), s.ripples.end());
}

// The ring's value at signed distance s = d - R behind the front (s <= 0).
inline float ring(const float* table, float s, float k, float a) {
  const float t = s * k;
  const float f = (t - std::trunc(t)) * kSineTableSize;
  // Rejects NaN and infinity before the cast to an index.
  if (!(f > -kSineTableSize && f < kSineTableSize)) return 0;
  int j = (int)f;
  if (j < 0) j += kSineTableSize;
  return table[j] * a;
}

// The ripple's pixel box, clamped; false when it misses the frame (or is
// not a number).
bool clamp_box(float& x0, float& x1, float& y0, float& y1, int W, int H) {
  if (x0 < 0) x0 = 0;
  if (x1 >= W) x1 = (float)W;
  if (y0 < 0) y0 = 0;
  if (y1 >= H) y1 = (float)(H - 1);
  // Comparisons with NaN are false, so a box that is not a number is refused too. The callers rely
  // on these limits for their plane indices: x1 is exclusive and at most W, y1 is inclusive and at
  // most H - 1.
  return x0 < W && y0 < H && x1 >= 0 && y1 >= 0;
}

// Marks the faded ripples finished (the drawing skips them).
void mark_faded(RainState& s) {
  for (RainRipple& r : s.ripples)
    if (r.amplitude < kGone) r.finished = 1;
}

}  // namespace

// Only the sum counts: seed 557 at frame 10 and seed 558 at frame 9 give the same state.
int rain_random_state(double seed, double time) { return saturate_int(std::trunc(-(seed + time))); }

void spawn_rain_ripples(RainState& s, int frame) {
  // Ripples from later frames would get a negative age and an amplitude above 1.
  remove_if(s, [&](const RainRipple& r) { return r.birth_frame > frame; });
  float jitter = 0;
  if (s.rate > 0.0001f) jitter = (random_uniform(&s.random_state) * 32767 - 16383) / 8192;
  const int count = ripple_count(s.rate, jitter);
  for (int i = 0; i < count; ++i) spawn_one(s, frame);
  keep_under_cap(s);
  age_all(s, frame);
}

void preroll_rain_ripples(RainState& s, int first_frame, int end_frame) {
  s.ripples.clear();
  s.cap_warned = false;
  // Stops before end_frame, whose ripples the following spawn_rain_ripples call adds. Fading and
  // removal run for each frame, as no height pass does it here.
  for (int g = first_frame; g < end_frame; ++g) {
    float jitter = 0;
    // A wider spread than in spawn_rain_ripples: rate 2 gives about 10 to 30 ripples a frame here,
    // against 18 to 22 there.
    if (s.rate > 0.1f) jitter = (random_uniform(&s.random_state) * 32767 - 16383) * 10 / 16384;
    const int count = ripple_count(s.rate, jitter);
    for (int i = 0; i < count; ++i) spawn_one(s, g);
    keep_under_cap(s);
    age_all(s, g);
    mark_faded(s);
    remove_if(s, [](const RainRipple& r) { return r.finished != 0; });
  }
}

void add_ripple_heights(RainState& s, float* plane, float p) {
  const int W = s.width, H = s.height;
  std::fill(plane, plane + (size_t)W * H, 0.0f);
  const float k = s.impact * 10;
  const float col_step = 1.0f / (float)(W - 1);
  const float row_step = ((float)H / (float)W) / (float)(H - 1);
  // Marking comes before the split, so the workers only read the list and write to separate rows.
  mark_faded(s);
  // Each worker adds every live ripple to its own rows, newest first, so a
  // pixel's sum has the same order on any split; a box's row position is
  // stepped from its top row on every worker alike.
  run_rows_fn(H, [&](int first, int last) {
    for (auto it = s.ripples.rbegin(); it != s.ripples.rend(); ++it) {
      const RainRipple& r = *it;
      if (r.amplitude < kGone) continue;
      // The table peaks at 0.5 and is read backwards from the front, so -2 restores both full
      // amplitude and sign.
      const float a = r.amplitude * -2;
      const float R = r.speed * r.age;
      const float Rp = R * W, cx = r.x * W, cy = r.y * W;
      float x0 = cx - Rp, x1 = cx + Rp, y0 = cy - Rp * p, y1 = cy + Rp * p;
      if (!clamp_box(x0, x1, y0, y1, W, H)) continue;
      float py = y0 * row_step;
      for (int row = (int)y0; row <= y1 && row <= last; ++row, py += row_step) {
        if (row < first) continue;
        float* out = plane + (size_t)row * W;
        // The box was stretched by p in rows; dividing here undoes that, so the distance is
        // measured on a round ring.
        const float dy = (r.y - py) / p;
        float px = x0 * col_step;
        for (int col = (int)x0; col < x1; ++col, px += col_step) {
          const float dx = r.x - px;
          const float d = std::sqrt(dx * dx + dy * dy) - R;
          if (d <= 0) out[col] += ring(s.sine_table, d, k, a);
        }
      }
    }
  });
}

float rain_fade_factor(const RainFade& f, float c) {
  const float lo = f.low, hi = f.high;
  switch (f.direction) {
    case 1:
    case 3:
      if (c > hi) return 0;
      if (c < lo) return 1;
      return hi - lo > 0 ? 1 - (c - lo) / (hi - lo) : 1;
    // For these directions low is the upper bound: low 0.75, high 0.25 and c 0.35 give 0.2.
    case 2:
    case 4:
      if (c > lo) return 1;
      if (c < hi) return 0;
      return lo - hi > 0 ? (c - hi) / (lo - hi) : 1;
    default:
      return 1;
  }
}

void add_ripple_heights_mapped(RainState& s, float* plane, const ProjectiveMap& to_frame,
                               const ProjectiveMap& to_water, float q, const RainFade& fade) {
  const int W = s.width, H = s.height;
  std::fill(plane, plane + (size_t)W * H, 0.0f);
  const float k = s.impact * 10;
  const float col_step = 1.0f / (float)(W - 1), row_step = 1.0f / (float)(H - 1);
  mark_faded(s);
  // Split by rows as in add_ripple_heights.
  run_rows_fn(H, [&](int first, int last) {
    for (auto it = s.ripples.rbegin(); it != s.ripples.rend(); ++it) {
      const RainRipple& r = *it;
      if (r.amplitude < kGone) continue;
      // Directions 1 and 2 fade along y, 3 and 4 along x; 0 gives 1 whichever coordinate is
      // passed.
      const float f = rain_fade_factor(fade, fade.direction <= 2 ? r.y : r.x);
      const float a = r.amplitude * -2 * f;
      const float R = r.speed * r.age;
      const double corners[4][2] = {
          {r.x - R, r.y - q * R}, {r.x + R, r.y - q * R}, {r.x + R, r.y + q * R}, {r.x - R, r.y + q * R}};
      double m[4][2];
      to_frame.map_points(corners, m, 4);
      // Perspective turns the ring's square into a general quadrilateral, so the box spans the
      // extremes of all four mapped corners.
      double lx = m[0][0], hx = m[0][0], ly = m[0][1], hy = m[0][1];
      for (int i = 1; i < 4; ++i) {
        lx = std::min(lx, m[i][0]);
        hx = std::max(hx, m[i][0]);
        ly = std::min(ly, m[i][1]);
        hy = std::max(hy, m[i][1]);
      }
      float x0 = (float)(W * lx), x1 = (float)(W * hx), y0 = (float)(H * ly), y1 = (float)(H * hy);
      if (!clamp_box(x0, x1, y0, y1, W, H)) continue;
      float fy = y0 * row_step;
      for (int row = (int)y0; row <= y1 && row <= last; ++row, fy += row_step) {
        if (row < first) continue;
        float* out = plane + (size_t)row * W;
        float fx = x0 * col_step;
        for (int col = (int)x0; col < x1; ++col, fx += col_step) {
          const double uv[1][2] = {{fx, fy}};
          double w[1][2];
          // Mapping each pixel back to the water plane keeps the ring test there the same as in
          // the flat case.
          to_water.map_points(uv, w, 1);
          const float dx = r.x - (float)w[0][0], dy = r.y - (float)w[0][1];
          const float d = std::sqrt(dx * dx + dy * dy) - R;
          if (d <= 0) out[col] += ring(s.sine_table, d, k, a);
        }
      }
    }
  });
}

void retire_rain_ripples(RainState& s) {
  // Relies on the flags set by a height pass; it does not test amplitudes itself.
  remove_if(s, [](const RainRipple& r) { return r.finished != 0; });
}

void write_height_map(const float* plane, RgbaImage* out) {
  const int W = out->width, H = out->height;
  for (int y = 0; y < H; ++y) {
    RgbaPixel* o = out->row(y);
    const float* h = plane + (size_t)y * W;
    for (int x = 0; x < W; ++x) {
      // Still water, height 0, becomes 16383.
      const float v = (h[x] + 0.5f) * 32767;
      const uint16_t c = !(v > 0) ? 0 : v >= 32767 ? 32767 : (uint16_t)(int)v;
      o[x] = {c, c, c, c};
    }
  }
}

void RainHeights::height_row(int y, float* row, const WaterSurface& s) const {
  const float* h = ripple_plane + (size_t)y * s.width;
  // Overlapping rings add up, so the scaled sum can leave 0..1. With wave_height 0.02 a sum of 3
  // gives 0.56.
  for (int x = 0; x < s.width; ++x) row[x] = std::min(std::max(wave_height * h[x] + 0.5f, 0.0f), 1.0f);
}
