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

// A press at (x0, y0), one drag to (x1, y1) and the release there, after a
// draw that places the handles, as a viewer sends them.
template <class Node>
inline void drag_handle(Node* node, float x0, float y0, float x1, float y1) {
  node->draw_overlay(nullptr);
  OverlayEvent e = overlay_event(x0, y0);
  node->overlay_mouse(nullptr, 0, &e);
  e = overlay_event(x1, y1, 1);
  node->overlay_mouse(nullptr, 1, &e);
  e = overlay_event(x1, y1);
  node->overlay_mouse(nullptr, 2, &e);
}
