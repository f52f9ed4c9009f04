// A tone curve through six points a user drags on screen: the points are
// sorted by x, held at both ends by copies of the end points' y at x = 0
// and x = 1, and resampled along the point index with the Catmull-Rom
// spline. Tables built from the curve read only its y values, so a
// point's x decides the order of the points and where the editor draws
// the curve, not where the table changes.
#pragma once

#include <cstdint>

#include "framework/node.h"

struct SixPointCurve {
  PositionControlQ7* points[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

  // The curve at `count` samples into out_x and out_y (count floats each).
  void sample(int count, float* out_x, float* out_y) const;
  // Each point (x, y) read at `time` and written back as (x, 1 - y), or
  // as (1 - x, y).
  void invert(double time);
  void flip(double time);
  // What a curve's button does: flip when `flip`, else invert.
  void invert_or_flip(bool flip, double time) { flip ? this->flip(time) : invert(time); }
};

// The curve through the six points that start at `first`.
inline SixPointCurve six_point_curve_from(PositionControlQ7* first) {
  SixPointCurve k;
  for (int i = 0; i < 6; ++i) k.points[i] = &first[i];
  return k;
}

// The six points sorted by x in place: the first of the greatest x left in
// the unsorted part swaps with that part's last point, until one is left.
void sort_six_points(float* xs, float* ys);

// `count` entries, entry i = trunc(y_i x size) with y_i the curve's sample i
// held to 0..0.99999 (0..size - 1).
void six_point_table(const SixPointCurve& curve, int count, int size, uint16_t* table);

// The curve editor's handles: one crosshair per point, bound to its
// position control and coloured; `handles` holds six.
void bind_curve_handles(OverlayQ7* overlay, int* grabbed, const SixPointCurve& curve, CrosshairOverlayQ7* handles,
                        int r, int g, int b);
// The curve in its first handle's colour as 49 segments of 50 samples.
void draw_curve(OverlayQ7* overlay, const SixPointCurve& curve, const CrosshairOverlayQ7* handles);
// Its six handles placed at their points and drawn.
void draw_curve_handles(OverlayQ7* overlay, const SixPointCurve& curve, CrosshairOverlayQ7* handles);

// Panel rows of curve points: two numerics 0..1 (step 0.001), the Y one a
// row below the X one, feeding the position wrapper `points[K]` of the
// parameter block Info.
template <class Info, int K>
ControlQ7* curve_point_wrapper(void* info) {
  return &static_cast<Info*>(info)->points[K];
}
ControlSpec curve_point_row(const char* name_x, const char* name_y, double x, double y, int column, int row,
                            WrapperOf wrapper);
