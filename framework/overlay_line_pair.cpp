/*
 * Ties four handles to two controls in a loop between control and screen. draw_lines reads the
 * controls, refills the values and part positions, and draws; the inherited mouse handling tests
 * those positions and turns a drag into a fraction through value_at. bind must run first, since
 * draw_lines does nothing without an owner and both controls.
 */
#include "overlay_line_pair.h"

void LinePairOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* first, FloatControlQ7* second) {
  attach(overlay, grabbed);
  parts = 4;
  control_per_value = 100;
  // Both ends of a line share a control, so dragging either moves the whole line.
  FloatControlQ7* line_of_part[4] = {first, first, second, second};
  for (int i = 0; i < 4; ++i) control[i] = line_of_part[i];
}

float LinePairOverlayQ7::value_at(int, float x, float y) const {
  // Without an owner or a positive size the divisor stays 1. Otherwise y = 50 in a height of 200
  // gives 0.25.
  float extent = 1, along = y;
  if (along_columns) {
    if (owner && owner->width > 0) extent = (float)owner->width;
    along = x;
  } else if (owner && owner->height > 0) {
    extent = (float)owner->height;
  }
  return along / extent;
}

void LinePairOverlayQ7::draw_lines() {
  if (!owner || !control[0] || !control[2]) return;
  OverlayQ7& view = *owner;
  const FloatControlQ7& first = *control[0];
  const FloatControlQ7& second = *control[2];
  value[0] = value[1] = (float)(first.value * 0.01);
  value[2] = value[3] = (float)(second.value * 0.01);
  const float w = (float)view.width, h = (float)view.height;
  const float extent = along_columns ? w : h;
  const float a = (float)(first.value * extent * 0.01), b = (float)(second.value * extent * 0.01);
  if (along_columns) {
    const float xs[4] = {a, a, b, b}, ys[4] = {0, h, 0, h};
    for (int i = 0; i < 4; ++i) part_x[i] = xs[i], part_y[i] = ys[i];
  } else {
    const float xs[4] = {0, w, 0, w}, ys[4] = {a, a, b, b};
    for (int i = 0; i < 4; ++i) part_x[i] = xs[i], part_y[i] = ys[i];
  }
  view.set_colour(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  view.draw_line(part_x[0], part_y[0], part_x[1], part_y[1]);
  view.set_colour(0xFFFF, 0xFFFF, 0, 0xFFFF);
  view.draw_line(part_x[2], part_y[2], part_x[3], part_y[3]);
  for (int i = 0; i < 4; ++i) view.draw_handle(part_x[i], part_y[i], active_handle == i + 1);
}
