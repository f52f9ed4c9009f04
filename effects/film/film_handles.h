// Handles the film effects share.
#pragma once

#include "framework/controls.h"
#include "framework/overlay.h"

// A round circle of diameter `size` (a fraction of the width) about (x, y),
// its height corrected for the pixel aspect, drawn solid.
inline void draw_round_circle(OverlayQ7* overlay, CircleOverlayQ7* c, float x, float y, double size) {
  c->x = x;
  c->y = y;
  c->size_x = (float)size;
  c->size_y = (float)size * overlay->overlay_aspect();
  c->angle = 0;
  c->circle = 1;
  c->dashed = 0;
  overlay->draw_circle(c);
}

// A crosshair placed at the position control's point and drawn.
inline void draw_crosshair_at(OverlayQ7* overlay, CrosshairOverlayQ7* h, const PositionControlQ7& at) {
  h->x = (float)at.x;
  h->y = (float)at.y;
  overlay->draw_crosshair(h);
}
