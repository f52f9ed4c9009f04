// Small helpers the simulations' overlays share: a handle's colour, a
// crosshair or a line on position controls, a round circle handle of a size
// control, and the spread wedge that reports nothing to the host when let go.
#pragma once

#include <initializer_list>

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

inline void place_line(LineOverlayQ7& h, const PositionControlQ7& p, const PositionControlQ7& q) {
  h.x0 = (float)p.x;
  h.y0 = (float)p.y;
  h.x1 = (float)q.x;
  h.y1 = (float)q.y;
}

// Draws with the colour h is painted in.
inline void use_handle_colour(OverlayQ7* ov, const OverlayControlQ7& h) {
  const int* k = h.colour;
  ov->set_colour(k[0], k[1], k[2], k[3]);
}

// A segment handle: crosshairs `from` on p and `to` on q and the line
// between them, all painted one colour.
inline void bind_segment(OverlayQ7* ov, int* grabbed, CrosshairOverlayQ7& from, CrosshairOverlayQ7& to,
                         LineOverlayQ7& line, PositionControlQ7* p, PositionControlQ7* q, int r, int g, int b) {
  from.bind(ov, grabbed, p);
  to.bind(ov, grabbed, q);
  line.bind(ov, grabbed, p, q);
  for (OverlayControlQ7* h : std::initializer_list<OverlayControlQ7*>{&from, &to, &line}) paint_handle(*h, r, g, b);
}

inline void draw_line_on(OverlayQ7* ov, LineOverlayQ7& line, const PositionControlQ7& p, const PositionControlQ7& q) {
  place_line(line, p, q);
  ov->draw_line_handle(&line);
}

inline void draw_crosshairs_on(OverlayQ7* ov, CrosshairOverlayQ7& from, CrosshairOverlayQ7& to,
                               const PositionControlQ7& p, const PositionControlQ7& q) {
  place_crosshair(from, p);
  place_crosshair(to, q);
  ov->draw_crosshair(&from);
  ov->draw_crosshair(&to);
}

inline void segment_mouse(CrosshairOverlayQ7& from, CrosshairOverlayQ7& to, LineOverlayQ7& line, int action, float x,
                          float y) {
  from.mouse(action, x, y);
  to.mouse(action, x, y);
  line.mouse(action, x, y);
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

// Draws a wedge handle dashed from (sx, sy) towards (tx, ty) (frame pixels),
// `spread` degrees wide, with a handle at each arm end; end i + 1 == `lit`
// is drawn lit.
inline void draw_wedge_ends(OverlayQ7* ov, EmitterOverlay& h, float sx, float sy, float tx, float ty, float spread,
                            int lit) {
  draw_spread_wedge(ov, &h, sx, sy, tx, ty, spread * 0.5f, 0, 1, true);
  for (int i = 0; i < 2; ++i) ov->draw_handle(h.end_x[i], h.end_y[i], lit == i + 1);
}

// Moves both arm-end handles of a hidden wedge out of reach.
inline void hide_wedge_ends(EmitterOverlay& h) {
  for (int i = 0; i < 2; ++i) h.end_x[i] = h.end_y[i] = -10000.0f;
}
