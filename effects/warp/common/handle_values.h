// What the warp family's own handles share: writing a dragged value into a
// host numeric and its wrapper, telling the node, and picking a handle part.
#pragma once

#include <cmath>

#include "framework/controls.h"
#include "framework/overlay.h"
#include "fxnode.h"

// Sets the host numeric `control` (the first or second of wrapper w) to v
// clamped to its range, which echoes the change to the node, and refreshes w.
inline void write_handle_value(ControlQ7* w, CWidget* control, float v) {
  if (!w || !control) return;
  write_in_range(control, v);
  w->fetch();
}

// Reports a handle's change of `control` to the node (reason 2, value -1).
inline void report_handle_value(ControlQ7* w, CWidget* control) {
  if (w && w->node && control) w->node->notify_control_changed(control, 2, -1.0);
}

// Number (1..n) of the first part within handle_radius() of (x, y) on both
// axes, or of the last one with `last`; 0 for none.
inline int part_in_reach(const OverlayQ7* owner, float x, float y, const float* part_x, const float* part_y, int n,
                         bool last) {
  if (!owner) return 0;
  const float r = owner->handle_radius();
  int hit = 0;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(x - part_x[i]) < r && std::fabs(y - part_y[i]) < r) {
      hit = i + 1;
      if (!last) break;
    }
  }
  return hit;
}

// A handle's colour, 16-bit components, opaque.
inline void set_handle_colour(OverlayControlQ7& h, int r, int g, int b) {
  h.colour[0] = r;
  h.colour[1] = g;
  h.colour[2] = b;
  h.colour[3] = 0xffff;
}
