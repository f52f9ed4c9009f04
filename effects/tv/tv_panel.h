// Panel helpers of the television effects: control values held to their
// panel ranges (saved nodes may hold anything), a group's controls put back
// to their table defaults, and the work images an effect keeps between
// frames.
#pragma once

#include <initializer_list>
#include <memory>

#include "framework/node.h"
#include "tv_sync_stages.h"

// The wrapper's value within its control's range.
inline double tv_value(const FloatControlQ7& w) { return clamp_to_range(w, w.value); }
inline int tv_value(const IntegerControlQ7& w) { return saturate_int(clamp_to_range(w, w.value)); }

// Each wrapper set to the default of its row in the node's control table
// (through the wrapper's setter, which writes the host control too).
void tv_reset_to_defaults(NodeQ7* node, std::initializer_list<ControlQ7*> wrappers);
void tv_reset_to_defaults(NodeQ7* node, ControlQ7* const* wrappers, int count);

// `slot` holding a W x H image (made anew when the size differs), or null
// when it cannot be made.
RgbaImage* tv_work_image(std::unique_ptr<RgbaImage>& slot, int width, int height);

// The horizontal hold's settings from the controls of an effect that names
// them scale1, scale2, phase1, phase2, roll1, roll2, shift and wave.
template <class Controls>
TvHoldSettings tv_hold_settings(const Controls& c, bool mono) {
  TvHoldSettings h;
  h.scale1 = tv_value(c.scale1);
  h.scale2 = tv_value(c.scale2);
  h.phase1 = tv_value(c.phase1);
  h.phase2 = tv_value(c.phase2);
  h.roll1 = tv_value(c.roll1);
  h.roll2 = tv_value(c.roll2);
  h.shift = tv_value(c.shift);
  h.wave = (float)(tv_value(c.wave) * 0.01);
  h.mono = mono;
  return h;
}

// A handle drawn in (r, g, b), opaque.
inline void tv_paint_handle(OverlayControlQ7& h, int r, int g, int b) {
  h.colour[0] = r;
  h.colour[1] = g;
  h.colour[2] = b;
  h.colour[3] = 65535;
}

// The white dot's circle: centred, its size the dot's diameter (a fraction
// of the width), round on screen.
void tv_draw_dot_circle(OverlayQ7* overlay, CircleOverlayQ7* circle, double size);
