// Panel and handle pieces the sky layers share: the handles of a
// perspective plane with a light (corners, size box, light and three
// circles), their binding and drawing, and small control-rule helpers.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "framework/controls.h"
#include "framework/overlay.h"
#include "framework/plugin.h"
#include "../sky_handles.h"

class NodeQ7;

// In drawing and binding order.
struct PlaneHandles {
  CrosshairOverlayQ7 top_left;
  CrosshairOverlayQ7 bottom_left;
  CrosshairOverlayQ7 bottom_right;
  CrosshairOverlayQ7 top_right;
  RectangleOverlayQ7 size;
  CrosshairOverlayQ7 light;
  CircleOverlayQ7 inner;  // the core or bright radius
  CircleOverlayQ7 dim;
  CircleOverlayQ7 rings;
};

// The controls the handles move.
struct PlaneControls {
  PositionControlQ7* top_left;
  PositionControlQ7* bottom_left;
  PositionControlQ7* bottom_right;
  PositionControlQ7* top_right;
  FloatControlQ7* width;
  FloatControlQ7* height;
  PositionControlQ7* light;
  FloatControlQ7* inner;
  FloatControlQ7* dim;
  FloatControlQ7* rings;
};

// Binds each handle to its controls, corners red, size and rings white,
// light and its two circles yellow.
void bind_plane_handles(OverlayQ7* ov, int* grabbed, PlaneHandles& h, const PlaneControls& c);

// When all four corners are shown, places and draws them and outlines the
// quad in yellow (bottom left, bottom right, top right, top left). Then
// the size box at the frame centre (square when `square`).
void draw_plane_and_size(OverlayQ7* ov, PlaneHandles& h, const PlaneControls& c, bool square);

// A circle handle about (x, y) whose size is `value` across and `value`
// times the overlay's pixel aspect down.
void draw_light_circle(OverlayQ7* ov, CircleOverlayQ7& c, float x, float y, double value, bool circle, bool dashed);

// The plane's corners in the order the cloud field maps them: bottom left,
// top left, top right, bottom right.
void plane_corners(const PlaneControls& c, float corners[4][2]);

// A colour as the preset tables hold it (15-bit channels, alpha 0 unless
// given), and its setter.
struct PresetColour {
  int r, g, b, a = 0;
};
inline void set_rgb(ColourControlQ7& c, double time, const PresetColour& v) { c.set(time, v.r, v.g, v.b, v.a); }

// R, G and B of a colour control.
void read_rgb(const ColourControlQ7& c, int32_t rgb[3]);

// The check box's current value (read at time -1).
bool box_on(CheckboxControlQ7& box);
// Makes `controls` unavailable when `off` is true, available otherwise.
void set_unavailable(std::initializer_list<ControlQ7*> controls, bool off);
