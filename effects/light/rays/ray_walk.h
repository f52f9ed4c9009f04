// Light rays cast across a frame: each ray walks from its start to its end,
// gathering what a sampler reads along the way, and deposits its running
// colour into per-pixel sums and hit counts. Every worker walks every ray
// and deposits only into its own rows, so the sums do not depend on how
// the rows are split.
#pragma once

#include <cmath>
#include <memory>
#include <new>

#include "framework/rgba_image.h"
#include "framework/row_split.h"
#include "fxnode.h"

// Per-pixel red, green and blue sums and hit counts of a W x H frame.
struct RaySums {
  RaySums(int width, int height);
  ~RaySums();
  RaySums(const RaySums&) = delete;
  RaySums& operator=(const RaySums&) = delete;
  bool valid() const { return red && green && blue && count; }

  int width, height;
  float* red = nullptr;
  float* green = nullptr;
  float* blue = nullptr;
  int* count = nullptr;
};

// Rows first..last of `image`: the average each reached pixel received,
// clamped to 0..32767 and truncated; 0 where no ray went; alpha 0.
void normalise_ray_sums(const RaySums& sums, RgbaImage* image, int first_row, int last_row);

// The colour a ray's brightness is painted in: the chosen colour's red,
// green and blue (15-bit) when the colour choice is 1 (a single colour),
// else full white, the rays then taking their colour from a picture.
inline void ray_box_colour(int colour_choice, int r, int g, int b, float box[3]) {
  const bool single = colour_choice == 1;
  box[0] = single ? (float)r : 32767.0f;
  box[1] = single ? (float)g : 32767.0f;
  box[2] = single ? (float)b : 32767.0f;
}

// Calls target(x, y) for every border pixel in turn: row 0 from column 0
// on, column W - 1 from row 0 on, row H - 1 from column W - 1 back, column 0
// from row H - 1 back (2W + 2H targets; corners twice).
template <class Target>
void for_each_border_pixel(int width, int height, Target target) {
  for (int x = 0; x < width; ++x) target(x, 0);
  for (int y = 0; y < height; ++y) target(width - 1, y);
  for (int x = width - 1; x >= 0; --x) target(x, height - 1);
  for (int y = height - 1; y >= 0; --y) target(0, y);
}

// A ray to cast: its ends in pixels and its weight.
struct RaySpec {
  float x0, y0, x1, y1, weight;
};

// How the rays gather: whether the running colour decays by `decay` after
// every step. The effect's sample(xi, yi, rgb) gives the colour at a pixel
// inside the frame (before the ray's weight), and fade(i, n, x, y) the share
// of the running colour deposited at step i of n (clamped to 0..1 here).
struct RayWalk {
  bool decays = false;
  float decay = 0;
};

// One of a ray's four walks: both ends offset by (0, 0), (0.25, 0), (0,
// 0.25) or (0.25, 0.25); n + 1 steps of (sx, sy) from (ax, ay). False for a
// walk of no length (or of no finite length), which ends the ray.
struct SubWalk {
  float ax, ay, sx, sy;
  int n;
};
inline bool ray_sub_walk(const RaySpec& r, int k, SubWalk* w) {
  static const float kOffset[4][2] = {{0, 0}, {0.25f, 0}, {0, 0.25f}, {0.25f, 0.25f}};
  w->ax = r.x0 + kOffset[k][0];
  w->ay = r.y0 + kOffset[k][1];
  const float dx = (r.x1 + kOffset[k][0]) - w->ax, dy = (r.y1 + kOffset[k][1]) - w->ay;
  const float span = std::fmax(std::fabs(dx), std::fabs(dy));
  if (!(span < 1e9f)) return false;
  w->n = (int)std::ceil(span);
  if (w->n == 0) return false;
  w->sx = dx / w->n;
  w->sy = dy / w->n;
  return true;
}

// Where a walk stands before step i.
struct WalkState {
  int i;
  float x, y;
  float run[3];
};

// Walks on from `s`, depositing into rows first_row..end_row - 1 only, and
// stops where it can deposit nothing more there (it has left those rows for
// good).
template <class Sample, class Fade>
void walk_from(RaySums& sums, const SubWalk& w, float weight, const RayWalk& how, WalkState s, int first_row,
               int end_row, Sample& sample, Fade& fade) {
  const int W = sums.width, H = sums.height;
  for (; s.i <= w.n; ++s.i) {
    const int xi = (int)s.x, yi = (int)s.y;
    if ((w.sy > 0 && yi >= end_row) || (w.sy < 0 && yi < first_row) ||
        (w.sy == 0 && (yi < first_row || yi >= end_row)))
      break;
    if (xi >= 0 && xi < W && yi >= 0 && yi < H) {
      float c[3];
      sample(xi, yi, c);
      s.run[0] += c[0] * weight;
      s.run[1] += c[1] * weight;
      s.run[2] += c[2] * weight;
      if (yi >= first_row && yi < end_row) {
        float t = fade(s.i, w.n, s.x, s.y);
        t = !(t > 0) ? 0.0f : t > 1 ? 1.0f : t;
        const size_t k = (size_t)yi * W + xi;
        sums.red[k] += t * s.run[0];
        sums.green[k] += t * s.run[1];
        sums.blue[k] += t * s.run[2];
        sums.count[k] += 1;
      }
    }
    if (how.decays) {
      s.run[0] *= how.decay;
      s.run[1] *= how.decay;
      s.run[2] *= how.decay;
    }
    s.x += w.sx;
    s.y += w.sy;
  }
}

// Walks one ray's four walks, depositing into rows first_row..end_row - 1.
template <class Sample, class Fade>
void walk_ray(RaySums& sums, const RaySpec& r, const RayWalk& how, int first_row, int end_row, Sample& sample,
              Fade& fade) {
  for (int k = 0; k < 4; ++k) {
    SubWalk w;
    if (!ray_sub_walk(r, k, &w)) return;
    walk_from(sums, w, r.weight, how, WalkState{0, w.ax, w.ay, {0, 0, 0}}, first_row, end_row, sample, fade);
  }
}

// Casts every ray into the sums. Each pixel receives its deposits in ray
// order, so the sums do not depend on how the work is split: with few
// processors every worker walks every ray and keeps its own rows; with more,
// a first pass walks each ray once (rays split over the processors) and
// notes where each walk enters each of the fixed row bands, and a second
// walks each band's stretch of every ray from there.
template <class Sample, class Fade>
void cast_ray_list(RaySums& sums, const RaySpec* rays, int count, const RayWalk& how, Sample sample, Fade fade) {
  const int H = sums.height;
  const size_t entries = (size_t)count * 4 * kFixedBands;
  std::unique_ptr<WalkState[]> entry;
  std::unique_ptr<signed char[]> band_of;
  if (smp_numprocs() >= 3 && entries * sizeof(WalkState) <= ((size_t)64 << 20)) {
    entry.reset(new (std::nothrow) WalkState[entries]);
    band_of.reset(new (std::nothrow) signed char[H > 0 ? H : 1]);
  }
  if (!entry || !band_of) {
    run_rows_fn(H, [&](int first, int last) {
      for (int r = 0; r < count && last >= first; ++r) walk_ray(sums, rays[r], how, first, last + 1, sample, fade);
    });
    return;
  }
  for (int b = 0; b < kFixedBands; ++b) {
    int first, last;
    row_range(b, kFixedBands, H, &first, &last);
    for (int y = first; y <= last; ++y) band_of[y] = (signed char)b;
  }
  const int W = sums.width;
  run_rows_fn(count, [&](int first, int last) {
    for (int r = first; r <= last; ++r) {
      WalkState* e = entry.get() + (size_t)r * 4 * kFixedBands;
      for (size_t j = 0; j < 4 * (size_t)kFixedBands; ++j) e[j].i = -1;
      for (int k = 0; k < 4; ++k) {
        SubWalk w;
        if (!ray_sub_walk(rays[r], k, &w)) break;
        WalkState s{0, w.ax, w.ay, {0, 0, 0}};
        int band = -1;
        for (; s.i <= w.n; ++s.i) {
          const int xi = (int)s.x, yi = (int)s.y;
          if (yi >= 0 && yi < H) {
            if (band_of[yi] != band) {
              band = band_of[yi];
              e[k * kFixedBands + band] = s;
            }
            if (xi >= 0 && xi < W) {
              float c[3];
              sample(xi, yi, c);
              for (int ch = 0; ch < 3; ++ch) s.run[ch] += c[ch] * rays[r].weight;
            }
          }
          if (how.decays)
            for (float& v : s.run) v *= how.decay;
          s.x += w.sx;
          s.y += w.sy;
        }
      }
    }
  });
  run_band_tasks(kFixedBands, [&](int b) {
    int first, last;
    row_range(b, kFixedBands, H, &first, &last);
    if (last < first) return;
    for (int r = 0; r < count; ++r) {
      const WalkState* e = entry.get() + (size_t)r * 4 * kFixedBands;
      for (int k = 0; k < 4; ++k) {
        SubWalk w;
        if (!ray_sub_walk(rays[r], k, &w)) break;
        if (e[k * kFixedBands + b].i >= 0)
          walk_from(sums, w, rays[r].weight, how, e[k * kFixedBands + b], first, last + 1, sample, fade);
      }
    }
  });
}
