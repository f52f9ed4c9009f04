// The handles Typo and Jaws share: a crosshair on the region's centre and
// an unrotated box of its size, each drawn only while shown.
#pragma once

#include "framework/overlay.h"

inline void draw_centre_handle(OverlayQ7* ov, CrosshairOverlayQ7& h, double x, double y) {
  if (!h.shown) return;
  h.x = (float)x;
  h.y = (float)y;
  ov->draw_crosshair(&h);
}

// A box `w` by `h` (fractions of the frame) about (x, y); square draws it
// `w` high as well.
inline void draw_region_box(OverlayQ7* ov, RectangleOverlayQ7& box, double x, double y, double w, double h,
                            bool square) {
  if (!box.shown) return;
  box.x = (float)x;
  box.y = (float)y;
  box.box_width = (float)w;
  box.box_height = (float)h;
  box.angle = 0;
  box.square = square ? 1 : 0;
  ov->draw_rectangle(&box);
}
