// Small helpers the family's overlays share: a handle's colour, a
// crosshair on a position control, a round circle handle of a size control,
// and the wind-spread wedge that reports nothing to the host when let go.
#pragma once

#include "framework/controls.h"
#include "framework/overlay.h"
#include "imagelib/emitter_overlay.h"

// Opaque 16-bit colour.
inline void paint_handle(OverlayControlQ7& h, int r, int g, int b) {
  h.colour[0] = r;
  h.colour[1] = g;
  h.colour[2] = b;
  h.colour[3] = 65535;
}

inline void place_crosshair(CrosshairOverlayQ7& h, const PositionControlQ7& p) {
  h.x = (float)p.x;
  h.y = (float)p.y;
}

// A solid circle of one size control at (x, y), round on screen for the
// overlay's pixel aspect.
inline void draw_size_ring(OverlayQ7* ov, CircleOverlayQ7& h, double x, double y, double size, float aspect) {
  h.x = (float)x;
  h.y = (float)y;
  h.size_x = (float)size;
  h.size_y = (float)size * aspect;
  h.angle = 0;
  h.dashed = 0;
  h.circle = 1;
  ov->draw_circle(&h);
}

// The wedge's two cone ends set the spread control while dragged.
class SpreadWedgeOverlayQ7 : public EmitterOverlay {
 public:
  void apply(int action, float, float) override {
    if (action == MOUSE_PRESS) {
      if (active_handle != 0 && grab_flag) *grab_flag = 1;
      return;
    }
    if (action != MOUSE_DRAG || (active_handle != 1 && active_handle != 2)) return;
    if (control) *control = spread;
    if (wrapper) wrapper->value = spread;
  }
};
