/*
 * Turns six draggable points into sampled curves, lookup tables and on-screen lines. Tables and
 * the drawn line both come from the same sampling step, which sorts private copies, so the
 * controls keep their own order. Inverting and flipping write to the controls themselves.
 */
#include "six_point_curve.h"

#include <utility>
#include <vector>

#include "imagelib/catmull_rom.h"
#include "tv_panel.h"

void sort_six_points(float* xs, float* ys) {
  for (int last = 5; last > 0; --last) {
    int best = 0;
    // The strict comparison keeps the first of equal x values, and the swap then moves it behind
    // the others, so points sharing an x can change order.
    for (int k = 1; k <= last; ++k)
      if (xs[k] > xs[best]) best = k;
    std::swap(xs[best], xs[last]);
    std::swap(ys[best], ys[last]);
  }
}

void SixPointCurve::sample(int count, float* out_x, float* out_y) const {
  float xs[8], ys[8];
  for (int k = 0; k < 6; ++k) {
    // Slots 1 to 6 take the points, leaving 0 and 7 for the end copies; a null point counts as (0,
    // 0).
    xs[k + 1] = points[k] ? (float)points[k]->x : 0.0f;
    ys[k + 1] = points[k] ? (float)points[k]->y : 0.0f;
  }
  sort_six_points(xs + 1, ys + 1);
  // The end copies need sorted points, since they take the y of the leftmost and rightmost.
  xs[0] = 0.0f;
  ys[0] = ys[1];
  xs[7] = 1.0f;
  ys[7] = ys[6];
  catmull_rom_resample_2d(xs, ys, 8, out_x, out_y, count);
}

void SixPointCurve::invert(double time) {
  for (PositionControlQ7* p : points) {
    if (!p) continue;
    double x = 0, y = 0;
    p->get_at(time, &x, &y);
    p->set(time, x, 1 - y);
  }
}

void SixPointCurve::flip(double time) {
  for (PositionControlQ7* p : points) {
    if (!p) continue;
    double x = 0, y = 0;
    p->get_at(time, &x, &y);
    p->set(time, 1 - x, y);
  }
}

void six_point_table(const SixPointCurve& curve, int count, int size, uint16_t* table) {
  std::vector<float> xs(count), ys(count);
  curve.sample(count, xs.data(), ys.data());
  for (int i = 0; i < count; ++i) {
    float v = ys[i];
    // NaN too becomes 0.
    if (v >= 1.0f) v = 0.99999f;
    // Written as a negated test because NaN fails every comparison and would otherwise reach the
    // integer cast.
    if (!(v >= 0.0f)) v = 0.0f;
    // With size 4096 the top value 0.99999 gives 4095.96, cut to 4095, so an entry stays below
    // size.
    table[i] = (uint16_t)(int)(v * (float)size);
  }
}

void bind_curve_handles(OverlayQ7* overlay, int* grabbed, const SixPointCurve& curve, CrosshairOverlayQ7* handles,
                        int r, int g, int b) {
  for (int k = 0; k < 6; ++k) {
    handles[k].bind(overlay, grabbed, curve.points[k]);
    tv_paint_handle(handles[k], r, g, b);
  }
}

void draw_curve(OverlayQ7* o, const SixPointCurve& curve, const CrosshairOverlayQ7* handles) {
  float xs[50], ys[50];
  curve.sample(50, xs, ys);
  o->set_colour(handles[0].colour[0], handles[0].colour[1], handles[0].colour[2], 65535);
  const float w = (float)o->width, h = (float)o->height;
  // Samples are fractions of the frame, scaled here to overlay units.
  for (int i = 0; i + 1 < 50; ++i) o->draw_line(xs[i] * w, ys[i] * h, xs[i + 1] * w, ys[i + 1] * h);
}

void draw_curve_handles(OverlayQ7* o, const SixPointCurve& curve, CrosshairOverlayQ7* handles) {
  for (int k = 0; k < 6; ++k) {
    // A handle without a point is still drawn, at the position it already had.
    if (curve.points[k]) {
      handles[k].x = (float)curve.points[k]->x;
      handles[k].y = (float)curve.points[k]->y;
    }
    o->draw_crosshair(&handles[k]);
  }
}

ControlSpec curve_point_row(const char* name_x, const char* name_y, double x, double y, int column, int row,
                            WrapperOf wrapper) {
  ControlSpec s = zq7::control_row(ControlType::Position, name_x, column, row);
  s.name2 = name_y;
  s.def = x;
  s.def2 = y;
  s.min = s.min2 = 0;
  s.max = s.max2 = 1;
  s.step = s.step2 = 0.001;
  s.column2 = column;
  s.row2 = row + 1;
  s.wrapper = wrapper;
  return s;
}
