/*
 * Links the on-screen handles of a perspective plane and its light to the controls they stand for,
 * and reads those controls back in the forms a sky layer needs. The controls hold the state: each
 * draw call copies their current values into a handle before drawing it. The corner arrays differ
 * in order from function to function, so an index from one must not be used in another.
 */
#include "plane_handles.h"

void bind_plane_handles(OverlayQ7* ov, int* grabbed, PlaneHandles& h, const PlaneControls& c) {
  CrosshairOverlayQ7* corners[4] = {&h.top_left, &h.bottom_left, &h.bottom_right, &h.top_right};
  PositionControlQ7* at[4] = {c.top_left, c.bottom_left, c.bottom_right, c.top_right};
  for (int k = 0; k < 4; ++k) {
    corners[k]->bind(ov, grabbed, at[k]);
    paint_handle(*corners[k], 65535, 0, 0);
  }
  h.size.bind(ov, grabbed, c.width, c.height);
  paint_handle(h.size, 65535, 65535, 65535);
  h.light.bind(ov, grabbed, c.light);
  paint_handle(h.light, 65535, 65535, 0);
  // A circle has one value, so the same control serves both of its extents.
  h.inner.bind(ov, grabbed, c.inner, c.inner);
  paint_handle(h.inner, 65535, 65535, 0);
  h.dim.bind(ov, grabbed, c.dim, c.dim);
  paint_handle(h.dim, 65535, 65535, 0);
  h.rings.bind(ov, grabbed, c.rings, c.rings);
  paint_handle(h.rings, 65535, 65535, 65535);
}

void draw_plane_and_size(OverlayQ7* ov, PlaneHandles& h, const PlaneControls& c, bool square) {
  CrosshairOverlayQ7* corners[4] = {&h.top_left, &h.bottom_left, &h.bottom_right, &h.top_right};
  const PositionControlQ7* at[4] = {c.top_left, c.bottom_left, c.bottom_right, c.top_right};
  // One hidden corner drops the other three and the outline too; the size box below is drawn
  // regardless.
  if (corners[0]->shown && corners[1]->shown && corners[2]->shown && corners[3]->shown) {
    for (int k = 0; k < 4; ++k) {
      corners[k]->x = (float)at[k]->x;
      corners[k]->y = (float)at[k]->y;
      ov->draw_crosshair(corners[k]);
    }
    ov->set_colour(65535, 65535, 0, 65535);
    const float W = (float)ov->width, H = (float)ov->height;
    // Indices into `at`; the repeated 1 closes the outline.
    const int loop[5] = {1, 2, 3, 0, 1};
    for (int k = 0; k < 4; ++k) {
      const PositionControlQ7* a = at[loop[k]];
      const PositionControlQ7* b = at[loop[k + 1]];
      // Corners are frame fractions and lines take pixels: x = 0.25 on a frame 720 wide gives 180.
      ov->draw_line((float)a->x * W, (float)a->y * H, (float)b->x * W, (float)b->y * H);
    }
  }
  draw_scale_box(ov, h.size, 0.5f, 0.5f, c.width->value, c.height->value, square);
}

void plane_corners(const PlaneControls& c, float corners[4][2]) {
  const PositionControlQ7* at[4] = {c.bottom_left, c.top_left, c.top_right, c.bottom_right};
  for (int k = 0; k < 4; ++k) {
    corners[k][0] = (float)at[k]->x;
    corners[k][1] = (float)at[k]->y;
  }
}

void draw_light_circle(OverlayQ7* ov, CircleOverlayQ7& c, float x, float y, double value, bool circle, bool dashed) {
  if (!c.shown) return;
  c.x = x;
  c.y = y;
  c.size_x = (float)value;
  c.size_y = (float)value * ov->overlay_aspect();
  c.angle = 0;
  c.circle = circle ? 1 : 0;
  c.dashed = dashed ? 1 : 0;
  ov->draw_circle(&c);
}

void read_rgb(const ColourControlQ7& c, int32_t rgb[3]) {
  rgb[0] = c.r;
  rgb[1] = c.g;
  rgb[2] = c.b;
}

bool box_on(CheckboxControlQ7& box) {
  int on = 0;
  box.get_at(-1.0, &on);
  return on != 0;
}

void set_unavailable(std::initializer_list<ControlQ7*> controls, bool off) {
  for (ControlQ7* c : controls) c->set_disabled(off);
}
