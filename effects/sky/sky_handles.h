// Overlay pieces the sky effects share: a handle's colour, a crosshair
// placed on its position control and a scale box, each drawn only while
// shown.
#pragma once

#include "framework/controls.h"
#include "framework/overlay.h"

// Red, green and blue (0..65535) of a handle, opaque.
inline void paint_handle(OverlayControlQ7& h, int r, int g, int b) {
  h.colour[0] = r;
  h.colour[1] = g;
  h.colour[2] = b;
  h.colour[3] = 65535;
}

// Places `h` on `at` and draws it.
inline void draw_crosshair_at(OverlayQ7* ov, CrosshairOverlayQ7& h, const PositionControlQ7& at) {
  if (!h.shown) return;
  h.x = (float)at.x;
  h.y = (float)at.y;
  ov->draw_crosshair(&h);
}

// An unrotated box `w` by `h` about (x, y), square when `square`.
inline void draw_scale_box(OverlayQ7* ov, RectangleOverlayQ7& box, float x, float y, double w, double h,
                           bool square) {
  if (!box.shown) return;
  box.x = x;
  box.y = y;
  box.box_width = (float)w;
  box.box_height = (float)h;
  box.angle = 0;
  box.square = square ? 1 : 0;
  ov->draw_rectangle(&box);
}
