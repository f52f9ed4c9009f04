// Mouse events as the host hands them to a node's overlay_mouse.
#pragma once

#include "fxnode.h"

// A host event at (x, y) in y-up output pixels; pressure 1 for a drag.
inline OverlayEvent overlay_event(float x, float y, float pressure = 0) {
  OverlayEvent e;
  e.x = x;
  e.y = y;
  e.pressure = pressure;
  return e;
}
