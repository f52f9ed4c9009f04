/*
 * Shows two parallel lines in the viewer and lets them be dragged, each by a handle at either end.
 * draw_lines turns the percentage controls into handle positions; mouse picks among those
 * positions and turns the cursor into a fraction of the frame, which apply writes back as a
 * percentage on a drag. Picking relies on the positions left by the latest draw.
 */
#include "line_pair_overlay.h"

void LinePairOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* first, FloatControlQ7* second) {
  attach(overlay, grabbed);
  first_control = first;
  second_control = second;
}

void LinePairOverlayQ7::mouse(int action, float x, float y) {
  run_mouse(action, x, y, part_for(action, x, y, part_x, part_y, 4), [&] {
    // An extent of 1 is used while no frame size is known, which avoids a division by zero. At
    // height 400, a cursor y of 100 gives 0.25, which apply stores as 25.
    float extent = 1, along = y;
    if (along_columns) {
      if (owner && owner->width > 0) extent = (float)owner->width;
      along = x;
    } else if (owner && owner->height > 0) {
      extent = (float)owner->height;
    }
    // Parts 1 and 2 are the ends of the first line, 3 and 4 those of the second, the order in
    // which draw_lines fills the arrays.
    if (active_handle <= 2)
      first_line = along / extent;
    else
      second_line = along / extent;
  });
}

void LinePairOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    if (active_handle != 0) set_grabbed();
  } else if (action == MOUSE_DRAG) {
    if ((active_handle == 1 || active_handle == 2) && first_control)
      first_control->set(0, clamp_to_range(*first_control, first_line * 100.0));
    if ((active_handle == 3 || active_handle == 4) && second_control)
      second_control->set(0, clamp_to_range(*second_control, second_line * 100.0));
  }
}

void LinePairOverlayQ7::draw_lines() {
  if (!owner || !first_control || !second_control) return;
  OverlayQ7& view = *owner;
  first_line = (float)(first_control->value * 0.01);
  second_line = (float)(second_control->value * 0.01);
  const float w = (float)view.width, h = (float)view.height;
  const float extent = along_columns ? w : h;
  const float a = (float)(first_control->value * extent * 0.01), b = (float)(second_control->value * extent * 0.01);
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
