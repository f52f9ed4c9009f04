// Hit testing, drags and write-back of the framework handles.
#include <cmath>

#include "controls.h"
#include "fxnode.h"
#include "overlay.h"

namespace {

constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kDegPerRad = 57.29577951308232;

// The host numeric behind a wrapper (its first or second control); null
// without a wrapper.
CNumeric* first_numeric(const ControlQ7* w) { return w ? static_cast<CNumeric*>(w->host_control) : nullptr; }
CNumeric* second_numeric(const ControlQ7* w) { return w ? static_cast<CNumeric*>(w->host_control2) : nullptr; }

// A drag may run far past what a control allows: the value is kept in range.
void write(CNumeric* c, float v) { write_in_range(c, v); }

void fetch(ControlQ7* w) {
  if (w) w->fetch();
}

// A handle's change reported on release, through the node its first wrapper
// records (the node's own change handler).
void report(ControlQ7* first_wrapper, CNumeric* control) {
  if (first_wrapper && first_wrapper->node && control) first_wrapper->node->notify_control_changed(control, 2, -1.0);
}

}  // namespace

// Half the side of the square that catches the mouse, in overlay units. Dividing by zoom keeps it
// the same size on screen: zoom 2 gives 2.5.
float OverlayQ7::handle_radius() const {
  if (!(zoom > 0)) return 0;  // no usable zoom: nothing can be hit
  return 5.0f / zoom;
}

// Returns the part number counted from 1, or 0 for a miss; bit i of enabled admits part i + 1. The
// lowest enabled part wins where several overlap. The comparisons are strict, so a radius of 0
// hits nothing.
int OverlayControlQ7::hit_part(float x, float y, const float* part_x, const float* part_y, int n,
                               unsigned enabled) const {
  if (!owner) return 0;
  const float r = owner->handle_radius();
  for (int i = 0; i < n; ++i) {
    if (!(enabled & (1u << i))) continue;
    const float px = part_x[i], py = part_y[i];
    if (px < x + r && px > x - r && py < y + r && py > y - r) return i + 1;
  }
  return 0;
}

// Where handles overlap, a press takes the last part and every other action the first. If the two
// lines of a line pair coincide, parts 1 and 3 share a spot: a press there gives 3, a hover gives
// 1.
int OverlayControlQ7::part_for(int action, float x, float y, const float* part_x, const float* part_y, int n) const {
  int first = 0, last = 0;
  for (int i = 0; i < n; ++i) {
    const int hit = hit_part(x, y, part_x + i, part_y + i, 1);
    if (hit == 0) continue;
    if (!first) first = i + 1;
    last = i + 1;
  }
  return action == MOUSE_PRESS ? last : first;
}

// Raises the flag only when a part is held, and does not lower it.
void OverlayControlQ7::set_grabbed() {
  if (active_handle != 0 && grab_flag) *grab_flag = 1;
}

// ---------------------------------------------------------------- value handles

void ValueHandlesOverlayQ7::mouse(int action, float x, float y) {
  // Limits the hit test to the size of the part arrays, whatever parts says.
  const int n = parts < kMaxParts ? parts : kMaxParts;
  // The callback indexes value by active_handle - 1, so it relies on run_mouse calling it only
  // while a part is held.
  run_mouse(action, x, y, part_for(action, x, y, part_x, part_y, n),
            [&] { value[active_handle - 1] = value_at(active_handle, x, y); });
}

// Only a drag writes to the control. The value is scaled to the control's units first and clamped
// after: with control_per_value at 100, a fraction of 0.25 is set as 25. A part without a control
// is passed over.
void ValueHandlesOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
  } else if (action == MOUSE_DRAG && active_handle >= 1 && active_handle <= parts && active_handle <= kMaxParts) {
    FloatControlQ7* c = control[active_handle - 1];
    if (c) c->set(0, clamp_to_range(*c, value[active_handle - 1] * control_per_value));
  }
}

// ---------------------------------------------------------------- crosshair

void CrosshairOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, PositionControlQ7* position_wrapper) {
  attach(overlay, grabbed);
  position = position_wrapper;
  // One position wrapper carries both coordinates, x in its first control and y in its second.
  // Without a wrapper both pointers are null.
  control_x = first_numeric(position_wrapper);
  control_y = second_numeric(position_wrapper);
}

void CrosshairOverlayQ7::mouse(int action, float mx, float my) {
  if (!owner) return;
  // The test uses the position stored by the last draw_crosshair, so the handle can be caught only
  // where it was last drawn.
  run_mouse(action, mx, my, hit_part(mx, my, part_x, part_y, 1), [&] {
    // An empty frame would divide by zero, so the position stays as it was.
    if (owner->width <= 0 || owner->height <= 0) return;
    x = mx / owner->width;
    y = my / owner->height;
  });
}

// A press only claims the grab. A drag writes and refreshes the wrapper, while a release writes
// and then reports both controls. The range limit applies to the control alone; x and y keep the
// raw mouse fraction.
void CrosshairOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (active_handle == 0) return;
  if (action == MOUSE_DRAG) {
    write(control_x, x);
    write(control_y, y);
    fetch(position);
  } else if (action == MOUSE_RELEASE) {
    write(control_x, x);
    write(control_y, y);
    report(position, control_x);
    report(position, control_y);
  }
}

// ---------------------------------------------------------------- line

void LineOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, PositionControlQ7* first_end,
                         PositionControlQ7* second_end) {
  attach(overlay, grabbed);
  position0 = first_end;
  position1 = second_end;
  control_x0 = first_numeric(first_end);
  control_y0 = second_numeric(first_end);
  control_x1 = first_numeric(second_end);
  control_y1 = second_numeric(second_end);
}

void LineOverlayQ7::mouse(int action, float mx, float my) {
  if (!owner) return;
  run_mouse(action, mx, my, hit_part(mx, my, part_x, part_y, 1), [&] {
    if (owner->width <= 0 || owner->height <= 0) return;
    // Half the vector between the ends, taken before either end moves. Putting the midpoint on the
    // mouse then keeps length and direction: ends at 0.2 and 0.6 with the mouse at 0.5 become 0.3
    // and 0.7.
    const float hx = (x0 - x1) / 2;
    const float hy = (y0 - y1) / 2;
    const float fx = mx / owner->width, fy = my / owner->height;
    x0 = fx + hx;
    y0 = fy + hy;
    x1 = fx - hx;
    y1 = fy - hy;
  });
}

void LineOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (active_handle == 0 || (action != MOUSE_DRAG && action != MOUSE_RELEASE)) return;
  // All four coordinates are written before any wrapper is refreshed or any change reported, so a
  // change handler never meets a half-moved line.
  write(control_x0, x0);
  write(control_y0, y0);
  write(control_x1, x1);
  write(control_y1, y1);
  fetch(position0);
  fetch(position1);
  if (action == MOUSE_RELEASE) {
    report(position0, control_x0);
    report(position0, control_y0);
    report(position0, control_x1);
    report(position0, control_y1);
  }
}

// ---------------------------------------------------------------- angle

void AngleOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* angle_wrapper) {
  attach(overlay, grabbed);
  wrapper = angle_wrapper;
  control = first_numeric(angle_wrapper);
}

void AngleOverlayQ7::mouse(int action, float mx, float my) {
  if (!owner) return;
  run_mouse(action, mx, my, hit_part(mx, my, part_x, part_y, 1), [&] {
    // aspect_num is the divisor below; at zero the angle is left alone.
    if (!(owner->aspect_num != 0)) return;
    const float ox = x * owner->width, oy = y * owner->height;
    const float dx = std::fabs(mx - ox), dy = std::fabs(my - oy);
    // Takes the aspect out of the vertical distance, so the angle is measured in unstretched
    // space. With aspect_num 2 and aspect_den 1, an offset of 10 across and 20 down gives 45
    // degrees.
    const float a = (float)(std::atan2(dy * owner->aspect_den / owner->aspect_num, dx) * kDegPerRad);
    // Unfolds the 0 to 90 result to the full turn. A mouse straight above the origin in y (mx ==
    // ox, my < oy) has a = 90 and gives 270; one exactly on the origin gives 0.
    if (mx < ox && my >= oy)
      angle = 180 - a;
    else if (mx <= ox && my < oy)
      angle = 180 + a;
    else if (mx > ox && my < oy)
      angle = 360 - a;
    else
      angle = a;
  });
}

void AngleOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (active_handle == 0 || (action != MOUSE_DRAG && action != MOUSE_RELEASE)) return;
  // Drag and release both write and refresh; only the release reports, so the node hears of one
  // change per drag.
  write(control, angle);
  fetch(wrapper);
  if (action == MOUSE_RELEASE) report(wrapper, control);
}

// ---------------------------------------------------------------- circle

void CircleOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* first_size,
                           FloatControlQ7* second_size) {
  attach(overlay, grabbed);
  wrapper_size_x = first_size;
  wrapper_size_y = second_size;
  control_size_x = first_numeric(first_size);
  control_size_y = first_numeric(second_size);
}

void CircleOverlayQ7::mouse(int action, float mx, float my) {
  if (!owner) return;
  // Bit 1 is part 2, the only handle a circle shows; 0x7 admits all three parts of an ellipse.
  const unsigned parts = circle ? 0x2u : 0x7u;
  run_mouse(action, mx, my, hit_part(mx, my, part_x, part_y, 3, parts), [&] {
    const int w = owner->width;
    if (w <= 0) return;
    const float cx = x * w, cy = y * owner->height;
    const float ex = mx - cx, ey = my - cy;
    // The mouse's distance from the centre becomes the new radius in any direction, not just along
    // the handle's axis. In a frame 400 wide, a distance of 50 gives a size of 0.25.
    const float d = std::sqrt(ex * ex + ey * ey);
    if (active_handle == 2) {
      size_x = 2 * d / w;
    } else if (active_handle == 3) {
      size_y = 2 * d / w;
    } else if (active_handle == 1) {
      // Keeps the ratio of the sizes; a zero size or a zero denominator
      // leaves both unchanged.
      if (size_x == 0) return;
      // Part 1 sits at parameter -45, where its x offset is rx * den once ry is written as k * rx.
      // Dividing the mouse's x offset by den therefore gives rx. At angle 0 den is about 0.707, so
      // an offset of 70.7 gives a radius of 100; the y offset is not used.
      const float k = size_y / size_x;
      const double t = angle * kRadPerDeg, m = -45 * kRadPerDeg;
      const float den = (float)(std::cos(t) * std::cos(m) - std::sin(t) * std::sin(m) * k);
      if (den == 0) return;
      const float rx = ex / den;
      size_x = 2 * rx / w;
      size_y = 2 * rx * k / w;
    }
  });
}

void CircleOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (active_handle == 0 || (action != MOUSE_DRAG && action != MOUSE_RELEASE)) return;
  // Part 1 changes both sizes, so it counts as first and as second; parts 2 and 3 each touch one
  // control.
  const bool first = active_handle == 1 || active_handle == 2;
  const bool second = active_handle == 1 || active_handle == 3;
  if (first) write(control_size_x, size_x * control_per_size);
  if (second) write(control_size_y, size_y * control_per_size);
  if (first) fetch(wrapper_size_x);
  if (second) fetch(wrapper_size_y);
  if (action == MOUSE_RELEASE) {
    if (first) report(wrapper_size_x, control_size_x);
    if (second) report(wrapper_size_x, control_size_y);
  }
}

// ---------------------------------------------------------------- rectangle

void RectangleOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* width_wrapper,
                              FloatControlQ7* height_wrapper) {
  attach(overlay, grabbed);
  wrapper_width = width_wrapper;
  wrapper_height = height_wrapper;
  control_width = first_numeric(width_wrapper);
  control_height = first_numeric(height_wrapper);
}

void RectangleOverlayQ7::mouse(int action, float mx, float my) {
  if (!owner) return;
  run_mouse(action, mx, my, hit_part(mx, my, part_x, part_y, 3), [&] {
    const int w = owner->width, h = owner->height;
    const float a = owner->overlay_aspect();
    if (w <= 0 || h <= 0 || !(a > 0)) return;
    // The negative angle undoes the rotation that draw_rectangle applied, bringing the mouse into
    // the box's own axes.
    const double t = -angle * kRadPerDeg;
    const float c = (float)std::cos(t), s = (float)std::sin(t);
    const float dx = mx - x * w, dy = my - y * h;
    const float u = c * dx - s * dy / a;
    // Unlike u, v keeps the aspect factor, which suits box_height as a fraction of the frame's
    // height. At angle 0 in a frame 200 high, an offset of 50 gives v = 50 and a box_height of
    // 0.5.
    const float v = s * dx * a + c * dy;
    if (active_handle == 1) {
      // The absolute value keeps the sizes from going negative when the corner is dragged across
      // the centre.
      box_width = 2 * std::fabs(u) / w;
      box_height = 2 * std::fabs(v) / h;
    } else if (active_handle == 2) {
      box_width = 2 * std::sqrt(u * u + v * v) / w;
    } else if (active_handle == 3) {
      box_height = 2 * std::sqrt(u * u + v * v) / h;
    }
  });
}

// Writing happens during the drag only. A release reports the controls as the last drag left them.
void RectangleOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (active_handle == 0) return;
  const bool wide = active_handle == 1 || active_handle == 2;
  const bool high = active_handle == 1 || active_handle == 3;
  if (action == MOUSE_DRAG) {
    if (wide) write(control_width, box_width);
    if (high) write(control_height, box_height);
    if (wide) fetch(wrapper_width);
    if (high) fetch(wrapper_height);
  } else if (action == MOUSE_RELEASE) {
    if (wide) report(wrapper_width, control_width);
    if (high) report(wrapper_width, control_height);
  }
}
