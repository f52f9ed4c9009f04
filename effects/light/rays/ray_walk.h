// Light rays cast across a frame: each ray walks from its start to its end,
// gathering what a sampler reads along the way, and deposits its running
// colour into per-pixel sums and hit counts. Every worker walks every ray
// and deposits only into its own rows, so the sums do not depend on how
// the rows are split.
#pragma once

#include <cmath>

#include "framework/rgba_image.h"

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

// How one ray gathers: sample(xi, yi, rgb) the colour at a pixel inside the
// frame (before the ray's weight), fade(i, n, x, y) the share of the running
// colour deposited at step i of n (clamped to 0..1 here), and whether the
// running colour decays by `decay` after every step.
struct RayWalk {
  float weight = 1;
  bool decays = false;
  float decay = 0;
};

// Walks (x0, y0) -> (x1, y1) four times, both ends offset by (0, 0), (0.25,
// 0), (0, 0.25) and (0.25, 0.25), depositing into rows first_row..end_row - 1
// only. A walk of no length ends the call. The walk stops where it can
// deposit nothing more (it has left the rows for good); what it would have
// gathered beyond does not reach any deposit.
template <class Sample, class Fade>
void walk_ray(RaySums& sums, float x0, float y0, float x1, float y1, const RayWalk& how, int first_row, int end_row,
              Sample sample, Fade fade) {
  const int W = sums.width, H = sums.height;
  static const float kOffset[4][2] = {{0, 0}, {0.25f, 0}, {0, 0.25f}, {0.25f, 0.25f}};
  for (const auto& off : kOffset) {
    const float ax = x0 + off[0], ay = y0 + off[1];
    const float dx = (x1 + off[0]) - ax, dy = (y1 + off[1]) - ay;
    const float span = std::fmax(std::fabs(dx), std::fabs(dy));
    if (!(span < 1e9f)) return;
    const int n = (int)std::ceil(span);
    if (n == 0) return;
    const float sx = dx / n, sy = dy / n;
    float x = ax, y = ay;
    float run[3] = {0, 0, 0};
    for (int i = 0; i <= n; ++i) {
      const int xi = (int)x, yi = (int)y;
      if ((sy > 0 && yi >= end_row) || (sy < 0 && yi < first_row) || (sy == 0 && (yi < first_row || yi >= end_row)))
        break;
      if (xi >= 0 && xi < W && yi >= 0 && yi < H) {
        float c[3];
        sample(xi, yi, c);
        run[0] += c[0] * how.weight;
        run[1] += c[1] * how.weight;
        run[2] += c[2] * how.weight;
        if (yi >= first_row && yi < end_row) {
          float t = fade(i, n, x, y);
          t = !(t > 0) ? 0.0f : t > 1 ? 1.0f : t;
          const size_t k = (size_t)yi * W + xi;
          sums.red[k] += t * run[0];
          sums.green[k] += t * run[1];
          sums.blue[k] += t * run[2];
          sums.count[k] += 1;
        }
      }
      if (how.decays) {
        run[0] *= how.decay;
        run[1] *= how.decay;
        run[2] *= how.decay;
      }
      x += sx;
      y += sy;
    }
  }
}
