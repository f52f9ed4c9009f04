// The birth-zone capsule and the spread-wedge segments the weather
// effects' overlays draw; with the simulations' handle helpers.
#pragma once

#include <cmath>

#include "framework/controls.h"
#include "effects/simulation/handle_helpers.h"
#include "effects/simulation/spread_wedges_overlay.h"
#include "framework/overlay.h"

// The outline of a zone r pixels (vertically c r) around the emitter line
// from L to R (fractions of a W x H view): two dashed sides and two dashed
// half ellipses at the ends.
inline void draw_birth_capsule(OverlayQ7* ov, float W, float H, float Lx, float Ly, float Rx, float Ry, float r,
                               float c) {
  const float t1 = std::atan2(Rx - Lx, Ry - Ly), t2 = std::atan2(Lx - Rx, Ly - Ry);
  const float u = r * std::cos(t1), w = c * r * std::sin(t1);
  const float A = r * std::cos(t2), B = c * r * std::sin(t2);
  ov->draw_dashed_line(W * Lx - u, H * Ly + w, W * Rx + A, H * Ry - B, 10);
  ov->draw_dashed_line(W * Lx + u, H * Ly - w, W * Rx - A, H * Ry + B, 10);
  const float d1 = t1 * 57.29577950560105f, d2 = t2 * 57.29577950560105f;
  ov->draw_ellipse(W * Lx, H * Ly, 2 * r, 2 * c * r, 0, true, 10, 180 - d1, 360 - d1);
  ov->draw_ellipse(W * Rx, H * Ry, 2 * r, 2 * c * r, 0, true, 10, 180 - d2, 360 - d2);
}

// Wedge w of `wedges`, opening `angle` degrees from p towards q in the
// colour of `from`, and the crosshairs on p and q.
inline void draw_wedge_segment(OverlayQ7* ov, SnowOverlayQ7& wedges, int w, const FloatControlQ7& angle,
                               CrosshairOverlayQ7& from, CrosshairOverlayQ7& to, const PositionControlQ7& p,
                               const PositionControlQ7& q) {
  wedges.wedge[w] = {(float)angle.value, (float)p.x, (float)p.y, (float)q.x, (float)q.y};
  use_handle_colour(ov, from);
  wedges.draw_wedge(w);
  draw_crosshairs_on(ov, from, to, p, q);
}
