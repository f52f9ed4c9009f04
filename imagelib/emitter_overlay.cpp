/*
 * Lets the user set a spread angle by dragging either end of a drawn wedge. draw_spread_wedge
 * records where the two ends were drawn, mouse tests the pointer against those positions and works
 * out the angle, and apply passes it to the bound control and wrapper. A hit test is therefore as
 * fresh as the last draw that was given the handle.
 */
#include "emitter_overlay.h"

#include <cmath>

#include "framework/controls.h"
#include "vector_helpers.h"

void EmitterOverlay::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* spread_wrapper) {
  attach(overlay, grabbed);
  wrapper = spread_wrapper;
  control = spread_wrapper ? static_cast<CNumeric*>(spread_wrapper->host_control) : nullptr;
}

void EmitterOverlay::mouse(int action, float x, float y) {
  if (!owner) return;
  const float r = owner->handle_radius();
  auto hit = [&](int i) { return std::fabs(x - end_x[i]) < r && std::fabs(y - end_y[i]) < r; };
  switch (action) {
    case 0:
      hover_handle = hit(0) ? 1 : hit(1) ? 2 : 0;
      break;
    case 1:
      if (hit(0)) hover_handle = active_handle = 1;
      if (hit(1)) hover_handle = active_handle = 2;
      break;
    case 2:
      if (active_handle != 0) {
        const float w = (float)owner->width, h = (float)owner->height;
        float u[3] = {x - source_x * w, y - source_y * h, 0};
        float v[3] = {(target_x - source_x) * w, (target_y - source_y) * h, 0};
        vec3_normalize(u);
        vec3_normalize(v);
        float dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
        if (dot > 1) dot = 1;  // rounding past 1 would give no angle at all
        if (dot < -1) dot = -1;
        // The factor is 360 / pi: acos gives the angle from the axis in radians, which is half the
        // spread. With the axis pointing right and the mouse 50 right of and 50 below the source,
        // that is 45 degrees, so spread becomes 90.
        spread = (float)(std::acos(dot) * 114.5915590112021);
      }
      break;
    default:
      break;
  }
  apply(action, x, y);
  // Cleared after apply, which ignores a release without an active handle and would then send no
  // change notice.
  if (action == 3) active_handle = 0;
}

void EmitterOverlay::apply(int action, float, float) {
  if (action == 1) {
    if (active_handle != 0 && grab_flag) *grab_flag = 1;
    return;
  }
  if ((action != 2 && action != 3) || (active_handle != 1 && active_handle != 2)) return;
  if (control) *control = spread;
  if (wrapper) wrapper->value = spread;
  if (action == 3 && wrapper && wrapper->node && control) wrapper->node->notify_control_changed(control, 2, -1.0);
}

void draw_spread_wedge(OverlayQ7* overlay, EmitterOverlay* handle, float source_x, float source_y, float target_x,
                       float target_y, float half_angle_degrees, int slot_a, int slot_b, bool dashed) {
  if (!overlay) return;
  const float dx = target_x - source_x, dy = target_y - source_y;
  const float len = std::sqrt(dx * dx + dy * dy);
  const double dir = std::atan2(dy, dx);
  const double h = half_angle_degrees * 0.017453292522222223;
  const float ax = source_x + len * (float)std::cos(dir - h), ay = source_y + len * (float)std::sin(dir - h);
  const float bx = source_x + len * (float)std::cos(dir + h), by = source_y + len * (float)std::sin(dir + h);
  if (dashed) {
    overlay->draw_dashed_line(source_x, source_y, ax, ay, 10);
    overlay->draw_dashed_line(source_x, source_y, bx, by, 10);
  } else {
    overlay->draw_line(source_x, source_y, ax, ay);
    overlay->draw_line(source_x, source_y, bx, by);
  }
  // Without a handle, or with slots other than 0 and 1, the lines are drawn but no grab points
  // move.
  if (!handle) return;
  if (slot_a >= 0 && slot_a < 2) {
    handle->end_x[slot_a] = ax;
    handle->end_y[slot_a] = ay;
  }
  if (slot_b >= 0 && slot_b < 2) {
    handle->end_x[slot_b] = bx;
    handle->end_y[slot_b] = by;
  }
}
