// Carrying a frame along a motion field: deposits with bilinear weights into
// the workspace's accumulator planes, then a pull-push fill of the gaps from
// coarser averages, normalised into the output.
#pragma once

#include "motion_estimator.h"

// The four level-0 colour sums (R, G, B, A) and the weight sum.
struct SplatPlanes {
  float* sum[4];
  float* weight;
  int width, height;
};
SplatPlanes splat_planes(MotionWorkspace& ws);
// The five level-0 planes set to zero.
void clear_splat_planes(MotionWorkspace& ws);

// Colour c (four samples, 0..32767 scale) times weight wt into the four
// cells around (px, py), each only when its column is below the width and
// its row lies in first..last.
inline void deposit_bilinear(const SplatPlanes& s, float px, float py, const float c[4], float wt, int first,
                             int last) {
  const int X = (int)px, Y = (int)py;
  const float fx = px - (float)X, fy = py - (float)Y;
  const float w4[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  for (int k = 0; k < 4; ++k) {
    const int cx = X + (k & 1), cy = Y + (k >> 1);
    if (cx < 0 || cx >= s.width || cy < first || cy > last) continue;
    const float w = wt * w4[k];
    const size_t i = (size_t)cy * s.width + cx;
    s.sum[0][i] += w * c[0];
    s.sum[1][i] += w * c[1];
    s.sum[2][i] += w * c[2];
    s.sum[3][i] += w * c[3];
    s.weight[i] += w;
  }
}

// The most rows a deposit of `field` can land away from its pixel's own
// row when vectors are scaled by `scale` (at least 1): max |dy| x scale,
// rounded up, plus one for the bilinear cell below, at most the height.
int splat_row_reach(const MotionField* field, float scale);

// img sampled bilinearly at (u, v), 0 <= u <= width - 2, 0 <= v <= height - 2
// (neighbours past the last column or row repeat it).
void sample_splat_colour(const RgbaImage* img, float u, float v, float out[4]);

// The in-between image at fraction t from frame_n along `field`, written
// into output through the fill.
void splat_forward(MotionWorkspace& ws, RgbaImage* output, const RgbaImage* frame_n, const RgbaImage* frame_n1,
                   const MotionField* field, float t);

// Builds the coarser levels of the five accumulators and writes the
// normalised result into output; pixels no level covers are left as they are.
void pull_push_fill(MotionWorkspace& ws, RgbaImage* output);
