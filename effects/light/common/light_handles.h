// Handle plumbing the light effects share: colouring handles, handing a
// mouse event to each handle in turn, and drawing the usual handles from
// the controls they stand for.
#pragma once

#include <cmath>
#include <initializer_list>

#include "framework/controls.h"
#include "framework/overlay.h"

// Every handle listed takes the colour (16-bit components).
inline void paint_handles(std::initializer_list<OverlayControlQ7*> handles, int r, int g, int b, int a = 65535) {
  for (OverlayControlQ7* h : handles) {
    h->colour[0] = r;
    h->colour[1] = g;
    h->colour[2] = b;
    h->colour[3] = a;
  }
}

// The mouse event goes to every handle listed, in order.
inline void pass_mouse(std::initializer_list<OverlayControlQ7*> handles, int action, float x, float y) {
  for (OverlayControlQ7* h : handles) h->mouse(action, x, y);
}

// The handle (1..n) a mouse action picks among the points (hx, hy): one the
// pointer lies strictly within r of in x and y, the last such for a press,
// the first for any other action; 0 for none.
inline int light_handle_hit(int action, float x, float y, const float* hx, const float* hy, int n, float r) {
  int found = 0;
  for (int i = 0; i < n; ++i)
    if (std::fabs(x - hx[i]) < r && std::fabs(y - hy[i]) < r) {
      found = i + 1;
      if (action != MOUSE_PRESS) break;
    }
  return found;
}

// A crosshair set from its position control and drawn, when shown.
inline void draw_crosshair_on(OverlayQ7& ov, CrosshairOverlayQ7& h, const PositionControlQ7& at) {
  if (!h.shown) return;
  h.x = (float)at.x;
  h.y = (float)at.y;
  ov.draw_crosshair(&h);
}

// A line handle from `from` to `to`, when shown, with a blue arrow head at
// `to` pointing back along it.
inline void draw_arrowed_line(OverlayQ7& ov, LineOverlayQ7& h, const PositionControlQ7& from,
                              const PositionControlQ7& to) {
  if (!h.shown) return;
  h.x0 = (float)from.x;
  h.y0 = (float)from.y;
  h.x1 = (float)to.x;
  h.y1 = (float)to.y;
  ov.draw_line_handle(&h);
  ov.set_colour(0, 0, 65535, 65535);
  const float w = (float)ov.width, ht = (float)ov.height;
  ov.draw_arrow_head(h.x1 * w, h.y1 * ht, h.x0 * w, h.y0 * ht);
}

// A circle of diameter `size` (a fraction of the width, round on the
// viewer's pixels) about a position control, plain or dashed, when shown.
inline void draw_ring_on(OverlayQ7& ov, CircleOverlayQ7& h, const PositionControlQ7& at, double size, bool dashed) {
  if (!h.shown) return;
  h.x = (float)at.x;
  h.y = (float)at.y;
  h.circle = 1;
  h.dashed = dashed ? 1 : 0;
  h.angle = 0;
  h.size_x = (float)size;
  h.size_y = (float)size * ov.overlay_aspect();
  ov.draw_circle(&h);
}

// A region of interest: the crosshair on its centre and the box of the two
// scales around it (square while the scales are matched).
inline void draw_region_handles(OverlayQ7& ov, CrosshairOverlayQ7& centre_handle, RectangleOverlayQ7& region_handle,
                                const PositionControlQ7& centre, double scale_x, double scale_y, bool matched) {
  centre_handle.x = (float)centre.x;
  centre_handle.y = (float)centre.y;
  ov.draw_crosshair(&centre_handle);
  region_handle.x = (float)centre.x;
  region_handle.y = (float)centre.y;
  region_handle.box_width = (float)scale_x;
  region_handle.box_height = (float)scale_y;
  region_handle.angle = 0;
  region_handle.square = matched ? 1 : 0;
  ov.draw_rectangle(&region_handle);
}
