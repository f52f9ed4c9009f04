/*
 * Draws two spread wedges and turns drags on their arm ends into angle values. draw_wedge stores
 * where the arm ends landed, and mouse() tests the pointer against those stored places, so a wedge
 * can be grabbed only where it was last drawn. A drag recomputes the wedge's opening, then apply()
 * passes it to the bound control.
 */
#include "spread_wedges_overlay.h"

#include <cmath>

#include "fxnode.h"
#include "imagelib/emitter_overlay.h"
#include "imagelib/vector_helpers.h"

namespace {
constexpr float kOutOfReach = -10000.0f;
}

void SnowOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* first_angle, FloatControlQ7* second_angle) {
  attach(overlay, grabbed);
  wrapper[0] = first_angle;
  wrapper[1] = second_angle;
}

float SnowOverlayQ7::opening_towards(float source_x, float source_y, float target_x, float target_y, float x,
                                     float y) {
  float p[3] = {x - source_x, y - source_y, 0};
  float q[3] = {target_x - source_x, target_y - source_y, 0};
  vec3_normalize(p);
  vec3_normalize(q);
  float dot = p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
  // Rounding can carry the dot product of unit vectors just past 1.
  if (dot > 1) dot = 1;
  if (dot < -1) dot = -1;
  // The factor is 2 x 180 / pi: a pointer 45 degrees off the axis gives an opening of 90, since
  // the arms lie symmetrically about it.
  return (float)(std::acos(dot) * 114.5915590112021);
}

void SnowOverlayQ7::draw_wedge(int w) {
  if (!owner || w < 0 || w > 1) return;
  const Wedge& g = wedge[w];
  const float W = (float)owner->width, H = (float)owner->height;
  EmitterOverlay ends;
  draw_spread_wedge(owner, &ends, W * g.source_x, H * g.source_y, W * g.target_x, H * g.target_y, g.angle * 0.5f, 0,
                    1, true);
  for (int i = 0; i < 2; ++i) {
    // Wedge w owns slots 2w and 2w + 1, while active_handle counts from 1 so that 0 can mean none;
    // wedge 1's first arm is slot 2, handle 3.
    handle_x[2 * w + i] = ends.end_x[i];
    handle_y[2 * w + i] = ends.end_y[i];
    owner->draw_handle(ends.end_x[i], ends.end_y[i], active_handle == 2 * w + i + 1);
  }
}

void SnowOverlayQ7::hide_wedge(int w) {
  if (w < 0 || w > 1) return;
  for (int i = 0; i < 2; ++i) handle_x[2 * w + i] = handle_y[2 * w + i] = kOutOfReach;
}

void SnowOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  const float h = owner->handle_radius();
  auto hit = [&](int k) {
    // The bounds are strict, so a pointer exactly on the edge of the square misses.
    return handle_x[k] - h < x && x < handle_x[k] + h && handle_y[k] - h < y && y < handle_y[k] + h;
  };
  switch (action) {
    case MOUSE_HOVER:
      hover_handle = 0;
      for (int k = 0; k < 4 && hover_handle == 0; ++k)
        if (hit(k)) hover_handle = k + 1;
      break;
    case MOUSE_PRESS:
      // Unlike hover, this loop does not stop at the first hit, so where handles overlap the
      // highest-numbered one is grabbed.
      for (int k = 0; k < 4; ++k)
        if (hit(k)) hover_handle = active_handle = k + 1;
      break;
    case MOUSE_DRAG:
      if (active_handle >= 1 && active_handle <= 4) {
        // Handles 1 and 2 give index 0, handles 3 and 4 give index 1.
        Wedge& g = wedge[(active_handle - 1) / 2];
        const float W = (float)owner->width, H = (float)owner->height;
        g.angle = opening_towards(W * g.source_x, H * g.source_y, W * g.target_x, H * g.target_y, x, y);
      }
      break;
    default:
      break;
  }
  apply(action, x, y);
  // Cleared only after apply(), which needs the handle number to know which control to notify on
  // release.
  if (action == MOUSE_RELEASE) active_handle = 0;
}

void SnowOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    if (active_handle != 0 && grab_flag) *grab_flag = 1;
    return;
  }
  if ((action != MOUSE_DRAG && action != MOUSE_RELEASE) || active_handle < 1 || active_handle > 4) return;
  const int w = (active_handle - 1) / 2;
  FloatControlQ7* c = wrapper[w];
  if (!c) return;
  CNumeric* number = static_cast<CNumeric*>(c->host_control);
  // The host's number is optional, but the wrapper's own value is updated either way.
  if (number) *number = wedge[w].angle;
  c->value = wedge[w].angle;
  // The host is notified once, on release, rather than at each drag step.
  if (action == MOUSE_RELEASE && c->node && number) c->node->notify_control_changed(number, 2, -1.0);
}
